// CommonDigest: MD5, SHA-1 and SHA-256 message digests on OpenSSL.
//
// One-shot: CC_MD5(data, len, md) writes the digest of len bytes into md (CC_MD5_DIGEST_LENGTH
// bytes) and returns md, or NULL when the digest could not be computed. The length is a 32-bit count;
// digest larger inputs with Init/Update/Final, which take any number of Update calls.
//
// Incremental: a context is set up by Init, fed by Update and finished by Final, which writes the
// digest and frees what Init allocated. Every successful Init must be paired with a Final. A context
// belongs to one thread at a time and must not be copied while in use (copies share their state).
// The functions return 1 on success and 0 on failure (Init could not allocate, or the context was not
// initialized); after a failure Final still releases the context. NULL data is allowed with a length
// of 0. The one-shot functions keep no state and may be called from any thread.
#pragma once

#include <cstdint>

#define CC_DIGEST_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t CC_LONG;

#define CC_MD5_DIGEST_LENGTH 16
#define CC_MD5_BLOCK_BYTES 64
#define CC_SHA1_DIGEST_LENGTH 20
#define CC_SHA1_BLOCK_BYTES 64
#define CC_SHA256_DIGEST_LENGTH 32
#define CC_SHA256_BLOCK_BYTES 64

// The state lives in OpenSSL; the context holds it between Init and Final.
typedef struct CC_DigestContext {
    void* state;
} CC_MD5_CTX, CC_SHA1_CTX, CC_SHA256_CTX;

CC_DIGEST_EXPORT unsigned char* CC_MD5(const void* data, CC_LONG len, unsigned char* md);
CC_DIGEST_EXPORT int CC_MD5_Init(CC_MD5_CTX* c);
CC_DIGEST_EXPORT int CC_MD5_Update(CC_MD5_CTX* c, const void* data, CC_LONG len);
CC_DIGEST_EXPORT int CC_MD5_Final(unsigned char* md, CC_MD5_CTX* c);

CC_DIGEST_EXPORT unsigned char* CC_SHA1(const void* data, CC_LONG len, unsigned char* md);
CC_DIGEST_EXPORT int CC_SHA1_Init(CC_SHA1_CTX* c);
CC_DIGEST_EXPORT int CC_SHA1_Update(CC_SHA1_CTX* c, const void* data, CC_LONG len);
CC_DIGEST_EXPORT int CC_SHA1_Final(unsigned char* md, CC_SHA1_CTX* c);

CC_DIGEST_EXPORT unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md);
CC_DIGEST_EXPORT int CC_SHA256_Init(CC_SHA256_CTX* c);
CC_DIGEST_EXPORT int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len);
CC_DIGEST_EXPORT int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);
