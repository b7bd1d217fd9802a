// MD5 of a byte range of any length, digested in chunks that each fit the digest's 32-bit count.
//
// Internal to the transport component (header-only so its tests can vary the chunk length).
// Threads: any. Errors: none.
#pragma once

#include <CommonCrypto/CommonDigest.h>

#include <cstddef>
#include <cstdint>

namespace QenSubSDK {
namespace HTTP {
namespace detail {

constexpr size_t kMD5ChunkLength = size_t(1) << 30;

// `chunkLength` must be between 1 and UINT32_MAX.
inline void digestMD5(const unsigned char* bytes, size_t length,
                      unsigned char (&digest)[CC_MD5_DIGEST_LENGTH], size_t chunkLength = kMD5ChunkLength) {
    CC_MD5_CTX context;
    CC_MD5_Init(&context);
    while (length > 0) {
        size_t part = length < chunkLength ? length : chunkLength;
        CC_MD5_Update(&context, bytes, static_cast<CC_LONG>(part));
        bytes += part;
        length -= part;
    }
    CC_MD5_Final(digest, &context);
}

} // namespace detail
} // namespace HTTP
} // namespace QenSubSDK
