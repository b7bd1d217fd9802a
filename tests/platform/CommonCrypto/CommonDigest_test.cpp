/*
 * Checks the MD5, SHA-1 and SHA-256 calls of CommonCrypto against known digests, then probes how
 * MD5 contexts behave when interleaved, reused or misused. A small table of function pointers lets
 * two helpers, one hashing in a single call and one in pieces, run the same vectors for all three
 * algorithms. Both helpers return hex text or a bracketed marker, so a failed call shows up as an
 * ordinary string mismatch. Piecewise hashing goes through Init, Update and Final in that order,
 * and after Final a context needs Init again.
 */
#include <CommonCrypto/CommonDigest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lowercase digits per byte, zero padded, so 0x0a becomes "0a" and the text can be compared
// directly with the lowercase literals of the vectors.
std::string hex(const unsigned char* bytes, size_t length) {
    std::string text;
    // Room for two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// One algorithm's entry points, so that the same checks run for each (the contexts share one type).
struct Algorithm {
    const char* name;
    size_t digestLength;
    unsigned char* (*once)(const void*, CC_LONG, unsigned char*);
    // Init, Update and Final report success as 1, which digestInChunks tests for after each step.
    int (*init)(CC_MD5_CTX*);
    int (*update)(CC_MD5_CTX*, const void*, CC_LONG);
    int (*final)(unsigned char*, CC_MD5_CTX*);
};

const Algorithm kMD5 = {"MD5", CC_MD5_DIGEST_LENGTH, CC_MD5, CC_MD5_Init, CC_MD5_Update, CC_MD5_Final};
const Algorithm kSHA1 = {"SHA-1",      CC_SHA1_DIGEST_LENGTH, CC_SHA1,
                         CC_SHA1_Init, CC_SHA1_Update,        CC_SHA1_Final};
const Algorithm kSHA256 = {"SHA-256",      CC_SHA256_DIGEST_LENGTH, CC_SHA256,
                           CC_SHA256_Init, CC_SHA256_Update,        CC_SHA256_Final};

std::string digestOnce(const Algorithm& algorithm, const std::string& input) {
    // Sized for SHA-256, the longest digest of the three; hex gets digestLength, so the unused
    // tail after an MD5 or SHA-1 digest never reaches the text.
    unsigned char md[CC_SHA256_DIGEST_LENGTH] = {};
    // Success is signalled by getting the caller's own buffer back, so any other pointer counts as
    // failure.
    if (algorithm.once(input.data(), static_cast<CC_LONG>(input.size()), md) != md) return "<failed>";
    return hex(md, algorithm.digestLength);
}

// The digest fed in pieces of chunk bytes.
std::string digestInChunks(const Algorithm& algorithm, const std::string& input, size_t chunk) {
    CC_MD5_CTX context;
    if (algorithm.init(&context) != 1) return "<init failed>";
    // Empty input skips the loop, and Final then follows Init directly. The chunk size must not be
    // zero, or the offset would never advance.
    for (size_t offset = 0; offset < input.size(); offset += chunk) {
        // The last piece may be shorter: 80 bytes in pieces of 63 are fed as 63 and then 17.
        size_t length = std::min(chunk, input.size() - offset);
        if (algorithm.update(&context, input.data() + offset, static_cast<CC_LONG>(length)) != 1) {
            // Ends the context before the early return; Final accepts a null buffer for this,
            // though it then reports 0.
            algorithm.final(nullptr, &context);
            return "<update failed>";
        }
    }
    unsigned char md[CC_SHA256_DIGEST_LENGTH] = {};
    if (algorithm.final(md, &context) != 1) return "<final failed>";
    return hex(md, algorithm.digestLength);
}

struct Vector {
    const Algorithm* algorithm;
    std::string input;
    const char* digest;
};

// The test suite of RFC 1321 (appendix A.5), the FIPS 180 examples, and a million times "a".
std::vector<Vector> vectors() {
    const std::string million(1000000, 'a');
    return {
        {&kMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {&kMD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {&kMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {&kMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {&kMD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {&kMD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {&kMD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {&kMD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
        {&kSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {&kSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&kSHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {&kSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {&kSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {&kSHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(CommonDigest, PublishedVectorsInOneCallAndInPieces) {
    for (const Vector& v : vectors()) {
        std::string label =
            std::string(v.algorithm->name) + " of " + std::to_string(v.input.size()) + " bytes";
        EXPECT_EQ(digestOnce(*v.algorithm, v.input), v.digest) << label;
        // Pieces that end inside, at and across the 64-byte blocks.
        for (size_t chunk : {1, 3, 63, 64, 65, 4099}) {
            // Spares the million-byte inputs the tiny pieces: a chunk of 1 would need 1,000,000
            // updates, while 63 needs 15,874.
            if (v.input.size() > 100000 && chunk < 63) continue;
            EXPECT_EQ(digestInChunks(*v.algorithm, v.input, chunk), v.digest)
                << label << " in pieces of " << chunk;
        }
    }
}

// Updates to the two contexts alternate, so any state shared between them would mix "abc" with
// "message digest" and spoil the digests.
TEST(CommonDigest, ContextsAreIndependentAndReusable) {
    CC_MD5_CTX first, second;
    ASSERT_EQ(CC_MD5_Init(&first), 1);
    ASSERT_EQ(CC_MD5_Init(&second), 1);
    EXPECT_EQ(CC_MD5_Update(&first, "ab", 2), 1);
    EXPECT_EQ(CC_MD5_Update(&second, "message ", 8), 1);
    EXPECT_EQ(CC_MD5_Update(&first, "c", 1), 1);
    EXPECT_EQ(CC_MD5_Update(&second, "digest", 6), 1);
    unsigned char md[CC_MD5_DIGEST_LENGTH];
    ASSERT_EQ(CC_MD5_Final(md, &first), 1);
    EXPECT_EQ(hex(md, sizeof md), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(CC_MD5_Final(md, &second), 1);
    EXPECT_EQ(hex(md, sizeof md), "f96b697d7cb7938d525a2f31aaf161d0");
    // A finished context starts over with Init.
    ASSERT_EQ(CC_MD5_Init(&first), 1);
    // With no Update after Init, the digest must be that of the empty message, which shows that
    // nothing of the earlier "abc" was left behind.
    ASSERT_EQ(CC_MD5_Final(md, &first), 1);
    EXPECT_EQ(hex(md, sizeof md), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CommonDigest, MisuseFailsWithoutHarm) {
    unsigned char md[CC_MD5_DIGEST_LENGTH] = {};
    // NULL data is the empty message; NULL data with a length is refused.
    EXPECT_EQ(CC_MD5(nullptr, 0, md), md);
    EXPECT_EQ(hex(md, sizeof md), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(CC_MD5(nullptr, 5, md), nullptr);
    EXPECT_EQ(CC_MD5("abc", 3, nullptr), nullptr);

    CC_MD5_CTX context;
    ASSERT_EQ(CC_MD5_Init(&context), 1);
    EXPECT_EQ(CC_MD5_Update(&context, nullptr, 0), 1);
    // A refused update must not disturb the context: the Final below still succeeds and gives the
    // empty message's digest.
    EXPECT_EQ(CC_MD5_Update(&context, nullptr, 7), 0);
    ASSERT_EQ(CC_MD5_Final(md, &context), 1);
    EXPECT_EQ(hex(md, sizeof md), "d41d8cd98f00b204e9800998ecf8427e");
    // A finished context refuses further use until the next Init.
    EXPECT_EQ(CC_MD5_Update(&context, "abc", 3), 0);
    EXPECT_EQ(CC_MD5_Final(md, &context), 0);
    // Final without a digest buffer still frees the context.
    ASSERT_EQ(CC_MD5_Init(&context), 1);
    // The result is 0 for want of a buffer, yet the context is finished all the same, so the next
    // Final fails even with a valid buffer.
    EXPECT_EQ(CC_MD5_Final(nullptr, &context), 0);
    EXPECT_EQ(CC_MD5_Final(md, &context), 0);
    EXPECT_EQ(CC_MD5_Init(nullptr), 0);
    EXPECT_EQ(CC_MD5_Update(nullptr, "abc", 3), 0);
    EXPECT_EQ(CC_MD5_Final(md, nullptr), 0);
}

} // namespace
