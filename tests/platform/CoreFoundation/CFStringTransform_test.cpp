// CFStringTransform with ICU transliterator identifiers: whole strings, ranges and refusals.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace {

// Gives unique_ptr the right release call. It is not run for a null pointer.
struct Releaser {
    void operator()(const void* cf) const { CFRelease(cf); }
};
using MutableString = std::unique_ptr<std::remove_pointer_t<CFMutableStringRef>, Releaser>;

// The mutable copy has its own characters, so the temporary string can be released before
// returning.
MutableString mutableCopy(const char* utf8) {
    CFStringRef text = CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
    MutableString copy(CFStringCreateMutableCopy(nullptr, 0, text));
    CFRelease(text);
    return copy;
}

// Holds up to 255 bytes plus the terminator; longer text would come back as the marker.
std::string utf8(CFStringRef s) {
    char out[256];
    return CFStringGetCString(s, out, sizeof out, kCFStringEncodingUTF8) ? out : "<unconvertible>";
}

TEST(CFStringTransform, AnyLatinThenLatinASCIIGivesASCII) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Norwegian Bokm\xc3\xa5l", "Norwegian Bokmal"},
        {"Volap\xc3\xbck", "Volapuk"},
        {"\xc3\x85land Stra\xc3\x9f"
         "e",
         "Aland Strasse"},
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "Moskva"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.input);
        MutableString text = mutableCopy(each.input);
        // The order matters: the first step turns other scripts into Latin letters, the second
        // reduces those to ASCII. The Cyrillic case needs both to give "Moskva".
        ASSERT_TRUE(CFStringTransform(text.get(), nullptr, CFSTR("Any-Latin; Latin-ASCII"), false));
        EXPECT_EQ(utf8(text.get()), each.expected);
    }
}

TEST(CFStringTransform, ARangeIsTransformedAloneAndGetsTheResultLength) {
    MutableString text = mutableCopy("\xc3\x9f|\xc3\x9f");
    // The range counts UTF-16 units, so location 2 is the second sharp s, not its byte position.
    CFRange range = CFRangeMake(2, 1);
    ASSERT_TRUE(CFStringTransform(text.get(), &range, CFSTR("Latin-ASCII"), false));
    EXPECT_EQ(utf8(text.get()), "\xc3\x9f|ss");
    EXPECT_EQ(range.location, 2);
    // One unit became two, and the range is updated to cover the result.
    EXPECT_EQ(range.length, 2);
}

TEST(CFStringTransform, UnknownTransformsAndBadRangesChangeNothing) {
    MutableString text = mutableCopy("Bokm\xc3\xa5l");
    // The text has 6 units, and 3 + 5 = 8 runs past its end.
    CFRange outside = CFRangeMake(3, 5);
    EXPECT_FALSE(CFStringTransform(text.get(), nullptr, CFSTR("No-Such-Transform"), false));
    EXPECT_FALSE(CFStringTransform(text.get(), &outside, CFSTR("Latin-ASCII"), false));
    EXPECT_FALSE(CFStringTransform(nullptr, nullptr, CFSTR("Latin-ASCII"), false));
    EXPECT_EQ(utf8(text.get()), "Bokm\xc3\xa5l");
}

} // namespace
