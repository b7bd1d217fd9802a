/*
 * Tests strings from creation to conversion, formatting, editing, searching and number parsing.
 * Most tests make strings through Holder, which releases them at the end of scope, and turn
 * results back into UTF-8 or bytes to compare with plain C++ values. Many cases sit in tables that
 * one loop runs through. A theme throughout is storage: the same text may be kept as single bytes
 * or as UTF-16 units, and equality, hashing and comparison must not depend on which. Lengths and
 * ranges count UTF-16 units, not bytes or visible characters.
 */
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Releaser {
    void operator()(const void* cf) const { CFRelease(cf); }
};
using Holder = std::unique_ptr<const void, Releaser>;

// Lends the pointer without retaining, so the result must not outlive the holder. The cast does
// not check the type.
CFStringRef str(Holder& holder) {
    return static_cast<CFStringRef>(holder.get());
}
// Removes the const that Holder's pointer type adds. It is meant for holders of strings that were
// created mutable.
CFMutableStringRef mut(Holder& holder) {
    return static_cast<CFMutableStringRef>(const_cast<void*>(holder.get()));
}

// Malformed UTF-8 gives an empty holder, so tests of bad input call the creator directly.
Holder utf8(const char* text) {
    return Holder(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

std::string toUTF8(CFStringRef s) {
    if (s == nullptr) return "<NULL>";
    // The worst-case byte count plus one for the terminator, so the conversion cannot run out of
    // room. The result is cut to its real length afterwards, at the first NUL.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return "<unconvertible>";
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::vector<UInt8> hexBytes(const char* hex) {
    std::vector<UInt8> bytes;
    // Takes two digits per byte, so "41c3" gives 0x41 and 0xC3. A single digit left at the end is
    // ignored.
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
        bytes.push_back(static_cast<UInt8>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<UInt8> bytesOf(CFStringRef s, CFStringEncoding encoding, UInt8 lossByte, bool external) {
    CFRange all = CFRangeMake(0, CFStringGetLength(s));
    CFIndex used = 0;
    // The first call has no buffer and just measures; the second fills a buffer of that size. Both
    // need the same encoding, loss byte and mark setting, or the sizes would differ.
    CFStringGetBytes(s, all, encoding, lossByte, external, nullptr, 0, &used);
    std::vector<UInt8> bytes(static_cast<size_t>(used));
    CFIndex written = 0;
    CFStringGetBytes(s, all, encoding, lossByte, external, bytes.data(), used, &written);
    EXPECT_EQ(written, used);
    return bytes;
}

TEST(CFString, LengthsCountUTF16CodeUnits) {
    // The literal is split because a hex escape takes as many hex digits as follow, and b is one.
    Holder dynamic = utf8("a\xF0\x9F\x98\x80"
                          "b");
    // Runs the same checks on a compile-time constant and on a string made at run time.
    for (CFStringRef s : {CFSTR("a\xF0\x9F\x98\x80"
                                "b"),
                          str(dynamic)}) {
        // U+1F600 takes the surrogate pair D83D DE00, so the length is 1 + 2 + 1 = 4.
        EXPECT_EQ(CFStringGetLength(s), 4);
        EXPECT_EQ(CFStringGetCharacterAtIndex(s, 1), 0xD83D);
        EXPECT_EQ(CFStringGetCharacterAtIndex(s, 2), 0xDE00);
        EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 0); // outside
    }
    // Equal strings must also hash alike, or a constant could not find a key that was made at run
    // time.
    EXPECT_TRUE(CFEqual(CFSTR("a\xF0\x9F\x98\x80"
                              "b"),
                        dynamic.get()));
    EXPECT_EQ(CFHash(CFSTR("a\xF0\x9F\x98\x80"
                           "b")),
              CFHash(dynamic.get()));
}

TEST(CFString, ConstantStringsWithNonASCIIBytesReadFromManyThreads) {
    EXPECT_EQ(CFStringGetLength(CFSTR("\xFF")), 1); // malformed literal bytes read as U+FFFD
    EXPECT_EQ(CFStringGetCharacterAtIndex(CFSTR("\xFF"), 0), 0xFFFD);
    std::vector<std::thread> readers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&mismatches] {
            for (int i = 0; i < 200; ++i) {
                // The literal is 6 bytes of UTF-8 but 4 UTF-16 units, so a reader that saw the
                // byte count would be caught.
                if (CFStringGetLength(CFSTR("gr\xC3\xBC\xC3\x9F")) != 4 ||
                    CFHash(CFSTR("gr\xC3\xBC\xC3\x9F")) != CFHash(CFSTR("gr\xC3\xBC\xC3\x9F"))) {
                    ++mismatches;
                }
            }
        });
    }
    // Joining first means that the counter is final when it is checked.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The text is UTF-8, and the hex digits are the bytes of the same text in the given encoding.
struct EncodingCase {
    CFStringEncoding encoding;
    const char* text;
    const char* hex;
};

TEST(CFString, RoundTripsThroughEveryEncoding) {
    // The plain Unicode encoding without a mark uses the machine's byte order, so its expected
    // bytes depend on the platform.
    const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    // The sample has characters of one, two, three and four UTF-8 bytes. Encodings that cannot
    // hold some of them get a shorter text.
    const EncodingCase cases[] = {
        {kCFStringEncodingUTF8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "41c3a9e282acf09f9880"},
        {kCFStringEncodingUTF16BE, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "004100e920acd83dde00"},
        {kCFStringEncodingUTF16LE, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "4100e900ac203dd800de"},
        {kCFStringEncodingUnicode, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         little ? "4100e900ac203dd800de" : "004100e920acd83dde00"},
        {kCFStringEncodingUTF32BE, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "00000041000000e9000020ac0001f600"},
        {kCFStringEncodingUTF32LE, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "41000000e9000000ac20000000f60100"},
        {kCFStringEncodingMacRoman, "A\xC3\xA9\xE2\x82\xAC", "418edb"},
        {kCFStringEncodingWindowsLatin1, "A\xC3\xA9\xE2\x82\xAC", "41e980"},
        {kCFStringEncodingISOLatin1, "A\xC3\xA9", "41e9"},
        {kCFStringEncodingASCII, "Ab~", "41627e"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<UInt8> expected = hexBytes(c.hex);
        // Decoding and encoding are checked apart against fixed values, so two errors that cancel
        // each other cannot pass.
        Holder decoded(
            CFStringCreateWithBytes(nullptr, expected.data(), CFIndex(expected.size()), c.encoding, false));
        Holder text = utf8(c.text);
        ASSERT_NE(decoded, nullptr);
        EXPECT_TRUE(CFEqual(decoded.get(), text.get()));
        EXPECT_EQ(bytesOf(str(text), c.encoding, 0, false), expected);
    }
}

TEST(CFString, EncodingFailuresAndLossBytes) {
    Holder euro = utf8("a\xE2\x82\xAC"
                       "b");
    // The euro sign is one character, so it gives one loss byte although it takes three bytes in
    // UTF-8.
    EXPECT_EQ(bytesOf(str(euro), kCFStringEncodingASCII, '?', false), hexBytes("613f62"));
    EXPECT_EQ(bytesOf(str(euro), kCFStringEncodingISOLatin1, 0, false), hexBytes("61")); // stops at the euro
    // The text needs 5 bytes plus a terminator. On failure the buffer must hold an empty string
    // and not a cut-off character.
    char small[3];
    EXPECT_FALSE(CFStringGetCString(str(euro), small, sizeof small, kCFStringEncodingUTF8));
    EXPECT_STREQ(small, "");
    const UInt8 high[] = {0x41, 0x80};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, high, 2, kCFStringEncodingASCII, false), nullptr);
    // Three bytes leave half a UTF-16 unit, so the whole input is refused.
    const UInt8 odd[] = {0x00, 0x41, 0x00};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, odd, 3, kCFStringEncodingUTF16BE, false), nullptr);
    // The value 0x110000 is one past the last code point, U+10FFFF.
    const UInt8 beyond[] = {0x00, 0x11, 0x00, 0x00};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, beyond, 4, kCFStringEncodingUTF32BE, false), nullptr);
}

