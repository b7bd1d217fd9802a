/*
 * Pins CFUUID to one text form: 36 characters, upper-case hexadecimal, with hyphens at four fixed
 * places. One test inspects random UUIDs, one carries a known value through bytes, text and object
 * and compares the results, and one runs a table of accepted and rejected strings. The tests share
 * no state. Results of Create and Copy calls go into Held, and get() lends the reference to the
 * next call.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

TEST(CFUUID, NewUUIDsAreCanonicalRandomVersion4) {
    Held<CFUUIDRef> first(CFUUIDCreate(nullptr));
    Held<CFUUIDRef> second(CFUUIDCreate(nullptr));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(CFEqual(first.get(), second.get()));
    Held<CFStringRef> string(CFUUIDCreateString(nullptr, first.get()));
    std::string canonical = text(string.get());
    // Stops the test on a wrong length, since the indexing of positions 14 and 19 below relies on
    // it.
    ASSERT_EQ(canonical.size(), 36u);
    for (size_t i = 0; i < canonical.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+5=13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(canonical[i], '-') << canonical;
        } else {
            // isxdigit also takes a to f, so lower case is excluded separately. The cast keeps a
            // negative char out of isxdigit; islower is reached only for a hexadecimal digit.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(canonical[i])) &&
                        !std::islower(canonical[i]))
                << canonical;
        }
    }
    EXPECT_EQ(canonical[14], '4') << canonical;
    // The variant's top two bits are binary 10, so this digit runs from 1000 to 1011: 8, 9, A or
    // B.
    EXPECT_NE(std::string("89AB").find(canonical[19]), std::string::npos) << canonical;
}

TEST(CFUUID, BytesStringAndObjectRoundTrip) {
    // All sixteen bytes differ, so a swapped or dropped byte shows up in the text.
    Held<CFUUIDRef> uuid(CFUUIDCreateWithBytes(nullptr, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01,
                                               0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef));
    Held<CFStringRef> string(CFUUIDCreateString(nullptr, uuid.get()));
    EXPECT_EQ(text(string.get()), "12345678-9ABC-DEF0-0123-456789ABCDEF");
    Held<CFStringRef> description(CFCopyDescription(uuid.get()));
    EXPECT_EQ(text(description.get()), "12345678-9ABC-DEF0-0123-456789ABCDEF");

    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid.get());
    // Only the two end bytes are read directly; the comparison with fromBytes covers those
    // between.
    EXPECT_EQ(bytes.byte0, 0x12);
    EXPECT_EQ(bytes.byte15, 0xef);
    Held<CFUUIDRef> fromBytes(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    Held<CFUUIDRef> fromString(CFUUIDCreateFromString(nullptr, string.get()));
    EXPECT_TRUE(CFEqual(uuid.get(), fromBytes.get()));
    EXPECT_TRUE(CFEqual(uuid.get(), fromString.get()));
    EXPECT_EQ(CFHash(uuid.get()), CFHash(fromString.get()));
    EXPECT_EQ(CFGetTypeID(uuid.get()), CFUUIDGetTypeID());
}

TEST(CFUUID, ParsesCanonicalFormsOnly) {
    struct Case {
        const char* input;
        const char* expected; // NULL: rejected
    };
    // Lower case and a balanced pair of braces are accepted but printed in canonical form. The É
    // row has 35 characters yet 36 bytes in UTF-8, so counting bytes would not reject it. The row
    // with a plus sign has the right length and hyphens, and fails only if each digit is checked.
    const Case cases[] = {
        {"12345678-9ABC-DEF0-0123-456789ABCDEF", "12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"12345678-9abc-def0-0123-456789abcdef", "12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"{12345678-9abc-def0-0123-456789abcdef}", "12345678-9ABC-DEF0-0123-456789ABCDEF"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"", nullptr},
        {"12345678-9ABC-DEF0-0123-456789ABCDE", nullptr},    // 35 characters
        {"12345678-9ABC-DEF0-0123-456789ABCDEF0", nullptr},  // 37 characters
        {"123456789ABCDEF00123456789ABCDEF", nullptr},       // no hyphens
        {"12345678-9ABCD-EF0-0123-456789ABCDEF", nullptr},   // hyphen misplaced
        {"12345678-9ABC-DEF0-0123-456789ABCDEG", nullptr},   // not hexadecimal
        {"12345678 9ABC DEF0 0123 456789ABCDEF", nullptr},   // spaces for hyphens
        {"{12345678-9ABC-DEF0-0123-456789ABCDEF", nullptr},  // unbalanced brace
        {"(12345678-9ABC-DEF0-0123-456789ABCDEF)", nullptr}, // other brackets
        {"12345678-9ABC-DEF0-0123-456789ABCDÉ", nullptr},    // non-ASCII
        {"+2345678-9ABC-DEF0-0123-456789ABCDEF", nullptr},
    };
    for (const Case& c : cases) {
        Held<CFStringRef> input = cfString(c.input);
        // Makes sure a null UUID below means the parser refused the text, not that the input
        // string could not be made.
        ASSERT_TRUE(input) << c.input;
        Held<CFUUIDRef> uuid(CFUUIDCreateFromString(nullptr, input.get()));
        if (c.expected == nullptr) {
            EXPECT_FALSE(uuid) << c.input;
            continue;
        }
        ASSERT_TRUE(uuid) << c.input;
        Held<CFStringRef> output(CFUUIDCreateString(nullptr, uuid.get()));
        EXPECT_EQ(text(output.get()), c.expected) << c.input;
    }
    EXPECT_EQ(CFUUIDCreateFromString(nullptr, nullptr), nullptr);
    // kCFNull is a valid object of another type, so a null check alone does not catch it.
    EXPECT_EQ(CFUUIDCreateFromString(nullptr, reinterpret_cast<CFStringRef>(kCFNull)), nullptr);
    EXPECT_EQ(CFUUIDCreateString(nullptr, nullptr), nullptr);
}

} // namespace
