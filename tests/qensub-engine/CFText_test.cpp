// UTF-8 of CF strings of any length and back.
#include "CFText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qensub_engine::cfString;
using qensub_engine::utf8;

TEST(CFText, RoundTripsWhateverTheLengthAndCharacters) {
    const std::vector<std::string> texts = {
        "",
        "plain ASCII",
        std::string("a NUL\0inside", 12),
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", // two-, three- and four-byte forms
        std::string(5000, 'x') + "\xE2\x82\xAC",                       // far past any fixed buffer
    };
    for (const std::string& text : texts) {
        ZCFObject<CFStringRef> string = cfString(text);
        ASSERT_TRUE(string) << text.size();
        EXPECT_EQ(utf8(string.get()), text) << text.size();
    }
    // Lengths are UTF-16 code units: the emoji is a surrogate pair.
    EXPECT_EQ(CFStringGetLength(cfString("\xF0\x9F\x98\x80").get()), 2);
}

TEST(CFText, WhatIsNoTextGivesNothing) {
    EXPECT_EQ(utf8(nullptr), "");
    int value = 7;
    ZCFObject<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &value));
    EXPECT_EQ(utf8(number.get()), "");
    const UniChar lone[] = {'a', 0xD800, 'b'};
    ZCFObject<CFStringRef> broken(CFStringCreateWithCharacters(nullptr, lone, 3));
    ASSERT_TRUE(broken);
    EXPECT_EQ(utf8(broken.get()), "");
    EXPECT_FALSE(cfString("\xFF\xFE not UTF-8"));
}

} // namespace