TEST(CFString, InvalidUTF8GivesNull) {
    const char* const invalid[] = {
        "\xC0\x80",         // overlong NUL
        "\xE0\x80\xAF",     // overlong slash
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "ab\xE2\x82",       // truncated
        "\xFF",             // never valid
        "\x80\x61",         // stray continuation
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        // Here bad bytes refuse the whole string, unlike in a constant, where they read as U+FFFD.
        EXPECT_EQ(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8), nullptr);
    }
}

TEST(CFString, LoneSurrogatesStayButDoNotConvert) {
    // A high surrogate with no low one after it. Storage accepts any units, so the string is
    // created with length 3.
    const UniChar units[] = {'a', 0xD800, 'b'};
    Holder s(CFStringCreateWithCharacters(nullptr, units, 3));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(str(s)), 3);
    char buffer[16];
    EXPECT_FALSE(CFStringGetCString(str(s), buffer, sizeof buffer, kCFStringEncodingUTF8));
    // UTF-8 has no form for a lone surrogate, so it takes the loss byte like any other character
    // that does not convert.
    EXPECT_EQ(bytesOf(str(s), kCFStringEncodingUTF8, '?', false), hexBytes("613f62"));
    CFIndex used = -1;
    // Without a loss byte the conversion stops before the surrogate and returns the characters
    // converted, here 1, with 1 byte used.
    EXPECT_EQ(CFStringGetBytes(str(s), CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used),
              1);
    EXPECT_EQ(used, 1);
    // UTF-16 output passes the lone surrogate through as d800, since it copies units.
    EXPECT_EQ(bytesOf(str(s), kCFStringEncodingUTF16BE, 0, false), hexBytes("0061d8000062"));
}

