// Property lists against hostile input: truncated, corrupted and crafted binary and XML lists come
// back as NULL with a kCFErrorDomainCocoa error, never a crash, hang or read outside the buffer
// (the sanitizer build checks the last part).
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using qensub_test::Held;
using Object = Held<CFTypeRef>;

std::string bigEndian(uint64_t value, unsigned size) {
    std::string out(size, '\0');
    for (unsigned i = size; i-- > 0; value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// A binary property list assembled from encoded objects; trailer fields can be overridden.
struct BinaryList {
    std::vector<std::string> objects;
    unsigned offsetSize = 1;
    unsigned refSize = 1;
    uint64_t top = 0;
    std::optional<uint64_t> objectCount;
    std::optional<uint64_t> tableOffset;
    std::optional<uint64_t> firstOffset;
    std::string header = "bplist00";

    std::string build() const {
        std::string out = header;
        std::vector<uint64_t> offsets;
        for (const std::string& object : objects) {
            offsets.push_back(out.size());
            out += object;
        }
        if (firstOffset && !offsets.empty()) offsets[0] = *firstOffset;
        uint64_t table = out.size();
        for (uint64_t offset : offsets)
            out += bigEndian(offset, offsetSize);
        out += std::string(6, '\0');
        out.push_back(char(offsetSize));
        out.push_back(char(refSize));
        out += bigEndian(objectCount.value_or(objects.size()), 8);
        out += bigEndian(top, 8);
        out += bigEndian(tableOffset.value_or(table), 8);
        return out;
    }
};

BinaryList list(std::vector<std::string> objects) {
    BinaryList l;
    l.objects = std::move(objects);
    return l;
}

template <class F> BinaryList with(BinaryList l, F change) {
    change(l);
    return l;
}

struct Hostile {
    const char* name;
    std::string input;
    CFIndex code;
};

std::string nestedXML(int depth) {
    std::string xml = "<plist>";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

std::string deepBinary(uint32_t depth) {
    BinaryList l;
    l.offsetSize = 4;
    l.refSize = 4;
    for (uint32_t i = 0; i + 1 < depth; ++i)
        l.objects.push_back("\xA1" + bigEndian(i + 1, 4));
    l.objects.push_back("\xA0");
    return l.build();
}

const char kBillionLaughs[] = "<?xml version=\"1.0\"?>\n"
                              "<!DOCTYPE plist [\n"
                              " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
                              " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                              " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                              " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                              " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                              " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
                              " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
                              " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
                              "]>\n"
                              "<plist><string>&h;</string></plist>\n";

std::vector<Hostile> hostileInputs() {
    const CFIndex corrupt = kCFPropertyListReadCorruptError;
    BinaryList valid = list({bytes({0xA1, 1}), "\x51x"});
    return {
        // Binary: the trailer.
        {"empty", "", corrupt},
        {"header only", "bplist00", corrupt},
        {"unknown version", with(valid, [](BinaryList& l) { l.header = "bplist17"; }).build(),
         kCFPropertyListReadUnknownVersionError},
        {"offset size 0", with(valid, [](BinaryList& l) { l.offsetSize = 0; }).build(), corrupt},
        {"reference size 9", with(valid, [](BinaryList& l) { l.refSize = 9; }).build(), corrupt},
        {"object count overflowing the table size",
         with(valid, [](BinaryList& l) { l.objectCount = uint64_t(1) << 63; }).build(), corrupt},
        {"object count of all ones", with(valid, [](BinaryList& l) { l.objectCount = UINT64_MAX; }).build(),
         corrupt},
        {"object count 0", with(valid, [](BinaryList& l) { l.objectCount = 0; }).build(), corrupt},
        {"table offset of all ones", with(valid, [](BinaryList& l) { l.tableOffset = UINT64_MAX; }).build(),
         corrupt},
        {"table offset inside the header", with(valid, [](BinaryList& l) { l.tableOffset = 3; }).build(),
         corrupt},
        {"top object out of range", with(valid, [](BinaryList& l) { l.top = 2; }).build(), corrupt},
        {"object offset into the offset table",
         with(valid, [](BinaryList& l) { l.firstOffset = 12; }).build(), corrupt},
        {"object offset into the header", with(valid, [](BinaryList& l) { l.firstOffset = 2; }).build(),
         corrupt},
        // Binary: references.
        {"array containing itself", list({bytes({0xA1, 0})}).build(), corrupt},
        {"two arrays containing each other", list({bytes({0xA1, 1}), bytes({0xA1, 0})}).build(), corrupt},
        {"dictionary whose key is itself", list({bytes({0xD1, 0, 1}), "\x09"}).build(), corrupt},
        {"reference out of range", list({bytes({0xA1, 7})}).build(), corrupt},
        {"dictionary key that is no string", list({bytes({0xD1, 1, 1}), bytes({0x10, 5})}).build(), corrupt},
        // Binary: counts and lengths.
        {"data length of a gigabyte", list({bytes({0x4F, 0x12, 0x40, 0, 0, 0})}).build(), corrupt},
        {"string count of 2^62", list({"\x5F\x13" + bigEndian(uint64_t(1) << 62, 8)}).build(), corrupt},
        {"UTF-16 count beyond the data", list({bytes({0x6F, 0x10, 0x7F, 0, 0x41})}).build(), corrupt},
        {"array count of 2^63", list({"\xAF\x13" + bigEndian(uint64_t(1) << 63, 8)}).build(), corrupt},
        {"dictionary count whose double wraps", list({"\xDF\x13" + bigEndian(uint64_t(1) << 63, 8)}).build(),
         corrupt},
        {"array count beyond the data", list({bytes({0xA5, 1, 1}), "\x09"}).build(), corrupt},
        {"count with a bad integer marker", list({bytes({0x5F, 0x09})}).build(), corrupt},
        {"count with a 16-byte integer", list({"\x5F\x14" + bigEndian(1, 16)}).build(), corrupt},
        {"truncated count", list({bytes({0x5F, 0x13, 0})}).build(), corrupt},
        // Binary: leaves.
        {"lone high surrogate", list({bytes({0x61, 0xD8, 0x00})}).build(), corrupt},
        {"lone low surrogate", list({bytes({0x62, 0x00, 0x41, 0xDC, 0x00})}).build(), corrupt},
        {"high surrogate before a letter", list({bytes({0x62, 0xD8, 0x00, 0x00, 0x41})}).build(), corrupt},
        {"non-ASCII byte in an ASCII string", list({bytes({0x52, 0xC3, 0xA9})}).build(), corrupt},
        {"null object", list({bytes({0x00})}).build(), corrupt},
        {"fill byte", list({bytes({0x0F})}).build(), corrupt},
        {"UID", list({bytes({0x80, 0x01})}).build(), corrupt},
        {"set", list({bytes({0xC1, 0x00})}).build(), corrupt},
        {"unused marker", list({bytes({0x70})}).build(), corrupt},
        {"32-byte integer", list({"\x15" + std::string(32, '\1')}).build(), corrupt},
        {"truncated integer", list({bytes({0x13, 0, 0})}).build(), corrupt},
        {"16-byte integer out of range", list({"\x14" + bigEndian(1, 8) + bigEndian(0, 8)}).build(), corrupt},
        {"negative 16-byte integer below INT64_MIN",
         list({"\x14" + bigEndian(UINT64_MAX, 8) + bigEndian(5, 8)}).build(), corrupt},
        {"real of 2 bytes", list({bytes({0x21, 0, 0})}).build(), corrupt},
        {"truncated real", list({bytes({0x23, 0, 0})}).build(), corrupt},
        {"truncated date", list({bytes({0x33, 0, 0})}).build(), corrupt},
        {"date that is not a number", list({"\x33" + bigEndian(0x7FF8000000000000, 8)}).build(), corrupt},
        {"date of 4 bytes", list({bytes({0x32, 0, 0, 0, 0})}).build(), corrupt},
        {"nesting 100,000 deep", deepBinary(100000), corrupt},
        {"nesting one level too deep", deepBinary(kCFPropertyListMaxDepth + 1), corrupt},
        // XML.
        {"blank", "   \n", corrupt},
        {"text that is no XML", "{ a = b; }", corrupt},
        {"unclosed element", "<plist><array>", corrupt},
        {"empty plist", "<plist></plist>", corrupt},
        {"two top-level values", "<plist><true/><false/></plist>", corrupt},
        {"text beside the value", "<plist>junk<true/></plist>", corrupt},
        {"unknown element", "<plist><foo/></plist>", corrupt},
        {"key outside a dictionary", "<plist><key>a</key></plist>", corrupt},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", corrupt},
        {"value without key", "<plist><dict><string>a</string><string>b</string></dict></plist>", corrupt},
        {"element inside a key", "<plist><dict><key>a<b/></key><true/></dict></plist>", corrupt},
        {"element inside a string", "<plist><string>a<b/></string></plist>", corrupt},
        {"text inside an array", "<plist><array>text</array></plist>", corrupt},
        {"content in a boolean", "<plist><true>yes</true></plist>", corrupt},
        {"integer with letters", "<plist><integer>12a</integer></plist>", corrupt},
        {"empty integer", "<plist><integer></integer></plist>", corrupt},
        {"integer above UINT64_MAX", "<plist><integer>18446744073709551616</integer></plist>", corrupt},
        {"integer below INT64_MIN", "<plist><integer>-9223372036854775809</integer></plist>", corrupt},
        {"real with letters", "<plist><real>1.5x</real></plist>", corrupt},
        {"empty real", "<plist><real/></plist>", corrupt},
        {"date that does not exist", "<plist><date>2023-02-29T00:00:00Z</date></plist>", corrupt},
        {"date in words", "<plist><date>yesterday</date></plist>", corrupt},
        {"data with foreign characters", "<plist><data>@@@@</data></plist>", corrupt},
        {"data of one sextet", "<plist><data>A</data></plist>", corrupt},
        {"invalid UTF-8", "<plist><string>\xC3\x28</string></plist>", corrupt},
        {"surrogate character reference", "<plist><string>&#xD800;</string></plist>", corrupt},
        {"undefined entity", "<plist><string>&undefined;</string></plist>", corrupt},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
         "<plist><string>&xxe;</string></plist>",
         corrupt},
        {"external parameter entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
         "<plist><true/></plist>",
         corrupt},
        {"internal entity", "<!DOCTYPE plist [<!ENTITY e \"text\">]><plist><string>&e;</string></plist>",
         corrupt},
        {"unused entity declaration", "<!DOCTYPE plist [<!ENTITY e \"text\">]><plist><true/></plist>",
         corrupt},
        {"billion laughs", kBillionLaughs, corrupt},
        {"nesting 100,000 deep in XML", nestedXML(100000), corrupt},
        {"nesting one level too deep in XML", nestedXML(kCFPropertyListMaxDepth + 1), corrupt},
    };
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, IsRejectedWithAnError) {
    for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
        const std::string& input = GetParam().input;
        Held<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(input.data()), CFIndex(input.size())));
        CFErrorRef rawError = nullptr;
        Object result(CFPropertyListCreateWithData(nullptr, data.get(), options, nullptr, &rawError));
        Held<CFErrorRef> error(rawError);
        EXPECT_FALSE(result);
        ASSERT_TRUE(error);
        EXPECT_TRUE(CFEqual(kCFErrorDomainCocoa, CFErrorGetDomain(error.get())));
        EXPECT_EQ(GetParam().code, CFErrorGetCode(error.get()));
        Held<CFStringRef> description(CFErrorCopyDescription(error.get()));
        ASSERT_TRUE(description);
        EXPECT_GT(CFStringGetLength(description.get()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(hostileInputs()), [](const auto& param) {
    std::string name;
    for (char c : std::string(param.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

Object parseBytes(const std::string& input, CFOptionFlags options = kCFPropertyListImmutable) {
    Held<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(input.data()), CFIndex(input.size())));
    return Object(CFPropertyListCreateWithData(nullptr, data.get(), options, nullptr, nullptr));
}

// A list of every type, written by us, for the mutation tests.
std::string sampleList(CFPropertyListFormat format) {
    SInt64 big = INT64_MIN;
    double d = 2.5;
    Held<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    Held<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
    Held<CFNumberRef> n3(_CFNumberCreateWithUInt64(nullptr, UINT64_MAX));
    Held<CFDateRef> date(CFDateCreate(nullptr, 1000.0));
    Held<CFDataRef> blob(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("0123456789abcdefXYZ"), 19));
    Held<CFStringRef> utf16(
        CFStringCreateWithCString(nullptr, "\xE2\x82\xAC \xF0\x9F\x98\x80", kCFStringEncodingUTF8));
    const void* items[] = {
        n1.get(),   n2.get(),    n3.get(),       date.get(),
        blob.get(), utf16.get(), kCFBooleanTrue, CFSTR("a string longer than fifteen bytes")};
    Held<CFArrayRef> array(CFArrayCreate(nullptr, items, 8, &kCFTypeArrayCallBacks));
    const void* keys[] = {CFSTR("array"), CFSTR("k")};
    const void* values[] = {array.get(), CFSTR("v")};
    Held<CFDictionaryRef> dict(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
    Held<CFDataRef> data(CFPropertyListCreateData(nullptr, dict.get(), format, 0, nullptr));
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       size_t(CFDataGetLength(data.get())));
}

TEST(CFPropertyListHostile, UTF16StringsOfAnyTextReadAsThatText) {
    // Other writers may store any string as UTF-16: ASCII text read so is the same string (equal,
    // hashing alike) as one made from its UTF-8.
    const char* const texts[] = {"",
                                 "abc",
                                 "a longer text of ASCII only",
                                 "\xC3\xA9t\xC3\xA9",
                                 "smile \xF0\x9F\x98\x80",
                                 "\xE4\xB8\xAD\xE6\x96\x87 and ASCII after it"};
    for (const char* text : texts) {
        Held<CFStringRef> expected(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
        CFIndex units = CFStringGetLength(expected.get());
        std::string encoded(size_t(2 * units), '\0');
        CFStringGetBytes(expected.get(), CFRangeMake(0, units), kCFStringEncodingUTF16BE, 0, false,
                         reinterpret_cast<UInt8*>(&encoded[0]), CFIndex(encoded.size()), nullptr);
        std::string object = units < 15 ? bytes({0x60 | int(units)}) : bytes({0x6F, 0x10, int(units)});
        Object read(parseBytes(list({object + encoded}).build()));
        ASSERT_TRUE(read) << text;
        ASSERT_EQ(CFStringGetTypeID(), CFGetTypeID(read.get())) << text;
        EXPECT_TRUE(CFEqual(expected.get(), read.get())) << text;
        EXPECT_EQ(CFHash(expected.get()), CFHash(read.get())) << text;
        EXPECT_EQ(units, CFStringGetLength(static_cast<CFStringRef>(read.get()))) << text;
    }
}

TEST(CFPropertyListHostile, EveryTruncationOfABinaryListFails) {
    std::string full = sampleList(kCFPropertyListBinaryFormat_v1_0);
    ASSERT_TRUE(parseBytes(full));
    for (size_t length = 0; length < full.size(); ++length)
        EXPECT_FALSE(parseBytes(full.substr(0, length))) << length;
}

TEST(CFPropertyListHostile, EveryTruncationOfAnXMLListFails) {
    std::string full = sampleList(kCFPropertyListXMLFormat_v1_0);
    ASSERT_TRUE(parseBytes(full));
    // The closing "</plist>\n" is the last thing that makes the document complete.
    for (size_t length = 0; length + 9 < full.size(); ++length)
        EXPECT_FALSE(parseBytes(full.substr(0, length))) << length;
}

TEST(CFPropertyListHostile, CorruptedBytesNeverCrash) {
    for (CFPropertyListFormat format : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
        std::string full = sampleList(format);
        for (size_t i = 0; i < full.size(); ++i) {
            for (int value : {0x00, 0xFF, full[i] ^ 0x01, full[i] ^ 0x80, int('<'), 0x0F}) {
                std::string corrupted = full;
                corrupted[i] = char(value);
                for (CFOptionFlags options :
                     {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
                    Object result = parseBytes(corrupted, options);
                    EXPECT_TRUE(!result ||
                                CFPropertyListIsValid(result.get(), kCFPropertyListBinaryFormat_v1_0));
                }
            }
        }
    }
}

TEST(CFPropertyListHostile, SharedReferencesCannotExpandExponentially) {
    // 64 arrays, each holding the next one twice: 2^64 paths through 64 objects.
    BinaryList l;
    for (int i = 0; i < 63; ++i)
        l.objects.push_back(bytes({0xA2, i + 1, i + 1}));
    l.objects.push_back(bytes({0xA0}));
    std::string input = l.build();
    // Immutable lists share what the file shares.
    Object shared = parseBytes(input, kCFPropertyListImmutable);
    ASSERT_TRUE(shared);
    // Mutable containers are distinct objects, so building them all would never end: refused.
    Held<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(input.data()), CFIndex(input.size())));
    CFErrorRef rawError = nullptr;
    Object expanded(CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListMutableContainers,
                                                 nullptr, &rawError));
    Held<CFErrorRef> error(rawError);
    EXPECT_FALSE(expanded);
    ASSERT_TRUE(error);
    EXPECT_EQ(kCFPropertyListReadCorruptError, CFErrorGetCode(error.get()));
}

// An array of `count` references to object 1.
std::string sharedReferences(uint32_t count, const std::string& shared) {
    BinaryList l = list({"\xAF\x12" + bigEndian(count, 4) + std::string(count, '\1'), shared});
    l.offsetSize = 4;
    return l.build();
}

struct Expansion {
    const char* name;
    std::string input;
    CFOptionFlags options;
    bool accepted;
};

TEST(CFPropertyListHostile, MutableReadingsAreChargedForEveryObjectTheyBuild) {
    const std::string text = "\x5F\x10\x20" + std::string(32, 's');
    const Expansion cases[] = {
        // Immutable readings share what the file shares.
        {"100,000 references to an empty array", sharedReferences(100000, "\xA0"), kCFPropertyListImmutable,
         true},
        // Mutable containers are built for every reference: far beyond the size of the file.
        {"100,000 references to an empty array", sharedReferences(100000, "\xA0"),
         kCFPropertyListMutableContainers, false},
        {"100,000 references to an empty dictionary", sharedReferences(100000, "\xD0"),
         kCFPropertyListMutableContainers, false},
        {"2,000 references to an empty array", sharedReferences(2000, "\xA0"),
         kCFPropertyListMutableContainers, true},
        // Immutable leaves are shared by mutable containers; mutable leaves are not.
        {"100,000 references to a string", sharedReferences(100000, text), kCFPropertyListMutableContainers,
         true},
        {"100,000 references to a string", sharedReferences(100000, text),
         kCFPropertyListMutableContainersAndLeaves, false},
    };
    for (const Expansion& c : cases) {
        Held<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(c.input.data()), CFIndex(c.input.size())));
        CFErrorRef rawError = nullptr;
        Object result(CFPropertyListCreateWithData(nullptr, data.get(), c.options, nullptr, &rawError));
        Held<CFErrorRef> error(rawError);
        EXPECT_EQ(bool(result), c.accepted) << c.name << ", options " << c.options;
        if (!c.accepted) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(kCFPropertyListReadCorruptError, CFErrorGetCode(error.get())) << c.name;
        }
    }
}

} // namespace
