/*
 * Tests character sets by asking for characters that belong to them and for close neighbours that
 * do not. Predefined sets, sets built from strings and ranges, and mutable sets are covered in
 * turn, and the last test uses the predefined letter set to search strings. Sets from Get calls
 * are shared and used without an owner, while those from Create calls are kept in Held. Locations
 * and lengths in the string searches count UTF-16 units, whereas membership is asked by code
 * point.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qensub_test::cfString;
using qensub_test::Held;

// Asks the 32-bit query and, up to U+FFFF, also expects the 16-bit query to agree, so every use
// checks both entry points. Larger code points do not fit a UniChar and would be cut to a
// different character.
bool has(CFCharacterSetRef set, UTF32Char c) {
    bool member = CFCharacterSetIsLongCharacterMember(set, c);
    if (c <= 0xFFFF) {
        EXPECT_EQ(CFCharacterSetIsCharacterMember(set, static_cast<UniChar>(c)), member) << c;
    }
    return member;
}

TEST(CFCharacterSet, PredefinedSetsFollowTheUnicodeCategories) {
    struct Case {
        CFCharacterSetPredefinedSet set;
        std::vector<UTF32Char> members;
        std::vector<UTF32Char> others;
    };
    // Many samples sit on the border between categories. U+00B2 and U+2167 are numbers but not
    // decimal digits, so they count as alphanumeric and yet are listed as non-members of the digit
    // set. U+01C5 is a titlecase letter and belongs to both the uppercase and the capitalized set,
    // while a plain 'A' is not capitalized.
    const Case cases[] = {
        {kCFCharacterSetLetter, {'a', 'Z', 0xE9, 0x301, 0x436, 0x4E00, 0x1D400}, {'1', ' ', '-', 0x1F600}},
        {kCFCharacterSetDecimalDigit, {'0', '9', 0x660, 0x1D7CE}, {'a', 0xB2, 0x2167}},
        {kCFCharacterSetAlphaNumeric, {'a', '1', 0xB2, 0x2167}, {' ', '-'}},
        {kCFCharacterSetWhitespace, {' ', '\t', 0xA0, 0x3000}, {'\n', 'a'}},
        {kCFCharacterSetWhitespaceAndNewline, {' ', '\t', '\n', '\r', 0x85, 0x2028}, {'a'}},
        {kCFCharacterSetNewline, {'\n', 0x0B, 0x2029}, {' ', '\t'}},
        {kCFCharacterSetUppercaseLetter, {'A', 0x1C5}, {'a', '1'}},
        {kCFCharacterSetLowercaseLetter, {'a', 0xDF}, {'A'}},
        {kCFCharacterSetCapitalizedLetter, {0x1C5}, {'A', 'a'}},
        {kCFCharacterSetPunctuation, {'.', ',', '!', '-', 0xBF}, {'+', 'a'}},
        {kCFCharacterSetSymbol, {'+', '$', 0x1F600}, {'a', '.'}},
        {kCFCharacterSetControl, {0x0, 0x1F, 0x7F, 0x200B}, {'a', ' '}},
        {kCFCharacterSetNonBase, {0x301}, {'a'}},
        {kCFCharacterSetDecomposable, {0xE9}, {'e'}},
        {kCFCharacterSetIllegal, {0xFFFF, 0xFDD0, 0x378}, {'a'}},
    };
    for (const Case& c : cases) {
        CFCharacterSetRef set = CFCharacterSetGetPredefined(c.set);
        // Stops the test here, since the queries below need a set.
        ASSERT_NE(set, nullptr) << c.set;
        for (UTF32Char m : c.members)
            EXPECT_TRUE(has(set, m)) << c.set << " U+" << std::hex << m;
        for (UTF32Char o : c.others)
            EXPECT_FALSE(has(set, o)) << c.set << " U+" << std::hex << o;
    }
    EXPECT_EQ(CFCharacterSetGetPredefined(kCFCharacterSetLetter),
              CFCharacterSetGetPredefined(kCFCharacterSetLetter));
    // This release has no matching retain; the lookup on the next line shows that the set still
    // answers afterwards.
    CFRelease(CFCharacterSetGetPredefined(kCFCharacterSetLetter)); // shared sets are immortal
    EXPECT_TRUE(CFCharacterSetIsCharacterMember(CFCharacterSetGetPredefined(kCFCharacterSetLetter), 'x'));
    // The predefined identifiers run from 1 to 15, so 0 and 16 are the nearest invalid ones on
    // either side.
    EXPECT_EQ(CFCharacterSetGetPredefined(0), nullptr);
    EXPECT_EQ(CFCharacterSetGetPredefined(16), nullptr);
    // U+110000 lies just past the last code point and belongs to no set, not even the one for
    // illegal characters.
    EXPECT_FALSE(
        CFCharacterSetIsLongCharacterMember(CFCharacterSetGetPredefined(kCFCharacterSetIllegal), 0x110000));
}

TEST(CFCharacterSet, SetsFromStringsAndRanges) {
    Held<CFCharacterSetRef> fromString(
        CFCharacterSetCreateWithCharactersInString(nullptr, cfString("aé😀").get()));
    for (UTF32Char c : {UTF32Char('a'), UTF32Char(0xE9), UTF32Char(0x1F600)})
        EXPECT_TRUE(has(fromString.get(), c));
    EXPECT_FALSE(has(fromString.get(), 0xD83D)); // the pair counts as one code point

    // The second number is a length: 26 characters from 'A' end at 'Z', and '@' and '[' are the
    // direct neighbours on either side.
    Held<CFCharacterSetRef> range(CFCharacterSetCreateWithCharactersInRange(nullptr, CFRangeMake('A', 26)));
    EXPECT_TRUE(has(range.get(), 'A'));
    EXPECT_TRUE(has(range.get(), 'Z'));
    EXPECT_FALSE(has(range.get(), '@'));
    EXPECT_FALSE(has(range.get(), '['));
    Held<CFCharacterSetRef> inverted(CFCharacterSetCreateInvertedSet(nullptr, range.get()));
    EXPECT_FALSE(has(inverted.get(), 'Q'));
    // Inverting covers the whole code space up to U+10FFFF and not just the 16-bit part.
    EXPECT_TRUE(has(inverted.get(), 0x10FFFF));

    Held<CFCharacterSetRef> abc(CFCharacterSetCreateWithCharactersInString(nullptr, CFSTR("cab")));
    Held<CFCharacterSetRef> abcRange(CFCharacterSetCreateWithCharactersInRange(nullptr, CFRangeMake('a', 3)));
    // Equality goes by members, not by how a set was made, so the unordered string "cab" matches
    // the range of three from 'a'; equal sets must then hash alike.
    EXPECT_TRUE(CFEqual(abc.get(), abcRange.get()));
    EXPECT_EQ(CFHash(abc.get()), CFHash(abcRange.get()));
    EXPECT_FALSE(CFEqual(abc.get(), range.get()));
    EXPECT_EQ(CFGetTypeID(abc.get()), CFCharacterSetGetTypeID());

    // Two characters from U+10FFFF would run one past the end. The whole request is refused with
    // null instead of being shortened.
    EXPECT_EQ(CFCharacterSetCreateWithCharactersInRange(nullptr, CFRangeMake(0x10FFFF, 2)), nullptr);
    EXPECT_EQ(CFCharacterSetCreateWithCharactersInRange(nullptr, CFRangeMake(-1, 2)), nullptr);
    EXPECT_EQ(CFCharacterSetCreateWithCharactersInString(nullptr, nullptr), nullptr);
}

TEST(CFCharacterSet, MutableSetsChangeAndImmutableOnesDoNot) {
    Held<CFMutableCharacterSetRef> set(CFCharacterSetCreateMutable(nullptr));
    CFCharacterSetAddCharactersInString(set.get(), CFSTR("xyz"));
    CFCharacterSetAddCharactersInRange(set.get(), CFRangeMake('0', 10));
    CFCharacterSetRemoveCharactersInString(set.get(), CFSTR("y"));
    // Takes out '5' to '9', leaving '0' to '4' of the ten digits added above.
    CFCharacterSetRemoveCharactersInRange(set.get(), CFRangeMake('5', 5));
    CFCharacterSetUnion(set.get(), CFCharacterSetGetPredefined(kCFCharacterSetNewline));
    for (UTF32Char c : {'x', 'z', '0', '4', '\n'})
        EXPECT_TRUE(has(set.get(), c)) << c;
    for (UTF32Char c : {'y', '5', '9', 'a'})
        EXPECT_FALSE(has(set.get(), c)) << c;
    CFCharacterSetInvert(set.get());
    EXPECT_FALSE(has(set.get(), 'x'));
    EXPECT_TRUE(has(set.get(), 'y'));

    // The copy is a snapshot: 'x' is outside the inverted set at this moment and stays outside the
    // copy when it is added to the original.
    Held<CFCharacterSetRef> frozen(CFCharacterSetCreateCopy(nullptr, set.get()));
    CFCharacterSetAddCharactersInString(set.get(), CFSTR("x"));
    EXPECT_TRUE(has(set.get(), 'x'));
    EXPECT_FALSE(has(frozen.get(), 'x'));
    // Mutators leave immutable sets alone; a mutable copy of one can change.
    CFMutableCharacterSetRef notMutable = const_cast<CFMutableCharacterSetRef>(frozen.get());
    CFCharacterSetAddCharactersInString(notMutable, CFSTR("x"));
    CFCharacterSetInvert(notMutable);
    EXPECT_FALSE(has(frozen.get(), 'x'));
    // If both calls above took effect, 'x' would be added and then inverted away again, and the
    // check on 'x' alone would pass. 'y' would have dropped out, so this check catches that case.
    EXPECT_TRUE(has(frozen.get(), 'y'));
    Held<CFMutableCharacterSetRef> letters(
        CFCharacterSetCreateMutableCopy(nullptr, CFCharacterSetGetPredefined(kCFCharacterSetLetter)));
    CFCharacterSetAddCharactersInString(letters.get(), CFSTR("7"));
    EXPECT_TRUE(has(letters.get(), '7'));
    // The mutable copy has its own contents; the shared letter set must not pick up the '7'.
    EXPECT_FALSE(has(CFCharacterSetGetPredefined(kCFCharacterSetLetter), '7'));
}

TEST(CFCharacterSet, FindsCharactersOfASetInAString) {
    struct Case {
        const char* string;
        CFIndex location, length; // the range searched; length -1: to the end
        CFStringCompareFlags options;
        CFIndex foundAt, foundLength; // foundAt -1: not found
    };
    // An anchored search looks only at the first character of the range, or at the last one when
    // it also runs backwards. The bold letter A is a surrogate pair, so it is found at 1 with
    // length 2 from either direction. In "  12 Jan" a range of 4 stops before the J at index 5.
    // The last two rows use ranges that leave the string and find nothing.
    const Case cases[] = {
        {"Fri, 31 Dec 2049 23:59:59 GMT", 0, -1, 0, 0, 1},
        {"120", 0, -1, 0, -1, 0},
        {"", 0, -1, 0, -1, 0},
        {"  12 Jan", 0, 4, 0, -1, 0},
        {"  12 Jan", 0, -1, 0, 5, 1},
        {"ab12", 0, -1, kCFCompareBackwards, 1, 1},
        {"1a", 0, -1, kCFCompareAnchored, -1, 0},
        {"a1", 0, -1, kCFCompareAnchored, 0, 1},
        {"a1", 0, -1, kCFCompareAnchored | kCFCompareBackwards, -1, 0},
        {"1a", 0, -1, kCFCompareAnchored | kCFCompareBackwards, 1, 1},
        {"1𝐀2", 0, -1, 0, 1, 2},
        {"1𝐀2", 0, -1, kCFCompareBackwards, 1, 2},
        {"ab", 1, 5, 0, -1, 0},
        {"ab", -1, 1, 0, -1, 0},
    };
    CFCharacterSetRef letters = CFCharacterSetGetPredefined(kCFCharacterSetLetter);
    for (const Case& c : cases) {
        Held<CFStringRef> s = cfString(c.string);
        CFIndex length = c.length < 0 ? CFStringGetLength(s.get()) - c.location : c.length;
        // An unlikely preset, so that the else branch below can tell that a failed search left the
        // caller's range untouched.
        CFRange found = CFRangeMake(-7, -7);
        bool ok = CFStringFindCharacterFromSet(s.get(), letters, CFRangeMake(c.location, length), c.options,
                                               &found);
        EXPECT_EQ(ok, c.foundAt >= 0) << c.string;
        if (ok) {
            EXPECT_EQ(found.location, c.foundAt) << c.string;
            EXPECT_EQ(found.length, c.foundLength) << c.string;
        } else {
            EXPECT_EQ(found.location, -7) << c.string;
        }
    }
    // Without a set nothing is found; the next line shows that the result pointer may be null when
    // only the yes or no matters.
    EXPECT_FALSE(CFStringFindCharacterFromSet(CFSTR("a"), nullptr, CFRangeMake(0, 1), 0, nullptr));
    EXPECT_TRUE(CFStringFindCharacterFromSet(CFSTR("a"), letters, CFRangeMake(0, 1), 0, nullptr));
}

} // namespace