TEST(CFString, ExternalRepresentationCarriesAByteOrderMark) {
    Holder text = utf8("A\xC3\xA9");
    UniChar mark = 0xFEFF;
    // Copies the mark as it lies in memory, so the expected bytes follow the machine's order. Two
    // more units make it 6 bytes in all.
    std::vector<UInt8> expected(reinterpret_cast<UInt8*>(&mark), reinterpret_cast<UInt8*>(&mark) + 2);
    UniChar units[] = {'A', 0xE9};
    expected.insert(expected.end(), reinterpret_cast<UInt8*>(units), reinterpret_cast<UInt8*>(units) + 4);
    Holder data(CFStringCreateExternalRepresentation(nullptr, str(text), kCFStringEncodingUnicode, 0));
    ASSERT_NE(data, nullptr);
    auto bytes = static_cast<CFDataRef>(data.get());
    EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(bytes), CFDataGetBytePtr(bytes) + CFDataGetLength(bytes)),
              expected);
    // Reading back uses the mark to find the byte order and removes it, or the text would be one
    // unit longer.
    Holder back(CFStringCreateFromExternalRepresentation(nullptr, bytes, kCFStringEncodingUnicode));
    EXPECT_TRUE(CFEqual(back.get(), text.get()));

    struct MarkedCase {
        const char* hex;
        CFStringEncoding encoding;
    };
    // The same two characters behind different marks. Under the plain encodings the mark decides
    // the order: feff is big-endian and fffe is little-endian.
    const MarkedCase marked[] = {
        {"feff004100e9", kCFStringEncodingUnicode},
        {"fffe4100e900", kCFStringEncodingUnicode},
        {"0000feff00000041000000e9", kCFStringEncodingUTF32},
        {"fffe000041000000e9000000", kCFStringEncodingUTF32},
        {"efbbbf41c3a9", kCFStringEncodingUTF8},
    };
    for (const MarkedCase& c : marked) {
        SCOPED_TRACE(c.hex);
        std::vector<UInt8> raw = hexBytes(c.hex);
        Holder d(CFDataCreate(nullptr, raw.data(), CFIndex(raw.size())));
        Holder s(
            CFStringCreateFromExternalRepresentation(nullptr, static_cast<CFDataRef>(d.get()), c.encoding));
        EXPECT_EQ(toUTF8(str(s)), "A\xC3\xA9");
    }
    // Explicit byte orders keep a leading U+FEFF as a character.
    std::vector<UInt8> raw = hexBytes("feff0041");
    Holder kept(CFStringCreateWithBytes(nullptr, raw.data(), 4, kCFStringEncodingUTF16BE, true));
    // The mark counts as a unit here, next to the letter A.
    EXPECT_EQ(CFStringGetLength(str(kept)), 2);
}

// Counts frees in a static member, since the context below passes no info pointer. Tests reset it
// to 0 before each count.
struct CountingAllocator {
    static int frees;
    static void* allocate(CFIndex size, CFOptionFlags, void*) { return std::malloc(size_t(size)); }
    static void deallocate(void* p, void*) {
        ++frees;
        std::free(p);
    }
};
int CountingAllocator::frees = 0;

