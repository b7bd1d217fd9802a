// The digests on OpenSSL's EVP interface. Each algorithm is fetched from the provider once per
// process, so Init and the one-shot functions pay no lookup per call.
#include <CommonCrypto/CommonDigest.h>

#include <openssl/evp.h>

namespace {

// Computes MD5, SHA-1 and SHA-256 through one shared set of helpers, with the exported functions
// only choosing the algorithm. One-shot calls go straight to EVP_Digest and leave nothing behind.
// Incremental calls keep an OpenSSL context in the caller's state pointer: Init creates it, Update
// feeds it and Final frees it, and a null pointer marks a context that is not in use.
enum class Algorithm { kMD5, kSHA1, kSHA256 };

// The implementation of the algorithm, fetched on first use and kept for the process (NULL when the
// provider lacks it).
const EVP_MD* digestOf(Algorithm algorithm) {
    // The first call, whatever its algorithm, fetches all three under C++'s thread-safe static
    // initialization. A failed fetch stays null and is not retried.
    static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    switch (algorithm) {
    case Algorithm::kMD5:
        return md5;
    case Algorithm::kSHA1:
        return sha1;
    case Algorithm::kSHA256:
        return sha256;
    }
    return nullptr;
}

unsigned char* digestOnce(Algorithm algorithm, const void* data, CC_LONG len, unsigned char* md) {
    const EVP_MD* type = digestOf(algorithm);
    if (type == nullptr || md == nullptr || (data == nullptr && len != 0)) return nullptr;
    // Gives EVP_Digest a non-null pointer for empty input; with len 0 the byte is not read.
    static const unsigned char kNothing = 0;
    return EVP_Digest(data != nullptr ? data : &kNothing, len, md, nullptr, type, nullptr) == 1 ? md
                                                                                                : nullptr;
}

int digestInit(Algorithm algorithm, CC_DigestContext* c) {
    if (c == nullptr) return 0;
    // Cleared before any step that can fail, so Update and Final return 0 after a failed Init. An
    // earlier state is overwritten, not freed.
    c->state = nullptr;
    const EVP_MD* type = digestOf(algorithm);
    if (type == nullptr) return 0;
    EVP_MD_CTX* state = EVP_MD_CTX_new();
    if (state == nullptr) return 0;
    if (EVP_DigestInit_ex(state, type, nullptr) != 1) {
        EVP_MD_CTX_free(state);
        return 0;
    }
    c->state = state;
    return 1;
}

int digestUpdate(CC_DigestContext* c, const void* data, CC_LONG len) {
    if (c == nullptr || c->state == nullptr) return 0;
    // Tested before data, so a null pointer with length 0 succeeds.
    if (len == 0) return 1;
    if (data == nullptr) return 0;
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(c->state), data, len) == 1 ? 1 : 0;
}

int digestFinal(unsigned char* md, CC_DigestContext* c) {
    if (c == nullptr || c->state == nullptr) return 0;
    auto* state = static_cast<EVP_MD_CTX*>(c->state);
    // Detached before the free, so a second Final returns 0 instead of freeing twice.
    c->state = nullptr;
    // A null md skips the digest and yields 0, yet the state is still freed below.
    int ok = md != nullptr && EVP_DigestFinal_ex(state, md, nullptr) == 1 ? 1 : 0;
    EVP_MD_CTX_free(state);
    return ok;
}

} // namespace

unsigned char* CC_MD5(const void* data, CC_LONG len, unsigned char* md) {
    return digestOnce(Algorithm::kMD5, data, len, md);
}
int CC_MD5_Init(CC_MD5_CTX* c) {
    return digestInit(Algorithm::kMD5, c);
}
int CC_MD5_Update(CC_MD5_CTX* c, const void* data, CC_LONG len) {
    return digestUpdate(c, data, len);
}
int CC_MD5_Final(unsigned char* md, CC_MD5_CTX* c) {
    return digestFinal(md, c);
}

unsigned char* CC_SHA1(const void* data, CC_LONG len, unsigned char* md) {
    return digestOnce(Algorithm::kSHA1, data, len, md);
}
int CC_SHA1_Init(CC_SHA1_CTX* c) {
    return digestInit(Algorithm::kSHA1, c);
}
int CC_SHA1_Update(CC_SHA1_CTX* c, const void* data, CC_LONG len) {
    return digestUpdate(c, data, len);
}
int CC_SHA1_Final(unsigned char* md, CC_SHA1_CTX* c) {
    return digestFinal(md, c);
}

unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md) {
    return digestOnce(Algorithm::kSHA256, data, len, md);
}
int CC_SHA256_Init(CC_SHA256_CTX* c) {
    return digestInit(Algorithm::kSHA256, c);
}
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len) {
    return digestUpdate(c, data, len);
}
// The algorithm comes from Init, not from this name: a context set up by CC_SHA256_Init writes 32
// bytes through any Final, and the shared struct type lets such a mix compile.
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c) {
    return digestFinal(md, c);
}
