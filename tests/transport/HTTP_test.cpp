// HTTP helpers: MD5 and base64 against their RFC vectors, the internet-time forms of RFC 7231.
#include "../../transport/MD5Digest.h"
#include "TransportTestSupport.h"

#include <QenSubmission/HTTP.h>

#include <QenBase/QenErrReporting.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace QenSubSDK;
using transport_test::text;

namespace {

struct Vector {
    const char* input;
    const char* expected;
};

const Vector kMD5Vectors[] = {
    // RFC 1321, appendix A.5
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

ZCFObject<CFDataRef> data(const std::string& bytes) {
    return ZCFObject<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())),
                                true);
}

} // namespace

TEST(HTTPMD5, DataAndFileMatchTheRFCVectors) {
    qensub_test::TemporaryFolder folder;
    for (const Vector& vector : kMD5Vectors) {
        SCOPED_TRACE(vector.input);
        ZCFObject<CFMutableStringRef> fromData(HTTP::copyMD5HexStringForData(data(vector.input)));
        EXPECT_EQ(text(fromData), vector.expected);
        std::ofstream(folder.file("input"), std::ios::binary | std::ios::trunc) << vector.input;
        ZCFObject<CFMutableStringRef> fromFile(HTTP::copyMD5HexStringForFile(folder.file("input").c_str()));
        EXPECT_EQ(text(fromFile), vector.expected);
    }
    EXPECT_EQ(HTTP::copyMD5HexStringForData(nullptr), nullptr);
    EXPECT_EQ(HTTP::copyMD5HexStringForFile(nullptr), nullptr);
}

// Long inputs are digested in chunks that each fit a 32-bit count; any chunk length gives the digest.
TEST(HTTPMD5, ChunkedDigestIsTheWholeDigest) {
    const Vector& vector = kMD5Vectors[6];
    const std::string input = vector.input;
    for (size_t chunk :
         {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), input.size(), input.size() + 1}) {
        SCOPED_TRACE(chunk);
        unsigned char digest[CC_MD5_DIGEST_LENGTH];
        HTTP::detail::digestMD5(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest,
                                chunk);
        char hex[2 * CC_MD5_DIGEST_LENGTH + 1];
        for (int i = 0; i < CC_MD5_DIGEST_LENGTH; ++i)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, vector.expected);
    }
}

TEST(HTTPMD5, UnmappableFileGivesAnEmptyStringAndOneReport) {
    std::vector<QenErrReport> reports;
    QenErrReportingSetSink([&](const QenErrReport& report) { reports.push_back(report); });
    const char* path = "/nonexistent-folder/file";
    ZCFObject<CFMutableStringRef> digest(HTTP::copyMD5HexStringForFile(path));
    QenErrReportingSetSink(nullptr);

    ASSERT_TRUE(digest);
    EXPECT_EQ(CFStringGetLength(digest), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].codeText, "SubH");
    EXPECT_EQ(reports[0].severity, 0);
    EXPECT_EQ(reports[0].module, "Framework");
    ASSERT_EQ(reports[0].failures.size(), 1u);
    EXPECT_EQ(reports[0].failures[0].where, "ZStMappedFile");
    EXPECT_EQ(reports[0].failures[0].number, ENOENT);
    ASSERT_EQ(reports[0].data.size(), 1u);
    EXPECT_EQ(reports[0].data[0].name, "Path");
    EXPECT_EQ(reports[0].data[0].value, path);
}

TEST(HTTPBase64, MatchesTheRFCVectors) {
    const Vector vectors[] = {
        // RFC 4648, section 10
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Vector& vector : vectors) {
        ZCFObject<CFStringRef> encoded(HTTP::copyBase64ForData(
            reinterpret_cast<const unsigned char*>(vector.input), std::strlen(vector.input)));
        EXPECT_EQ(text(encoded), vector.expected);
    }
    EXPECT_EQ(HTTP::copyBase64ForData(reinterpret_cast<const unsigned char*>("x"), 0), nullptr);
}

TEST(HTTPBase64, AllByteValuesOnOneLine) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ZCFObject<CFStringRef> forty(HTTP::copyBase64ForData(bytes, 48));
    EXPECT_EQ(CFStringGetLength(forty), 64);
    ZCFObject<CFStringRef> all(HTTP::copyBase64ForData(bytes, 256));
    const std::string encoded = text(all);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(encoded.substr(encoded.size() - 9), "7/P3+/w==");
}

TEST(HTTPInternetTime, FormatsWithoutLeadingZeroInGMT) {
    ZCFObject<CFStringRef> epoch(HTTP::copyInternetTimeForAbsTime(0));
    EXPECT_EQ(text(epoch), "Mon, 1 Jan 2001 00:00:00 GMT");
    ZCFObject<CFStringRef> later(HTTP::copyInternetTimeForAbsTime(-194195423)); // 1994-11-06 08:49:37
    EXPECT_EQ(text(later), "Sun, 6 Nov 1994 08:49:37 GMT");

    // NULL means now: the text parses back to within a few seconds of the current time.
    ZCFObject<CFStringRef> now(HTTP::copyInternetTimeForDate(nullptr));
    ZCFObject<CFDateRef> parsed(HTTP::copyDateForInternetTime(now));
    ASSERT_TRUE(parsed) << text(now);
    EXPECT_NEAR(CFDateGetAbsoluteTime(parsed), CFAbsoluteTimeGetCurrent(), 5);
}

TEST(HTTPInternetTime, ParsesTheThreeFormsOfRFC7231) {
    const CFAbsoluteTime expected = 784111777 - 978307200.0; // Sun, 06 Nov 1994 08:49:37 GMT
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun Nov 6 08:49:37 1994"}) {
        SCOPED_TRACE(form);
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(transport_test::cf(form)));
        ASSERT_TRUE(date);
        EXPECT_EQ(CFDateGetAbsoluteTime(date), expected);
    }
}

TEST(HTTPInternetTime, RejectsOtherTexts) {
    EXPECT_EQ(HTTP::copyDateForInternetTime(nullptr), nullptr);
    for (const char* other : {"", "120", "tomorrow", "Sun, 06 Nov 1994", "1994-11-06T08:49:37Z",
                              "Xyz, 99 Foo 1994 99:99:99 GMT"}) {
        SCOPED_TRACE(other);
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(transport_test::cf(other)));
        EXPECT_FALSE(date);
    }
}