TEST(CFString, NoCopyCreatorsFreeThroughTheDeallocator) {
    CFAllocatorContext context = {0,       nullptr,
                                  nullptr, nullptr,
                                  nullptr, CountingAllocator::allocate,
                                  nullptr, CountingAllocator::deallocate,
                                  nullptr};
    Holder allocator(CFAllocatorCreate(nullptr, &context));
    auto counting = static_cast<CFAllocatorRef>(allocator.get());
    // The copy comes from malloc because the deallocators used here end in free.
    auto copyOf = [](const char* text) {
        char* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(p, text);
        return p;
    };

    struct Case {
        const char* text;
        int freesWhileAlive; // kept buffers are freed with the string, converted ones at once
    };
    // ASCII bytes can serve as storage, so that buffer lives with the string. The accented text is
    // converted, so its buffer is freed during creation.
    for (const Case& c : {Case{"plain ascii", 0}, Case{"caf\xC3\xA9", 1}}) {
        SCOPED_TRACE(c.text);
        CountingAllocator::frees = 0;
        char* buffer = copyOf(c.text);
        Holder s(CFStringCreateWithBytesNoCopy(nullptr, reinterpret_cast<UInt8*>(buffer),
                                               CFIndex(std::strlen(c.text)), kCFStringEncodingUTF8, false,
                                               counting));
        EXPECT_EQ(CountingAllocator::frees, c.freesWhileAlive);
        EXPECT_EQ(toUTF8(str(s)), c.text);
        s.reset();
        // One free in both cases: a converted buffer must not be freed again when the string goes.
        EXPECT_EQ(CountingAllocator::frees, 1);
    }

    // kCFAllocatorNull never frees; the default allocator frees with free() (checked by the sanitizers).
    char stackText[] = "stack";
    Holder borrowed(
        CFStringCreateWithCStringNoCopy(nullptr, stackText, kCFStringEncodingASCII, kCFAllocatorNull));
    // An equal pointer proves that no copy was made. The array is declared before the holder and
    // so outlives it.
    EXPECT_EQ(CFStringGetCStringPtr(str(borrowed), kCFStringEncodingASCII), stackText);
    Holder owned(CFStringCreateWithCStringNoCopy(nullptr, copyOf("heap"), kCFStringEncodingASCII, nullptr));
    EXPECT_EQ(toUTF8(str(owned)), "heap");

    CountingAllocator::frees = 0;
    // Units are already in the form the string keeps, so even a non-ASCII buffer is used in place
    // and freed with the string.
    auto* units = static_cast<UniChar*>(std::malloc(2 * sizeof(UniChar)));
    units[0] = 0xE9;
    units[1] = 'x';
    Holder wide(CFStringCreateWithCharactersNoCopy(nullptr, units, 2, counting));
    EXPECT_EQ(CFStringGetCharactersPtr(str(wide)), units);
    wide.reset();
    EXPECT_EQ(CountingAllocator::frees, 1);
}

