// QenCFStringCreateWithInt: decimal text, checked against the C library's formatting.
#include <QenBase/QenCFUtilities.h>
#include <QenBase/ZCFObject.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Turns 64-bit values into CFStrings, reads them back as UTF-8 and compares them with
// std::to_string, covering zero, both signs and the limits of 32 and 64 bits.
TEST(QenCFStringCreateWithInt, GivesDecimalText) {
    const SInt64 values[] = {0, 1, -1, 42, 2147483647, -2147483648LL, INT64_MAX, INT64_MIN};
    for (const SInt64 value : values) {
        ZCFObject<CFStringRef> text(QenCFStringCreateWithInt(kCFAllocatorDefault, value), true);
        // INT64_MIN is the longest text: 20 characters and the final NUL take 21 bytes.
        char buffer[32] = {};
        ASSERT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
        EXPECT_EQ(std::string(buffer), std::to_string(value));
    }
}

} // namespace