// Formats with both CFStringCreateWithFormat and snprintf and compares.
template <class... Args> void expectLikePrintf(const char* format, Args... args) {
    SCOPED_TRACE(format);
    char expected[512];
    // The C library's output is the expected value. It must fit in 512 bytes, or the comparison
    // would be with cut-off text.
    std::snprintf(expected, sizeof expected, format, args...);
    Holder cfFormat = utf8(format);
    Holder result(CFStringCreateWithFormat(nullptr, nullptr, str(cfFormat), args...));
    EXPECT_EQ(toUTF8(str(result)), expected);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
TEST(CFString, FormatMatchesPrintf) {
    // 3000000000 is above the largest signed int, so printing it as signed would show a negative
    // number.
    expectLikePrintf("%d|%i|%u", 42, -7, 3000000000u);
    expectLikePrintf("[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42);
    expectLikePrintf("%x %X %#x %o %#o %02x", 255, 255, 255, 8, 8, 7);
    // Short forms must narrow the promoted argument first: 65537 becomes 1, 40000 becomes -25536,
    // 300 becomes 44 and 511 becomes 255.
    expectLikePrintf("%hu %hd %hhd %hhu", 65537, 40000, 300, 511);
    expectLikePrintf("%ld %lu %lld %llu", -1L, 4000000000UL, -9000000000LL, 18000000000000000000ULL);
    expectLikePrintf("%zu %zd %jd %td", size_t(12), ssize_t(-3), intmax_t(-99), ptrdiff_t(77));
    // The double nearest to 2.005 lies just below it, so two decimals give 2.00. Rounding has to
    // work on the exact value.
    expectLikePrintf("%f %.2f %10.3f %-10.1f| %F", 3.14159, 2.005, -1.5, 0.25, 1e10);
    expectLikePrintf("%e %E %.0e %g %G %g %#g", 12345.678, 0.000123, 5.5, 1e-5, 1e20, 100.0, 1.0);
    expectLikePrintf("%a %A %Lf %Lg", 1.0, 0.5, 3.25L, 1e300L);
    // A negative star width means left-aligned in 6 columns. A negative star precision counts as
    // not given, so 2.5 prints with six decimals.
    expectLikePrintf("%*d|%-*d|%*d|%.*f|%.*f", 6, 1, 6, 2, -6, 3, 3, 2.0, -1, 2.5);
    expectLikePrintf("%c%c%c", 'a', 'B', '0');
    // The accented text has no width or precision, because printf counts those in bytes.
    expectLikePrintf("%s|%.3s|%10s|%-6s|%s", "h\xC3\xA9llo", "abcdef", "right", "left", "");
    expectLikePrintf("100%% %x%%", 1);
    // Numbered arguments may come in any order and be used twice, so they must be gathered before
    // printing.
    expectLikePrintf("%2$s %1$s %2$s", "world", "hello");
    // Width and precision are numbered too: 5 is printed in 8 columns and 1.23456 with 2 decimals,
    // as 1.23.
    expectLikePrintf("%1$*2$d|%3$.*4$f", 5, 8, 1.23456, 2);
    // The quote asks for the locale's digit grouping. A program starts in the C locale, which has
    // none, so 1234567 stays whole.
    expectLikePrintf("%'d %d", 1234567, INT32_MIN);
}
#pragma GCC diagnostic pop

TEST(CFString, FormatObjectsAndUnicode) {
    Holder wide = utf8("\xC3\xA9t\xC3\xA9");
    // The trailing 0 ends the text for the %S conversion, which gets no length.
    const UniChar units[] = {'u', 0x2603, 0};
    struct Case {
        Holder result;
        const char* expected;
    };
    // Null objects and null C strings print as "(null)", and a null pointer as "0x0". Conversions
    // that are unknown, cut off or out of range stay in the output as written.
    Case cases[] = {
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<%@>"), CFSTR("key"))), "<key>"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<%@>"), static_cast<CFTypeRef>(nullptr))),
         "<(null)>"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ %@"), wide.get(), CFSTR("x"))),
         "\xC3\xA9t\xC3\xA9 x"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s"), static_cast<const char*>(nullptr))),
         "(null)"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%S|%C"), units, UniChar(0xE9))),
         "u\xE2\x98\x83|\xC3\xA9"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%qi %qd %qu"), -5LL, 6LL, 7ULL)), "-5 6 7"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%p %p"), reinterpret_cast<void*>(0x1234),
                                         static_cast<void*>(nullptr))),
         "0x1234 0x0"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%2$@-%1$@"), CFSTR("a"), CFSTR("b"))),
         "b-a"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("\xC3\xA9%d\xE2\x82\xAC"), 5)),
         "\xC3\xA9"
         "5\xE2\x82\xAC"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("bad %y %"))), "bad %y %"},
        {Holder(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%99999999d|%300$d"), 1)),
         "%99999999d|%300$d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toUTF8(static_cast<CFStringRef>(c.result.get())), c.expected);

    Holder m(CFStringCreateMutable(nullptr, 0));
    CFStringAppendFormat(mut(m), nullptr, CFSTR("%d-%@"), 7, CFSTR("x"));
    // The string is both target and argument, so its text must be read before it grows: "7-x"
    // becomes "7-x7-x".
    CFStringAppendFormat(mut(m), nullptr, CFSTR("%@"), m.get());
    EXPECT_EQ(toUTF8(str(m)), "7-x7-x");
}

TEST(CFString, MutableEditing) {
    Holder m(CFStringCreateMutable(nullptr, 0));
    CFMutableStringRef s = mut(m);
    CFStringAppend(s, CFSTR("hello"));
    CFStringAppendCString(s, " w\xC3\xB6rld", kCFStringEncodingUTF8);
    EXPECT_EQ(toUTF8(s), "hello w\xC3\xB6rld");
    CFStringInsert(s, 0, CFSTR(">> "));
    // Removes "hello" at 3 to 7 and leaves the spaces on both sides of it, so the next replacement
    // covers 4 units.
    CFStringDelete(s, CFRangeMake(3, 5));
    EXPECT_EQ(toUTF8(s), ">>  w\xC3\xB6rld");
    CFStringReplace(s, CFRangeMake(0, 4), CFSTR("say"));
    EXPECT_EQ(toUTF8(s), "sayw\xC3\xB6rld");
    // Source and target are the same object. The length to copy has to be fixed before the append
    // starts.
    CFStringAppend(s, s);
    EXPECT_EQ(toUTF8(s), "sayw\xC3\xB6rldsayw\xC3\xB6rld");
    // Matches "say" twice whatever its case and returns the number of replacements. The range is
    // measured before the text shrinks.
    EXPECT_EQ(CFStringFindAndReplace(s, CFSTR("SAY"), CFSTR("<>"), CFRangeMake(0, CFStringGetLength(s)),
                                     kCFCompareCaseInsensitive),
              2);
    EXPECT_EQ(toUTF8(s), "<>w\xC3\xB6rld<>w\xC3\xB6rld");
    CFStringDelete(s, CFRangeMake(100, 1)); // outside: ignored
    CFStringReplaceAll(s, CFSTR("  \t x-y \n"));
    // Removes spaces, tabs and line ends from both sides and would leave any inside the text.
    CFStringTrimWhitespace(s);
    EXPECT_EQ(toUTF8(s), "x-y");
    CFStringReplaceAll(s, CFSTR("ababxab"));
    // The trim string is removed as a whole, again and again: two copies at the front and one at
    // the back, leaving "x".
    CFStringTrim(s, CFSTR("ab"));
    EXPECT_EQ(toUTF8(s), "x");
    const UniChar units[] = {0xDF, 'z'};
    CFStringAppendCharacters(s, units, 2);
    EXPECT_EQ(CFStringGetLength(s), 3);

    // The mapping functions share one signature, so a table can hold them. Their second argument
    // is the locale, null here.
    struct CaseMapping {
        const char* input;
        void (*map)(CFMutableStringRef, const void*);
        const char* expected;
    };
    const CaseMapping mappings[] = {
        {"hello World", CFStringUppercase, "HELLO WORLD"},
        {"stra\xC3\x9F"
         "e",
         CFStringUppercase, "STRASSE"},
        {"\xC3\x89T\xC3\x89", CFStringLowercase, "\xC3\xA9t\xC3\xA9"},
        {"hELLO wORLD\tagain", CFStringCapitalize, "Hello World\tAgain"},
        {"\xC3\xA9t\xC3\xA9 \xC3\xA0", CFStringCapitalize, "\xC3\x89t\xC3\xA9 \xC3\x80"},
    };
    // Changing case can change the length: the sharp s becomes SS, and 6 units become 7.
    // Capitalizing also lowers the remaining letters of a word.
    for (const CaseMapping& c : mappings) {
        Holder text = utf8(c.input);
        Holder copy(CFStringCreateMutableCopy(nullptr, 0, str(text)));
        c.map(mut(copy), nullptr);
        EXPECT_EQ(toUTF8(str(copy)), c.expected);
    }

    // Immutable strings are not edited.
    Holder fixed = utf8("fixed");
    // The cast gets past the compiler, but the edit must check the object itself and do nothing.
    CFStringAppend(const_cast<CFMutableStringRef>(str(fixed)), CFSTR("x"));
    EXPECT_EQ(toUTF8(str(fixed)), "fixed");
}

TEST(CFString, CompareOptions) {
    struct Case {
        CFStringRef a, b;
        CFStringCompareFlags flags;
        CFComparisonResult expected;
    };
    // Literal order goes by unit, so "file2" comes after "file10" because 2 is above 1. With the
    // numeric option runs of digits compare as numbers: 2 is below 10, 10 is above 9, and 007
    // equals 7.
    const Case cases[] = {
        {CFSTR("abc"), CFSTR("abc"), 0, kCFCompareEqualTo},
        {CFSTR("abc"), CFSTR("abd"), 0, kCFCompareLessThan},
        {CFSTR("abc"), CFSTR("ab"), 0, kCFCompareGreaterThan},
        {CFSTR("ABC"), CFSTR("abc"), 0, kCFCompareLessThan},
        {CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {CFSTR("\xC3\x89t\xC3\xA9"), CFSTR("\xC3\xA9T\xC3\x89"), kCFCompareCaseInsensitive,
         kCFCompareEqualTo},
        {CFSTR("file2"), CFSTR("file10"), 0, kCFCompareGreaterThan},
        {CFSTR("file2"), CFSTR("file10"), kCFCompareNumerically, kCFCompareLessThan},
        {CFSTR("v1.10.3"), CFSTR("v1.9.12"), kCFCompareNumerically, kCFCompareGreaterThan},
        {CFSTR("File007"), CFSTR("file7"), kCFCompareNumerically | kCFCompareCaseInsensitive,
         kCFCompareEqualTo},
        {CFSTR("a"), CFSTR("\xC3\xA9"), kCFCompareNonliteral, kCFCompareLessThan},
        {CFSTR(""), CFSTR("a"), 0, kCFCompareLessThan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.a) + " vs " + toUTF8(c.b));
        EXPECT_EQ(CFStringCompare(c.a, c.b, c.flags), c.expected);
        Holder wide(CFStringCreateMutableCopy(nullptr, 0, c.a));
        // Adds a character that does not fit in a byte and removes it again, which leaves the text
        // unchanged but in wide storage.
        CFStringAppendCharacters(mut(wide), reinterpret_cast<const UniChar*>(u"\u2603"), 1);
        CFStringDelete(mut(wide), CFRangeMake(CFStringGetLength(str(wide)) - 1, 1));
        EXPECT_EQ(CFStringCompare(str(wide), c.b, c.flags), c.expected); // same text, UTF-16 storage
    }
    // The range picks "abc" out of the first string, and the second is compared whole.
    EXPECT_EQ(CFStringCompareWithOptions(CFSTR("xxabc"), CFSTR("ABC"), CFRangeMake(2, 3),
                                         kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
}

TEST(CFString, FindWithOptions) {
    struct Case {
        CFStringRef find;
        CFStringCompareFlags flags;
        CFIndex location; // kCFNotFound when absent
    };
    CFStringRef text = CFSTR("one Two one two");
    // The words start at 0, 4, 8 and 12. An anchored search looks at the start alone, or at the
    // end when it also goes backwards. An empty search string is not found.
    const Case cases[] = {
        {CFSTR("one"), 0, 0},
        {CFSTR("one"), kCFCompareBackwards, 8},
        {CFSTR("two"), 0, 12},
        {CFSTR("two"), kCFCompareCaseInsensitive, 4},
        {CFSTR("TWO"), kCFCompareCaseInsensitive | kCFCompareBackwards, 12},
        {CFSTR("Two"), kCFCompareAnchored, kCFNotFound},
        {CFSTR("two"), kCFCompareAnchored | kCFCompareBackwards, 12},
        {CFSTR("one"), kCFCompareAnchored | kCFCompareBackwards, kCFNotFound},
        {CFSTR("three"), 0, kCFNotFound},
        {CFSTR(""), 0, kCFNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.find));
        EXPECT_EQ(CFStringFind(text, c.find, c.flags).location, c.location);
    }
    CFRange found;
    // Starting at 1 cuts off the first match, so the one at 8 is found. The location counts from
    // the start of the text, not of the range.
    EXPECT_TRUE(CFStringFindWithOptions(text, CFSTR("one"), CFRangeMake(1, 14), 0, &found));
    EXPECT_EQ(found.location, 8);
    // 10 + 10 = 20 runs past the 15 units, so the search is refused and the range is not shortened
    // to fit.
    EXPECT_FALSE(
        CFStringFindWithOptions(text, CFSTR("one"), CFRangeMake(10, 10), 0, &found)); // invalid range
    Holder wide = utf8("\xE2\x98\x83 snow\xE2\x98\x83");
    // The search goes from the end, so it finds the second snowman at 6 before the one at 0.
    EXPECT_EQ(CFStringFind(str(wide), CFSTR("\xE2\x98\x83"), kCFCompareBackwards).location, 6);
    EXPECT_TRUE(CFStringHasPrefix(text, CFSTR("one T")));
    EXPECT_TRUE(CFStringHasSuffix(text, CFSTR(" two")));
    // An empty prefix does not match, in line with the empty search above.
    EXPECT_FALSE(CFStringHasPrefix(text, CFSTR("")));
    EXPECT_FALSE(CFStringHasSuffix(CFSTR("a"), CFSTR("ba")));
}

TEST(CFString, SeparateAndCombine) {
    struct Case {
        CFStringRef text, separator;
        std::vector<const char*> parts;
    };
    // Separators at the edges or side by side give empty parts, so there is one part more than
    // there are separators. Empty text gives one empty part.
    const Case cases[] = {
        {CFSTR("a,b,,c"), CFSTR(","), {"a", "b", "", "c"}},
        {CFSTR(",x,"), CFSTR(","), {"", "x", ""}},
        {CFSTR("no separator"), CFSTR(";"), {"no separator"}},
        {CFSTR("a::b"), CFSTR("::"), {"a", "b"}},
        {CFSTR(""), CFSTR(","), {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.text));
        Holder array(CFStringCreateArrayBySeparatingStrings(nullptr, c.text, c.separator));
        auto parts = static_cast<CFArrayRef>(array.get());
        // Stops the test on a wrong count, as the loop below would otherwise index past the
        // expected parts.
        ASSERT_EQ(CFArrayGetCount(parts), CFIndex(c.parts.size()));
        for (CFIndex i = 0; i < CFArrayGetCount(parts); ++i) {
            EXPECT_EQ(toUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, i))), c.parts[size_t(i)]);
        }
        // Joining with the same separator must restore the text exactly, which works because empty
        // parts were kept.
        Holder joined(CFStringCreateByCombiningStrings(nullptr, parts, c.separator));
        EXPECT_TRUE(CFEqual(joined.get(), c.text));
    }
}

TEST(CFString, StorageAccessAndDescriptions) {
    Holder ascii = utf8("plain");
    // ASCII text is kept as bytes and can be lent as a C string, but it has no UTF-16 pointer. For
    // the accented text it is the other way round, so callers need a fallback when null comes
    // back.
    EXPECT_STREQ(CFStringGetCStringPtr(str(ascii), kCFStringEncodingUTF8), "plain");
    EXPECT_EQ(CFStringGetCharactersPtr(str(ascii)), nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("lit"), kCFStringEncodingASCII), "lit");
    Holder wide = utf8("\xC3\xA9");
    EXPECT_EQ(CFStringGetCStringPtr(str(wide), kCFStringEncodingUTF8), nullptr);
    ASSERT_NE(CFStringGetCharactersPtr(str(wide)), nullptr);
    EXPECT_EQ(CFStringGetCharactersPtr(str(wide))[0], 0xE9);
    EXPECT_EQ(CFStringGetFastestEncoding(str(ascii)), kCFStringEncodingASCII);
    EXPECT_EQ(CFStringGetSmallestEncoding(str(wide)), kCFStringEncodingISOLatin1);

    Holder description(CFCopyDescription(str(wide)));
    EXPECT_TRUE(CFEqual(description.get(), wide.get()));
    Holder m(CFStringCreateMutableCopy(nullptr, 0, CFSTR("abc")));
    // The copy is made before the source changes and must keep "abc".
    Holder copy(CFStringCreateCopy(nullptr, str(m)));
    CFStringAppend(mut(m), CFSTR("d"));
    EXPECT_EQ(toUTF8(str(copy)), "abc");
    EXPECT_EQ(CFHash(copy.get()), CFHash(CFSTR("abc")));
    Holder sub(CFStringCreateWithSubstring(nullptr, CFSTR("abcdef"), CFRangeMake(2, 3)));
    EXPECT_EQ(toUTF8(str(sub)), "cde");
    // 2 + 5 = 7 is past the 3 units, so the result is null and not a shorter substring.
    EXPECT_EQ(CFStringCreateWithSubstring(nullptr, CFSTR("abc"), CFRangeMake(2, 5)), nullptr);
    UniChar buffer[3] = {};
    CFStringGetCharacters(CFSTR("xyz"), CFRangeMake(1, 2), buffer);
    EXPECT_EQ(buffer[0], 'y');
    EXPECT_EQ(buffer[1], 'z');
}

TEST(CFString, NumbersFromText) {
    struct Case {
        CFStringRef text;
        SInt32 integer;
        double real;
    };
    // Parsing skips leading spaces and stops at the first character that does not fit. The integer
    // form stops at the point, so "+3.75e2" gives 3 but 375 as a double. Integers out of range are
    // clamped to the nearest limit.
    const Case cases[] = {
        {CFSTR("42"), 42, 42.0},
        {CFSTR("  -17abc"), -17, -17.0},
        {CFSTR("+3.75e2"), 3, 375.0},
        {CFSTR("99999999999"), INT32_MAX, 99999999999.0},
        {CFSTR("-99999999999"), INT32_MIN, -99999999999.0},
        {CFSTR("abc"), 0, 0.0},
        {CFSTR(""), 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.text));
        EXPECT_EQ(CFStringGetIntValue(c.text), c.integer);
        EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(c.text), c.real);
    }
}

// A string kept as UTF-16 that holds only ASCII must equal and hash like the same text kept as bytes,
// or dictionaries would miss keys depending on how the key was made.
TEST(CFString, ASCIITextInUTF16StorageEqualsAndHashesLikeBytes) {
    static const UniChar units[] = {'c', 'o', 'm', 'p', 'l', 'e', 't', 'e', 'U', 'r', 'l'};
    // With no copy made, the text stays in the caller's UTF-16 units. The array is static, so it
    // outlives the string.
    Holder wide(CFStringCreateWithCharactersNoCopy(nullptr, units, 11, kCFAllocatorNull));
    ASSERT_TRUE(wide);
    CFStringRef narrow = CFSTR("completeUrl");
    EXPECT_TRUE(CFEqual(wide.get(), narrow));
    EXPECT_EQ(CFHash(wide.get()), CFHash(narrow));
    Holder dictionary(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks));
    auto mutableDictionary = static_cast<CFMutableDictionaryRef>(const_cast<void*>(dictionary.get()));
    CFDictionarySetValue(mutableDictionary, narrow, kCFBooleanTrue);
    // The key was stored as bytes and is looked up as UTF-16. The lookup needs equal hashes to
    // find the entry and then equality to accept it.
    EXPECT_EQ(CFDictionaryGetValue(mutableDictionary, wide.get()), kCFBooleanTrue);
}

TEST(CFString, BadArgumentsAreHarmless) {
    CFTypeRef notAString = kCFNull;
    // A valid object of another type. The cast compiles because generic references are untyped
    // pointers, so the string functions must check the type at run time.
    auto bogus = static_cast<CFStringRef>(notAString);
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
    EXPECT_EQ(CFStringGetLength(bogus), 0);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, nullptr, 5, kCFStringEncodingUTF8, false), nullptr);
    // An encoding number that is not known gives null, even for text that would convert in any
    // encoding above.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "x", 0x12345), nullptr);
    EXPECT_EQ(CFStringCreateCopy(nullptr, bogus), nullptr);
    EXPECT_EQ(CFStringCreateWithFormat(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CFStringCreateArrayBySeparatingStrings(nullptr, nullptr, CFSTR(",")), nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_FALSE(CFStringGetCString(nullptr, nullptr, 0, kCFStringEncodingUTF8));
    // At up to three bytes a unit, 2^62 units would overflow a 64-bit index, so the function
    // reports failure instead of a wrapped size.
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(CFIndex(1) << 62, kCFStringEncodingUTF8), kCFNotFound);
    EXPECT_EQ(CFStringFind(nullptr, CFSTR("a"), 0).location, kCFNotFound);
    EXPECT_EQ(CFStringGetIntValue(nullptr), 0);
    // These calls return nothing to check. The test passes if they come back without touching the
    // null string.
    CFStringAppend(nullptr, CFSTR("x"));
    CFStringUppercase(nullptr, nullptr);
    UniChar buffer[2] = {'q', 'q'};
    // 1 + 5 = 6 is past the 2 units. The whole call is dropped, so not even the valid second
    // character is written.
    CFStringGetCharacters(CFSTR("ab"), CFRangeMake(1, 5), buffer);
    EXPECT_EQ(buffer[0], 'q');
}

} // namespace
