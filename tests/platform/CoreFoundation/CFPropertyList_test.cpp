// Property lists: round trips in both formats, interoperability with Python's plistlib (which reads
// what we write and writes what we read), the XML layout, streams, writer failures and deep copies.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qensub_test::Held;
using Object = Held<CFTypeRef>;

// The Create rule applies to this and the two helpers below: the caller owns the result and must
// put it in a Held or pass it to a builder, or it leaks.
CFStringRef str(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}
// The number copies the value during the call, so passing the address of the parameter is enough.
CFNumberRef sint(SInt64 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}
// Made as a Float64 so that a whole value such as 1.0 still counts as a real. The tests on
// uniquing and on the XML layout depend on integers and reals staying apart.
CFNumberRef real(double v) {
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

// Builds containers from owned children.
class ArrayBuilder {
public:
    // Takes over one reference from the caller, so a freshly created object can be passed inline.
    // Returning the builder lets calls be chained, even on a temporary.
    ArrayBuilder& add(CFTypeRef owned) {
        _items.emplace_back(owned);
        return *this;
    }
    // The caller owns the array. Its callbacks retain each child, so it outlives the builder,
    // which drops its own references when destroyed. A builder with nothing added gives an empty
    // array, since a count of 0 needs no values.
    CFArrayRef build() const {
        std::vector<const void*> values;
        for (const Object& item : _items)
            values.push_back(item.get());
        return CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
    }

private:
    std::vector<Object> _items;
};

// Keys are given as UTF-8 text, since a property list allows no keys but strings. The tests that
// need another kind of key build their dictionary by hand.
class DictionaryBuilder {
public:
    // Creates the key itself and takes over the caller's reference to the value. Both vectors grow
    // together, so index i is one entry in each.
    DictionaryBuilder& add(const char* key, CFTypeRef owned) {
        _keys.emplace_back(str(key));
        _values.emplace_back(owned);
        return *this;
    }
    // Works as ArrayBuilder::build does: the two local vectors lend bare pointers for the call,
    // and the dictionary retains keys and values for itself.
    CFDictionaryRef build() const {
        std::vector<const void*> keys, values;
        for (size_t i = 0; i < _keys.size(); ++i) {
            keys.push_back(_keys[i].get());
            values.push_back(_values[i].get());
        }
        return CFDictionaryCreate(nullptr, keys.data(), values.data(), CFIndex(keys.size()),
                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    }

private:
    std::vector<Object> _keys, _values;
};

// Shorthand for a flat list of integers; the caller owns it.
CFArrayRef intArray(std::initializer_list<SInt64> values) {
    ArrayBuilder b;
    for (SInt64 v : values)
        b.add(sint(v));
    return b.build();
}

// The value of plistlib_oracle.py's types_sample().
CFPropertyListRef makeTypesSample() {
    ArrayBuilder ints;
    // The values sit on both sides of each width the binary format can store: 255 and 256 part one
    // byte from two, 65535 and 65536 two from four, 4294967295 and 4294967296 four from eight. The
    // negative numbers and the two extremes test the sign.
    for (SInt64 v : {SInt64(0), SInt64(1), SInt64(255), SInt64(256), SInt64(65535), SInt64(65536),
                     SInt64(4294967295), SInt64(4294967296), SInt64(-1), SInt64(-255), INT64_MIN, INT64_MAX})
        ints.add(sint(v));
    // UINT64_MAX and 2^63 lie above INT64_MAX, so sint() cannot make them and the private unsigned
    // constructor is needed.
    ints.add(_CFNumberCreateWithUInt64(nullptr, UINT64_MAX));
    ints.add(_CFNumberCreateWithUInt64(nullptr, UInt64(1) << 63));
    ArrayBuilder reals;
    // 0.1 and 123456.789 have no exact binary form, and 1e300 and -1e-300 reach far into the
    // exponent range, so a writer that rounds its digits would fail the comparison.
    for (double v : {1.5, -2.25, 0.1, 1e300, -1e-300, 123456.789, 0.0})
        reals.add(real(v));
    ArrayBuilder dates;
    // Seconds from the start of 2001 in UTC. The negative one falls in July 1969, which is before
    // the Unix epoch as well, and 0.0 is the reference date itself.
    for (double t : {730902896.0, -992490140.0, 0.0})
        dates.add(CFDateCreate(nullptr, t));
    // One of each byte value, 256 in all: the length no longer fits one byte in the binary form,
    // and the base64 text spreads over several lines in XML.
    std::vector<UInt8> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(UInt8(i));
    // Builds [[], {"k": "v"}, [1, [2, [3]]]]: empty and filled containers side by side, at uneven
    // depth.
    CFArrayRef innermost = ArrayBuilder()
                               .add(ArrayBuilder().build())
                               .add(DictionaryBuilder().add("k", str("v")).build())
                               .add(ArrayBuilder()
                                        .add(sint(1))
                                        .add(ArrayBuilder().add(sint(2)).add(intArray({3})).build())
                                        .build())
                               .build();
    // Gives {"level1": [{"level2": innermost}]}, so dictionaries and arrays alternate. The
    // reference to innermost passes to the inner builder here and must not be released again.
    CFDictionaryRef nested =
        DictionaryBuilder()
            .add("level1", ArrayBuilder().add(DictionaryBuilder().add("level2", innermost).build()).build())
            .build();
    // The strings cover plain ASCII, characters of one UTF-16 unit, characters that need a
    // surrogate pair, and text that XML must escape. The shared booleans are retained first
    // because the builder releases what it was given.
    return DictionaryBuilder()
        .add("ascii", str("plain text"))
        .add("bmp", str("h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC"))
        .add("astral", str("emoji \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"))
        .add("escaped", str("<tag> & \"quotes\" 'apostrophes'\ttab\nline"))
        .add("empty string", str(""))
        .add("ints", ints.build())
        .add("reals", reals.build())
        .add("true", CFRetain(kCFBooleanTrue))
        .add("false", CFRetain(kCFBooleanFalse))
        .add("dates", dates.build())
        .add("data", CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())))
        .add("empty data", CFDataCreate(nullptr, nullptr, 0))
        .add("empty array", ArrayBuilder().build())
        .add("empty dict", DictionaryBuilder().build())
        .add("nested", nested)
        .build();
}

// The value of plistlib_oracle.py's large_sample().
CFPropertyListRef makeLargeSample() {
    // Owns the elements until the array has retained them; the second vector just lends the same
    // pointers in the layout CFArrayCreate expects.
    std::vector<Object> items;
    std::vector<const void*> values;
    // Even positions hold strings and odd ones integers: "s0", 1, "s2", 3 and so on. All differ,
    // so the binary form has 100001 objects with the array, too many for two-byte references.
    for (int i = 0; i < 100000; ++i) {
        // The two branches have unrelated pointer types, so one is cast to CFTypeRef and the other
        // converts to match. The temporary std::string lives to the end of the statement, by which
        // time its bytes have been copied.
        items.emplace_back(i % 2 ? static_cast<CFTypeRef>(sint(i)) : str(("s" + std::to_string(i)).c_str()));
        // The pointer is to the CF object and not to the vector's slot, so it stays good when
        // items reallocates.
        values.push_back(items.back().get());
    }
    return CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
}

// A name other than "types" gives the large sample. The same name goes to the Python script, so
// both sides must agree on what it means.
CFPropertyListRef makeSample(const std::string& name) {
    return name == "types" ? makeTypesSample() : makeLargeSample();
}

// Yields the start of a shell command; callers append "check" or "write" with its arguments after
// a space.
std::string oracle() {
    return "python3 " + qensub_test::sourceDir() + "/tests/platform/CoreFoundation/plistlib_oracle.py";
}

// Opened as binary so that no line ending is translated. A file that cannot be opened gives an
// empty string, which then shows up as a failed parse in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so the bytes are on file before a command
// started afterwards reads them.
void writeFile(const std::string& path, CFDataRef data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
}

// Uses the string's own length, so zero bytes inside a binary list are kept. The data holds a copy
// and the caller owns it.
CFDataRef dataOf(const std::string& bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

// Copies by length for the same reason, which lets tests search and compare binary output with
// std::string functions.
std::string bytesOf(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
}

// The data lives just for this call and the error is dropped, so tests that look at error codes
// call CoreFoundation directly. The caller owns the result, which is null when the bytes cannot be
// read.
CFPropertyListRef parse(const std::string& bytes, CFOptionFlags options = kCFPropertyListImmutable,
                        CFPropertyListFormat* format = nullptr) {
    Held<CFDataRef> data(dataOf(bytes));
    return CFPropertyListCreateWithData(nullptr, data.get(), options, format, nullptr);
}

// The two formats CoreFoundation can write. The OpenStep format is left out because writing it is
// refused, which WritersRefuseWhatIsNoPropertyList checks.
const CFPropertyListFormat kFormats[] = {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0};
// These words serve as failure messages, as the format argument of the Python script and as part
// of the test names, so a change here reaches all three.
const char* formatName(CFPropertyListFormat f) {
    return f == kCFPropertyListBinaryFormat_v1_0 ? "binary" : "xml";
}

// --- Interoperability with plistlib ---

struct Interop {
    // Used both as the format to write and as the one the reader must report for a file from
    // plistlib.
    CFPropertyListFormat format;
    // Passed to makeSample(), to the script's command line and into the test name, so it has to be
    // a plain word both sides know.
    const char* sample;
};

// Carries no state of its own; each test makes its own temporary folder, so the cases can run in
// any order.
class PlistlibInterop : public ::testing::TestWithParam<Interop> {};

// Our bytes go to a file, and the script compares what plistlib reads from it with its own copy of
// the sample. Exit status 0 means they agree.
TEST_P(PlistlibInterop, PlistlibReadsWhatWeWrite) {
    qensub_test::TemporaryFolder folder;
    Object sample(makeSample(GetParam().sample));
    // The function wants a plain CFErrorRef to fill in, so the error arrives in a raw variable and
    // a Held takes it over straight after the call. The same pair of steps recurs in the tests
    // below.
    CFErrorRef rawError = nullptr;
    Held<CFDataRef> data(CFPropertyListCreateData(nullptr, sample.get(), GetParam().format, 0, &rawError));
    Held<CFErrorRef> error(rawError);
    // There may be no error object even when the data is missing, so the message falls back to 0
    // instead of asking a null error for its code.
    ASSERT_TRUE(data) << (error ? CFErrorGetCode(error.get()) : 0);
    writeFile(folder.file("ours.plist"), data.get());
    std::string output;
    // The redirection merges the script's error output into the captured text, so a Python
    // traceback appears in the failure message.
    EXPECT_EQ(0, qensub_test::runCommand(oracle() + " check " + GetParam().sample + " " +
                                             folder.file("ours.plist") + " 2>&1",
                                         &output))
        << output;
}

// The opposite direction: the script writes the file, we parse it and compare with the sample
// built here. This also catches a mistake that our writer and reader share and that a round trip
// would hide.
TEST_P(PlistlibInterop, WeReadWhatPlistlibWrites) {
    qensub_test::TemporaryFolder folder;
    std::string path = folder.file("theirs.plist");
    ASSERT_EQ(0, qensub_test::runCommand(oracle() + " write " + formatName(GetParam().format) + " " +
                                         GetParam().sample + " " + path));
    // Starts at 0, which is none of the format constants, so the check below shows that the reader
    // did fill it in.
    CFPropertyListFormat format = 0;
    Object read(parse(readFile(path), kCFPropertyListImmutable, &format));
    // Must stop the test here, because CFEqual needs two real objects.
    ASSERT_TRUE(read);
    EXPECT_EQ(GetParam().format, format);
    Object expected(makeSample(GetParam().sample));
    EXPECT_TRUE(CFEqual(expected.get(), read.get()));
}

// GoogleTest wants unique names of letters, digits and underscores, so the generator joins the two
// words, as in "binary_types" or "xml_large".
INSTANTIATE_TEST_SUITE_P(Samples, PlistlibInterop,
                         ::testing::Values(Interop{kCFPropertyListBinaryFormat_v1_0, "types"},
                                           Interop{kCFPropertyListXMLFormat_v1_0, "types"},
                                           Interop{kCFPropertyListBinaryFormat_v1_0, "large"},
                                           Interop{kCFPropertyListXMLFormat_v1_0, "large"}),
                         [](const auto& param) {
                             return std::string(formatName(param.param.format)) + "_" + param.param.sample;
                         });

// --- Round trips ---

TEST(CFPropertyList, RoundTripsEveryTypeInBothFormatsAndMutabilities) {
    Object sample(makeTypesSample());
    for (CFPropertyListFormat format : kFormats) {
        Held<CFDataRef> data(CFPropertyListCreateData(nullptr, sample.get(), format, 0, nullptr));
        ASSERT_TRUE(data);
        // One set of bytes is read in all three ways. Mutability is no part of equality, so each
        // result must equal the immutable sample; whether it really is mutable is checked by
        // MutabilityOptionsOfReadersAndDeepCopy.
        for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                      kCFPropertyListMutableContainersAndLeaves}) {
            CFPropertyListFormat found = 0;
            Object read(CFPropertyListCreateWithData(nullptr, data.get(), options, &found, nullptr));
            ASSERT_TRUE(read) << formatName(format);
            EXPECT_EQ(format, found);
            EXPECT_TRUE(CFEqual(sample.get(), read.get())) << formatName(format) << " " << options;
        }
    }
}

// A property list needs no container at the top: a lone string, number, boolean, date or data
// object is a complete list.
TEST(CFPropertyList, TopLevelLeavesRoundTrip) {
    // Widened to double, 1.1f is about 1.100000024 and not 1.1. The XML text must therefore stand
    // for the widened value, since the short text "1.1" would read back as a different number.
    float f = 1.1f;
    Object leaves[] = {Object(str("top")),
                       Object(sint(-7)),
                       Object(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f)),
                       Object(CFRetain(kCFBooleanTrue)),
                       Object(CFDateCreate(nullptr, 12.0)),
                       Object(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("xyz"), 3))};
    for (const Object& leaf : leaves) {
        for (CFPropertyListFormat format : kFormats) {
            Held<CFDataRef> data(CFPropertyListCreateData(nullptr, leaf.get(), format, 0, nullptr));
            ASSERT_TRUE(data);
            Object read(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
            ASSERT_TRUE(read);
            EXPECT_TRUE(CFEqual(leaf.get(), read.get())) << formatName(format);
        }
    }
}

TEST(CFPropertyList, BinaryWriterUsesCompactEncodings) {
    // Equal strings and numbers are stored once; 1 and 1.0 stay distinct objects.
    Held<CFArrayRef> list(ArrayBuilder()
                              .add(str("same"))
                              .add(str("same"))
                              .add(sint(1))
                              .add(sint(1))
                              .add(real(1.0))
                              .add(str("\xC3\xA9"))
                              .build());
    Held<CFDataRef> data(
        CFPropertyListCreateData(nullptr, list.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(data);
    std::string bytes = bytesOf(data.get());
    // The least possible size is 40 bytes, an 8-byte header and a 32-byte trailer, so the substr
    // calls below stay in range.
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ("bplist00", bytes.substr(0, 8));
    // The trailer holds the offset size in byte 6, the reference size in byte 7 and the object
    // count as a big-endian number in bytes 8 to 15. The top object's index and the position of
    // the offset table follow.
    std::string trailer = bytes.substr(bytes.size() - 32);
    // The whole file is shorter than 256 bytes and has fewer than 256 objects, so one byte is
    // enough for an offset and for a reference.
    EXPECT_EQ(1, trailer[6]);                                                 // offset size
    EXPECT_EQ(1, trailer[7]);                                                 // reference size
    // Byte 15 is the lowest byte of the count. Six elements shrink to four distinct leaves, and
    // the array itself makes five.
    EXPECT_EQ(5, UInt8(trailer[15]));                                         // array, "same", 1, 1.0, "é"
    // In a marker byte the high half is the type and the low half the length: 0x54 is an ASCII
    // string of 4 characters.
    EXPECT_NE(std::string::npos, bytes.find("\x54same"));                     // ASCII string
    // 0x61 is a UTF-16 string of one unit, here 00 E9. The explicit length of 3 is needed because
    // the bytes contain a zero that would end a C string.
    EXPECT_NE(std::string::npos, bytes.find(std::string("\x61\x00\xE9", 3))); // UTF-16BE string
    Object read(parse(bytes));
    EXPECT_TRUE(CFEqual(list.get(), read.get()));
}

TEST(CFPropertyList, BinaryWriterStoresEqualEncodingsOnceWhateverTheirSource) {
    // Leaves are uniqued by their encoding: a string kept as UTF-16 that is ASCII is the same object as
    // its narrow twin; the same bytes as data, and numbers, dates and booleans of the same bits, are not.
    Held<CFMutableStringRef> wide(CFStringCreateMutable(nullptr, 0));
    // The accented letter does not fit ASCII and makes the string switch to UTF-16 storage. It
    // stands at index 6, after the six characters of "value ", so deleting one character there
    // leaves pure ASCII text in wide storage.
    CFStringAppend(wide.get(), CFSTR("value \u00E9"));
    CFStringDelete(wide.get(), CFRangeMake(6, 1)); // "value " stored as UTF-16
    _CFStringContents contents;
    // Confirms the setup: if the string had gone back to narrow storage, the case below would
    // compare two identical kinds of string and prove nothing.
    ASSERT_TRUE(_CFStringGetContents(wide.get(), &contents));
    ASSERT_NE(nullptr, contents.utf16);
    const UInt8 valueBytes[] = {'v', 'a', 'l', 'u', 'e', ' '};
    struct Case {
        const char* name;
        // The references pass to an ArrayBuilder in the loop below, so nothing here may be
        // released separately and each case can be used once.
        std::vector<CFTypeRef> leaves; // owned
        uint64_t objects;              // the array and its distinct leaves
    };
    std::vector<Case> cases;
    // The two narrow strings and the wide one share one object, the data is a second, and the
    // array makes 3.
    cases.push_back(
        {"strings and data",
         {str("value "), CFRetain(wide.get()), CFDataCreate(nullptr, valueBytes, 6), str("value ")},
         3});
    // The distinct leaves are 1, 1.0, true, -1, 255 and 256, which is six, plus the array: 7. The
    // integer 1, the real 1.0 and true must not be merged although they compare alike as numbers.
    cases.push_back(
        {"numbers and booleans",
         {sint(1), real(1.0), CFRetain(kCFBooleanTrue), sint(1), real(1.0), sint(-1), sint(255), sint(256)},
         7});
    // 0, 0.0, the date at 0 and false are four leaves whose values are all zero bits, so just
    // their type keeps them apart. With the array that makes 5.
    cases.push_back({"zero of every scalar",
                     {sint(0), real(0.0), CFDateCreate(nullptr, 0.0), CFRetain(kCFBooleanFalse), sint(0),
                      CFDateCreate(nullptr, 0.0)},
                     5});
    for (Case& c : cases) {
        ArrayBuilder builder;
        for (CFTypeRef leaf : c.leaves)
            builder.add(leaf);
        Held<CFArrayRef> list(builder.build());
        Held<CFDataRef> data(
            CFPropertyListCreateData(nullptr, list.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        ASSERT_TRUE(data) << c.name;
        const std::string bytes = bytesOf(data.get());
        uint64_t objects = 0;
        // Size minus 24 to size minus 17 are bytes 8 to 15 of the trailer. Each step shifts the
        // earlier bytes up by eight bits, so seven zero bytes followed by 07 give 7.
        for (size_t i = bytes.size() - 24; i < bytes.size() - 16; ++i)
            objects = objects << 8 | UInt8(bytes[i]);
        EXPECT_EQ(c.objects, objects) << c.name;
        Object read(parse(bytes));
        EXPECT_TRUE(CFEqual(list.get(), read.get())) << c.name;
    }
}

// The text is compared byte for byte, so a change of indentation, order or number format in the
// writer shows up here. "b" is added before "a" on purpose: the output must be sorted by key and
// not follow the order of adding.
TEST(CFPropertyList, XMLLayout) {
    std::vector<UInt8> bytes = {0, 1, 2};
    Held<CFDictionaryRef> dict(DictionaryBuilder()
                                   .add("b", ArrayBuilder().add(sint(-3)).add(real(0.5)).build())
                                   .add("a", str("x & <y>\r"))
                                   .add("c", CFDataCreate(nullptr, bytes.data(), 3))
                                   .add("d", CFDateCreate(nullptr, 730902896.0))
                                   .add("e", ArrayBuilder().build())
                                   .add("f", CFRetain(kCFBooleanFalse))
                                   .build());
    Held<CFDataRef> data(
        CFPropertyListCreateData(nullptr, dict.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(data);
    // The dictionary stands at the same indentation as the plist tag and each inner level adds one
    // tab, while base64 lines align with their data tag. The carriage return is written as &#13;
    // because an XML parser turns a raw one into a newline. The bytes 0, 1, 2 become AAEC, and the
    // empty array collapses to one tag.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>a</key>\n"
              "\t<string>x &amp; &lt;y&gt;&#13;</string>\n"
              "\t<key>b</key>\n"
              "\t<array>\n"
              "\t\t<integer>-3</integer>\n"
              "\t\t<real>0.5</real>\n"
              "\t</array>\n"
              "\t<key>c</key>\n"
              "\t<data>\n"
              "\tAAEC\n"
              "\t</data>\n"
              "\t<key>d</key>\n"
              "\t<date>2024-02-29T12:34:56Z</date>\n"
              "\t<key>e</key>\n"
              "\t<array/>\n"
              "\t<key>f</key>\n"
              "\t<false/>\n"
              "</dict>\n"
              "</plist>\n",
              bytesOf(data.get()));
    Object read(parse(bytesOf(data.get())));
    EXPECT_TRUE(CFEqual(dict.get(), read.get()));
}

TEST(CFPropertyList, XMLRealsAreShortestAndExact) {
    // Covers a fraction without an end in binary, the smallest and largest positive doubles,
    // negative zero and the three values that are not finite, for which XML needs words instead of
    // digits.
    for (double v : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -0.0, 100.0, double(NAN),
                     double(INFINITY), -double(INFINITY)}) {
        Held<CFNumberRef> number(real(v));
        Held<CFDataRef> data(
            CFPropertyListCreateData(nullptr, number.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
        ASSERT_TRUE(data);
        Held<CFNumberRef> read(static_cast<CFNumberRef>(parse(bytesOf(data.get()))));
        ASSERT_TRUE(read) << v;
        double back = 0;
        CFNumberGetValue(read.get(), kCFNumberFloat64Type, &back);
        // NaN is unequal to itself, so it needs its own check.
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            // Compares the sign separately because -0.0 == 0.0 holds, so the next check alone
            // would accept a lost minus sign.
            EXPECT_EQ(std::signbit(v), std::signbit(back));
            EXPECT_EQ(v, back);
        }
    }
    // Reading back exactly would also work with 17 digits, as 0.10000000000000001. This last part
    // asks for the shortest text that still gives the same double.
    Held<CFNumberRef> tenth(real(0.1));
    Held<CFDataRef> data(
        CFPropertyListCreateData(nullptr, tenth.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    EXPECT_NE(std::string::npos, bytesOf(data.get()).find("<real>0.1</real>"));
}

TEST(CFPropertyList, XMLReaderAcceptsTheUsualVariants) {
    struct Case {
        const char* xml;
        // A function and not an object, so the table owns nothing; the loop creates each expected
        // value when needed and holds it. Lambdas without captures convert to this type.
        CFPropertyListRef (*expected)();
    };
    // The cases cover hexadecimal with spaces around it, the lowest 64-bit integer, signed and
    // exponent reals, and text joined from pieces around a comment, a CDATA section and a
    // character reference. They also include a list without the plist tag and a repeated key,
    // where the last value wins: "1" and then "2" gives "2".
    const Case cases[] = {
        {"<plist><integer> 0x1F </integer></plist>", [] { return CFPropertyListRef(sint(31)); }},
        {"<plist><integer>-9223372036854775808</integer></plist>",
         [] { return CFPropertyListRef(sint(INT64_MIN)); }},
        {"<plist><real>+infinity</real></plist>", [] { return CFPropertyListRef(real(INFINITY)); }},
        {"<plist><real>-2.5e3</real></plist>", [] { return CFPropertyListRef(real(-2500)); }},
        {"<plist><string>a<!-- note -->b<![CDATA[<c>]]>&#x1F600;</string></plist>",
         [] { return CFPropertyListRef(str("ab<c>\xF0\x9F\x98\x80")); }},
        {"<plist><data> AA\n EC </data></plist>",
         [] {
             // AAEC decodes to 0, 1, 2 once the spaces and the newline inside it are skipped. The
             // length is given explicitly since the first byte is a zero.
             return CFPropertyListRef(
                 CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x00\x01\x02"), 3));
         }},
        {"<array><true/></array>",
         [] { return CFPropertyListRef(ArrayBuilder().add(CFRetain(kCFBooleanTrue)).build()); }},
        {"<plist><dict><key>k</key><string>1</string><key>k</key><string>2</string></dict></plist>",
         [] { return CFPropertyListRef(DictionaryBuilder().add("k", str("2")).build()); }},
    };
    for (const Case& c : cases) {
        Object read(parse(c.xml));
        Object expected(c.expected());
        ASSERT_TRUE(read) << c.xml;
        EXPECT_TRUE(CFEqual(expected.get(), read.get())) << c.xml;
    }
}

TEST(CFPropertyList, SharedObjectsAreReadOnceAndStayDistinctWhenMutable) {
    // plistlib stores one list referenced twice once; both references read back.
    Held<CFArrayRef> inner(intArray({1, 2}));
    // The same pointer twice, so the outer array has two references to one list and not two equal
    // lists.
    const void* twice[] = {inner.get(), inner.get()};
    Held<CFArrayRef> outer(CFArrayCreate(nullptr, twice, 2, &kCFTypeArrayCallBacks));
    Held<CFDataRef> data(
        CFPropertyListCreateData(nullptr, outer.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(data);
    Held<CFArrayRef> read(static_cast<CFArrayRef>(CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr)));
    ASSERT_TRUE(read);
    EXPECT_TRUE(CFEqual(outer.get(), read.get()));
    // Compares addresses: if both positions held the same mutable array, a change made through one
    // would show up in the other.
    EXPECT_NE(CFArrayGetValueAtIndex(read.get(), 0), CFArrayGetValueAtIndex(read.get(), 1));
}

TEST(CFPropertyList, BinaryWriterStoresEachSharedContainerOnceAmongMany) {
    // 300 distinct lists, each referenced twice, and 300 distinct strings: more containers and leaves
    // than the writer's tables first hold, so each of them grows while the list is written.
    std::vector<Held<CFArrayRef>> inners;
    // Borrowed pointers; inners holds the references and must live until the outer array has
    // retained them.
    std::vector<const void*> refs;
    for (int i = 0; i < 300; ++i) {
        inners.emplace_back(ArrayBuilder().add(str(("leaf " + std::to_string(i)).c_str())).build());
        refs.push_back(inners.back().get());
    }
    // The second round repeats the same 300 pointers in the same order, so each list is met again
    // well after it was first stored, and the outer list has 600 elements.
    for (int i = 0; i < 300; ++i)
        refs.push_back(inners[size_t(i)].get());
    Held<CFArrayRef> outer(CFArrayCreate(nullptr, refs.data(), CFIndex(refs.size()), &kCFTypeArrayCallBacks));
    Held<CFDataRef> data(
        CFPropertyListCreateData(nullptr, outer.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(data);
    const std::string bytes = bytesOf(data.get());
    ASSERT_GE(bytes.size(), 32u);
    const std::string trailer = bytes.substr(bytes.size() - 32);
    uint64_t objects = 0;
    // Reads the big-endian count as the loop over the whole file does above. The expected 601 is
    // 0x0259, so it takes two bytes: 2 * 256 + 89.
    for (int i = 8; i < 16; ++i)
        objects = objects << 8 | UInt8(trailer[size_t(i)]);
    EXPECT_EQ(1u + 300u + 300u, objects); // the outer list, the inner lists, their strings
    Object read(parse(bytes));
    EXPECT_TRUE(CFEqual(outer.get(), read.get()));
}
TEST(CFPropertyList, WritingsOnOneThreadLeaveNothingToTheNext) {
    // The writer keeps its tables and buffer between writings: a large writing, then one that fails
    // part way (a cycle met after many leaves), must leave no trace in the writing that follows.
    Object types(makeTypesSample());
    // This first result is the reference that the last writing is compared with.
    Held<CFDataRef> first(
        CFPropertyListCreateData(nullptr, types.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(first);
    Object large(makeSample("large"));
    Held<CFDataRef> largeData(
        CFPropertyListCreateData(nullptr, large.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(largeData);
    EXPECT_GT(CFDataGetLength(largeData.get()), 1 << 16); // beyond what the writer keeps
    Held<CFMutableArrayRef> cyclic(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The temporary Held keeps the new string alive until the append has retained it, then drops
    // the extra reference.
    for (int i = 0; i < 200; ++i)
        CFArrayAppendValue(cyclic.get(),
                           Held<CFStringRef>(str(("entry " + std::to_string(i)).c_str())).get());
    // Holding itself, the array is met again while it is still being written, and that happens
    // after 200 leaves have gone into the writer's tables.
    CFArrayAppendValue(cyclic.get(), cyclic.get());
    Held<CFDataRef> failed(
        CFPropertyListCreateData(nullptr, cyclic.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    EXPECT_FALSE(failed);
    // An array that retains itself would not be freed, so it is emptied as soon as the failing
    // call is done.
    CFArrayRemoveAllValues(cyclic.get());
    Held<CFDataRef> again(
        CFPropertyListCreateData(nullptr, types.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(again);
    // Byte equality is stricter than equal lists: a leftover table entry or byte could change
    // numbering or offsets and still leave something readable.
    EXPECT_EQ(bytesOf(first.get()), bytesOf(again.get()));
    Object read(parse(bytesOf(again.get())));
    EXPECT_TRUE(CFEqual(types.get(), read.get()));
    // Parsed after two further writings, so it also shows that they did not alter the data
    // returned earlier.
    Object largeRead(parse(bytesOf(largeData.get())));
    EXPECT_TRUE(CFEqual(large.get(), largeRead.get()));
}

TEST(CFPropertyList, NestingLimitHoldsInBothDirections) {
    for (CFPropertyListFormat format : kFormats) {
        // Tries the greatest allowed depth and one more. At the limit both writing and reading
        // must work; beyond it the writer has to refuse, so there are no bytes to read.
        for (CFIndex depth : {CFIndex(kCFPropertyListMaxDepth), CFIndex(kCFPropertyListMaxDepth + 1)}) {
            Object list(ArrayBuilder().build());
            // Starts from one empty array, which is depth 1, and wraps it depth - 1 times: for a
            // depth of 3 the loop runs twice and gives [[[]]]. release() hands the old list to the
            // builder before reset() stores the new one, so no level is freed or kept twice.
            for (CFIndex i = 1; i < depth; ++i)
                list.reset(ArrayBuilder().add(list.release()).build());
            CFErrorRef rawError = nullptr;
            Held<CFDataRef> data(CFPropertyListCreateData(nullptr, list.get(), format, 0, &rawError));
            Held<CFErrorRef> error(rawError);
            if (depth > kCFPropertyListMaxDepth) {
                EXPECT_FALSE(data);
                ASSERT_TRUE(error);
                EXPECT_EQ(kCFPropertyListWriteStreamError, CFErrorGetCode(error.get()));
                continue;
            }
            ASSERT_TRUE(data) << formatName(format);
            Object read(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
            ASSERT_TRUE(read) << formatName(format);
            EXPECT_TRUE(CFEqual(list.get(), read.get()));
        }
    }
}

// --- Writer failures ---

TEST(CFPropertyList, WritersRefuseWhatIsNoPropertyList) {
    // A dictionary may hold it in memory, but keys in a property list have to be strings.
    Held<CFNumberRef> numberKey(sint(1));
    const void* keys[] = {numberKey.get()};
    const void* values[] = {CFSTR("v")};
    Held<CFDictionaryRef> numberKeyed(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    Held<CFArrayRef> withNull(ArrayBuilder().add(kCFNull).build());
    Held<CFMutableArrayRef> cyclic(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(cyclic.get(), cyclic.get());
    struct Case {
        const char* name;
        // Borrowed: the Held variables around the table keep the objects alive while the loop
        // runs.
        CFTypeRef plist;
        // True where the value breaks a rule of the XML form alone; for these the binary writer
        // must succeed.
        bool xmlOnly;
    };
    // U+0007 is not allowed in XML 1.0, not even as a character reference, so escaping cannot
    // help.
    Held<CFStringRef> control(str("bell \x07"));
    // 1e12 seconds is more than 31000 years, which does not fit the four-digit year of the XML
    // date. The binary format stores the plain double.
    Held<CFDateRef> farFuture(CFDateCreate(nullptr, 1e12));
    Held<CFDateRef> notANumber(CFDateCreate(nullptr, double(NAN)));
    const Case cases[] = {{"number key", numberKeyed.get(), false},
                          {"null", withNull.get(), false},
                          {"cycle", cyclic.get(), false},
                          {"control character", control.get(), true},
                          {"year beyond 9999", farFuture.get(), true},
                          {"date that is not a number", notANumber.get(), false}};
    for (const Case& c : cases) {
        for (CFPropertyListFormat format : kFormats) {
            CFErrorRef rawError = nullptr;
            Held<CFDataRef> data(CFPropertyListCreateData(nullptr, c.plist, format, 0, &rawError));
            Held<CFErrorRef> error(rawError);
            if (c.xmlOnly && format == kCFPropertyListBinaryFormat_v1_0) {
                EXPECT_TRUE(data) << c.name;
                continue;
            }
            EXPECT_FALSE(data) << c.name << " " << formatName(format);
            ASSERT_TRUE(error) << c.name;
            // The domain is checked as well, because an error code has a meaning just within its
            // domain.
            EXPECT_TRUE(CFEqual(kCFErrorDomainCocoa, CFErrorGetDomain(error.get())));
            EXPECT_EQ(kCFPropertyListWriteStreamError, CFErrorGetCode(error.get()));
        }
    }
    // Breaks the cycle once the loop no longer needs it, so that the Held can free the array.
    CFArrayRemoveAllValues(cyclic.get());
    EXPECT_FALSE(CFPropertyListIsValid(numberKeyed.get(), kCFPropertyListXMLFormat_v1_0));
    EXPECT_FALSE(CFPropertyListIsValid(withNull.get(), kCFPropertyListBinaryFormat_v1_0));
    Object sample(makeTypesSample());
    EXPECT_TRUE(CFPropertyListIsValid(sample.get(), kCFPropertyListBinaryFormat_v1_0));
    // The sample is valid in the other formats, so the format itself is what gets refused. The
    // call below shows the same for a plain string.
    EXPECT_FALSE(CFPropertyListIsValid(sample.get(), kCFPropertyListOpenStepFormat));
    Held<CFDataRef> openStep(
        CFPropertyListCreateData(nullptr, CFSTR("x"), kCFPropertyListOpenStepFormat, 0, nullptr));
    EXPECT_FALSE(openStep);
}

// --- Streams and the older functions ---

TEST(CFPropertyList, StreamsCarryBothFormats) {
    Object sample(makeTypesSample());
    for (CFPropertyListFormat format : kFormats) {
        // This stream gathers what is written in memory; the bytes are fetched afterwards through
        // the data-written property.
        Held<CFWriteStreamRef> out(CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr));
        ASSERT_TRUE(CFWriteStreamOpen(out.get()));
        CFIndex written = CFPropertyListWrite(sample.get(), out.get(), format, 0, nullptr);
        EXPECT_GT(written, 0);
        Held<CFDataRef> data(
            static_cast<CFDataRef>(CFWriteStreamCopyProperty(out.get(), kCFStreamPropertyDataWritten)));
        CFWriteStreamClose(out.get());
        ASSERT_TRUE(data);
        // The returned count must match the bytes that reached the stream. It serves as the length
        // of the read streams below.
        EXPECT_EQ(written, CFDataGetLength(data.get()));

        // The stream reads straight from the data's memory, so data must outlive it; being
        // declared earlier, it is destroyed later. kCFAllocatorNull keeps the stream from freeing
        // bytes it does not own.
        Held<CFReadStreamRef> in(CFReadStreamCreateWithBytesNoCopy(nullptr, CFDataGetBytePtr(data.get()),
                                                                   written, kCFAllocatorNull));
        ASSERT_TRUE(CFReadStreamOpen(in.get()));
        CFPropertyListFormat found = 0;
        // A length of 0 means reading to the end of the stream.
        Object read(CFPropertyListCreateWithStream(nullptr, in.get(), 0, 0, &found, nullptr));
        CFReadStreamClose(in.get());
        ASSERT_TRUE(read);
        EXPECT_EQ(format, found);
        EXPECT_TRUE(CFEqual(sample.get(), read.get()));

        // A stream length shorter than the list cuts it: the truncated list is corrupt.
        Held<CFReadStreamRef> cut(CFReadStreamCreateWithBytesNoCopy(nullptr, CFDataGetBytePtr(data.get()),
                                                                    written, kCFAllocatorNull));
        ASSERT_TRUE(CFReadStreamOpen(cut.get()));
        CFErrorRef rawError = nullptr;
        // Half the bytes leave the binary form without its trailer and the XML form without its
        // closing tags. The stream itself works, so the error is the one for corrupt data and not
        // the one for streams.
        Object none(CFPropertyListCreateWithStream(nullptr, cut.get(), written / 2, 0, nullptr, &rawError));
        Held<CFErrorRef> error(rawError);
        EXPECT_FALSE(none);
        ASSERT_TRUE(error);
        EXPECT_EQ(kCFPropertyListReadCorruptError, CFErrorGetCode(error.get()));
    }
}

// File streams lend no bytes, so the reader collects them in steps: a list of many kilobytes read
// with no length given, with its exact length, and with a length past its end.
TEST(CFPropertyList, FileStreamsAreReadInSteps) {
    // Each entry has more than 40 characters, so 5000 of them make over 200000 bytes, far more
    // than a short read would bring in.
    Held<CFMutableArrayRef> big(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (int i = 0; i < 5000; ++i) {
        Held<CFStringRef> entry(CFStringCreateWithFormat(
            nullptr, nullptr, CFSTR("entry number %d of a list read from a file"), i));
        CFArrayAppendValue(big.get(), entry.get());
    }
    qensub_test::TemporaryFolder folder;
    for (CFPropertyListFormat format : kFormats) {
        const std::string path =
            folder.file(format == kCFPropertyListBinaryFormat_v1_0 ? "big.bplist" : "big.plist");
        Held<CFDataRef> data(CFPropertyListCreateData(nullptr, big.get(), format, 0, nullptr));
        ASSERT_TRUE(data);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is opened for reading.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())), CFDataGetLength(data.get()));
        // The last length asks for 4096 bytes more than the file has; reaching the end early must
        // count as a complete list and not as an error.
        for (CFIndex length : {CFIndex(0), CFDataGetLength(data.get()), CFDataGetLength(data.get()) + 4096}) {
            // Opened anew for each length, because the previous pass has used the stream up.
            Held<CFReadStreamRef> in(_CFReadStreamCreateWithFilePath(nullptr, path.c_str()));
            ASSERT_TRUE(CFReadStreamOpen(in.get()));
            Object read(CFPropertyListCreateWithStream(nullptr, in.get(), length, 0, nullptr, nullptr));
            CFReadStreamClose(in.get());
            // Tests for null first, so that a failed read is reported with its format and length
            // instead of passing null to CFEqual.
            EXPECT_TRUE(read && CFEqual(big.get(), read.get()))
                << "format " << format << ", length " << length;
        }
    }
}

// Neither stream is opened here. The reader must report a stream error, as opposed to the
// corrupt-data error it gives for a list cut short.
TEST(CFPropertyList, UnopenedStreamsReportStreamErrors) {
    Held<CFReadStreamRef> in(
        CFReadStreamCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>("x"), 1, kCFAllocatorNull));
    CFErrorRef rawError = nullptr;
    Object none(CFPropertyListCreateWithStream(nullptr, in.get(), 0, 0, nullptr, &rawError));
    Held<CFErrorRef> error(rawError);
    EXPECT_FALSE(none);
    ASSERT_TRUE(error);
    EXPECT_EQ(kCFPropertyListReadStreamError, CFErrorGetCode(error.get()));

    Held<CFWriteStreamRef> out(CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr));
    // The old object now belongs to the Held above. Clearing the variable makes sure that what is
    // found in it later comes from the write, and that one error does not end up with two owners.
    rawError = nullptr;
    // The function returns a byte count, and 0 stands for failure.
    EXPECT_EQ(0, CFPropertyListWrite(CFSTR("x"), out.get(), kCFPropertyListBinaryFormat_v1_0, 0, &rawError));
    Held<CFErrorRef> writeError(rawError);
    ASSERT_TRUE(writeError);
    EXPECT_EQ(kCFPropertyListWriteStreamError, CFErrorGetCode(writeError.get()));
}

// These functions report failures as a string and not as a CFError. The string is null after
// success, and after a failure the caller owns it.
TEST(CFPropertyList, OlderFunctionsReportDescriptions) {
    Object sample(makeTypesSample());
    Held<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, sample.get()));
    ASSERT_TRUE(xml);
    CFStringRef rawString = nullptr;
    Object read(CFPropertyListCreateFromXMLData(nullptr, xml.get(), kCFPropertyListImmutable, &rawString));
    EXPECT_TRUE(CFEqual(sample.get(), read.get()));
    EXPECT_EQ(nullptr, rawString);

    Held<CFDataRef> garbage(dataOf("not a property list"));
    Object none(
        CFPropertyListCreateFromXMLData(nullptr, garbage.get(), kCFPropertyListImmutable, &rawString));
    Held<CFStringRef> description(rawString);
    EXPECT_FALSE(none);
    ASSERT_TRUE(description);
    EXPECT_GT(CFStringGetLength(description.get()), 0);

    Held<CFWriteStreamRef> out(CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr));
    ASSERT_TRUE(CFWriteStreamOpen(out.get()));
    // Cleared because the description above owns the old string, and so that the check for null
    // after the write means something.
    rawString = nullptr;
    EXPECT_GT(
        CFPropertyListWriteToStream(sample.get(), out.get(), kCFPropertyListBinaryFormat_v1_0, &rawString),
        0);
    EXPECT_EQ(nullptr, rawString);
    Held<CFDataRef> data(
        static_cast<CFDataRef>(CFWriteStreamCopyProperty(out.get(), kCFStreamPropertyDataWritten)));
    Held<CFReadStreamRef> in(CFReadStreamCreateWithBytesNoCopy(
        nullptr, CFDataGetBytePtr(data.get()), CFDataGetLength(data.get()), kCFAllocatorNull));
    ASSERT_TRUE(CFReadStreamOpen(in.get()));
    CFPropertyListFormat format = 0;
    // Reads back what the older write function produced, and the format reported must be the
    // binary one that was asked for.
    Object fromStream(CFPropertyListCreateFromStream(nullptr, in.get(), 0, 0, &format, &rawString));
    EXPECT_TRUE(CFEqual(sample.get(), fromStream.get()));
    EXPECT_EQ(kCFPropertyListBinaryFormat_v1_0, format);
}

// --- Mutability of read lists and deep copies ---

// Whether containers and leaves came out mutable, checked all the way down.
void expectMutability(CFTypeRef cf, bool containers, bool leaves) {
    CFTypeID type = CFGetTypeID(cf);
    if (type == CFArrayGetTypeID()) {
        EXPECT_EQ(containers, _CFIsMutable(cf));
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(cf)); ++i)
            expectMutability(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(cf), i), containers, leaves);
    } else if (type == CFDictionaryGetTypeID()) {
        EXPECT_EQ(containers, _CFIsMutable(cf));
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(cf);
        // values is declared after keys in the same statement, so it can take its size from it.
        // CFDictionaryGetKeysAndValues fills both without retaining, and the dictionary keeps the
        // objects alive.
        std::vector<const void*> keys(size_t(CFDictionaryGetCount(dict))), values(keys.size());
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            // Keys must be immutable whatever the option, since a key that changed would no longer
            // sit where its hash code says.
            EXPECT_FALSE(_CFIsMutable(keys[i]));
            expectMutability(values[i], containers, leaves);
        }
    } else if (type == CFStringGetTypeID() || type == CFDataGetTypeID()) {
        EXPECT_EQ(leaves, _CFIsMutable(cf));
    }
}

TEST(CFPropertyList, MutabilityOptionsOfReadersAndDeepCopy) {
    Object sample(makeTypesSample());
    struct Case {
        CFOptionFlags option;
        bool containers, leaves;
    };
    // Each option with the outcome expected for containers and for strings and data. Mutable
    // leaves are offered together with mutable containers, so there is no case with leaves alone.
    const Case cases[] = {{kCFPropertyListImmutable, false, false},
                          {kCFPropertyListMutableContainers, true, false},
                          {kCFPropertyListMutableContainersAndLeaves, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Object copy(CFPropertyListCreateDeepCopy(nullptr, sample.get(), c.option));
        ASSERT_TRUE(copy);
        // Even the immutable copy must be a new object and not the original retained once more.
        EXPECT_NE(sample.get(), copy.get());
        EXPECT_TRUE(CFEqual(sample.get(), copy.get()));
        expectMutability(copy.get(), c.containers, c.leaves);
        // The two readers are held to the same table as the deep copy, so all three ways of making
        // a list agree on what an option means.
        for (CFPropertyListFormat format : kFormats) {
            Held<CFDataRef> data(CFPropertyListCreateData(nullptr, sample.get(), format, 0, nullptr));
            Object read(CFPropertyListCreateWithData(nullptr, data.get(), c.option, nullptr, nullptr));
            ASSERT_TRUE(read);
            expectMutability(read.get(), c.containers, c.leaves);
        }
    }
}

TEST(CFPropertyList, DeepCopiesOfDictionariesFindEveryKey) {
    // Copies keep the hash codes (and, without removed entries, the index) of dictionaries that hash as
    // CF types do, and hash afresh otherwise: either way every key is found, and a mutable copy takes
    // new keys and removals.
    struct Case {
        const char* name;
        // Null means keys are compared by address and not retained by the dictionary.
        const CFDictionaryKeyCallBacks* keyCallBacks;
        int removed; // entries removed before copying, leaving holes
    };
    const Case cases[] = {{"CF-type keys", &kCFTypeDictionaryKeyCallBacks, 0},
                          {"CF-type keys with holes", &kCFTypeDictionaryKeyCallBacks, 7},
                          {"copied string keys", &kCFCopyStringDictionaryKeyCallBacks, 0},
                          {"keys compared by address", nullptr, 3}};
    for (const Case& c : cases) {
        Held<CFMutableDictionaryRef> source(
            CFDictionaryCreateMutable(nullptr, 0, c.keyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // Keeps the keys alive: the dictionary without callbacks holds bare pointers to them. They
        // are also needed below for removals by address.
        std::vector<Held<CFStringRef>> keys;
        for (int i = 0; i < 40; ++i) {
            keys.emplace_back(str(("key " + std::to_string(i)).c_str()));
            Held<CFNumberRef> value(sint(i));
            CFDictionarySetValue(source.get(), keys.back().get(), value.get());
        }
        // Removes keys 0, 5, 10 and so on. Seven removals end at key 30 and three at key 10, so
        // the holes are spread over the table.
        for (int i = 0; i < c.removed; ++i)
            CFDictionaryRemoveValue(source.get(), keys[size_t(5 * i)].get());
        for (CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
            // The cast to the mutable type lets one variable serve both options; the immutable
            // copy is left unchanged because the loop moves on before the edits.
            Held<CFMutableDictionaryRef> copy(static_cast<CFMutableDictionaryRef>(
                const_cast<void*>(CFPropertyListCreateDeepCopy(nullptr, source.get(), option))));
            ASSERT_TRUE(copy) << c.name;
            EXPECT_EQ(40 - c.removed, CFDictionaryGetCount(copy.get())) << c.name;
            for (int i = 0; i < 40; ++i) {
                // Equal keys that are other objects than the source's.
                Held<CFStringRef> probe(str(("key " + std::to_string(i)).c_str()));
                // The probe is a new object with equal text, so the copy has to find keys by
                // content even where the source compares them by address.
                const void* found = CFDictionaryGetValue(copy.get(), probe.get());
                // Mirrors the removal loop. With 7 removed, i = 30 gives 30 / 5 = 6, which is
                // below 7, so the key is gone; i = 35 gives 7, so it is still there.
                bool removed = i % 5 == 0 && i / 5 < c.removed;
                if (removed) {
                    EXPECT_EQ(nullptr, found) << c.name << " " << i;
                    continue;
                }
                Held<CFNumberRef> expected(sint(i));
                EXPECT_TRUE(found != nullptr && CFEqual(expected.get(), found)) << c.name << " " << i;
            }
            if (option == kCFPropertyListImmutable) continue;
            Held<CFStringRef> extra(str("extra"));
            // Key 1 is not a multiple of 5 and so is present in each case. One entry is added and
            // one removed, which leaves the count as it was.
            CFDictionarySetValue(copy.get(), extra.get(), kCFBooleanTrue);
            CFDictionaryRemoveValue(copy.get(), keys[1].get());
            EXPECT_EQ(kCFBooleanTrue, CFDictionaryGetValue(copy.get(), extra.get())) << c.name;
            EXPECT_EQ(nullptr, CFDictionaryGetValue(copy.get(), keys[1].get())) << c.name;
            EXPECT_EQ(40 - c.removed, CFDictionaryGetCount(copy.get())) << c.name;
        }
        // A value that is no property list, met after many entries were copied, gives NULL.
        CFDictionarySetValue(source.get(), CFSTR("zzz null"), kCFNull);
        EXPECT_EQ(nullptr,
                  CFPropertyListCreateDeepCopy(nullptr, source.get(), kCFPropertyListMutableContainers))
            << c.name;
    }
}

TEST(CFPropertyList, DeepCopyIsIndependentOfTheOriginal) {
    Held<CFMutableArrayRef> inner(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(inner.get(), CFSTR("a"));
    Held<CFMutableDictionaryRef> outer(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(outer.get(), CFSTR("list"), inner.get());
    Held<CFMutableDictionaryRef> copy(static_cast<CFMutableDictionaryRef>(const_cast<void*>(
        CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListMutableContainers))));
    ASSERT_TRUE(copy);
    // Changes the original after copying. The copied list must still hold just "a", which shows
    // that the inner array was copied and not shared.
    CFArrayAppendValue(inner.get(), CFSTR("b"));
    // The getter returns a const pointer. The cast is valid because the copy was made with mutable
    // containers.
    auto copiedList =
        static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(copy.get(), CFSTR("list"))));
    EXPECT_EQ(1, CFArrayGetCount(copiedList));
    // Now the other way round: the original has "a" and "b", the copy "a" and "c". Both counts are
    // 2, so neither change reached the other list.
    CFArrayAppendValue(copiedList, CFSTR("c"));
    EXPECT_EQ(2, CFArrayGetCount(inner.get()));
    EXPECT_EQ(2, CFArrayGetCount(copiedList));

    // A cycle or an object that is no property list gives NULL.
    CFArrayAppendValue(inner.get(), inner.get());
    EXPECT_EQ(nullptr, CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListImmutable));
    // Empties the list first, which ends the cycle, so that the next failure can come from the
    // null object alone.
    CFArrayRemoveAllValues(inner.get());
    CFArrayAppendValue(inner.get(), kCFNull);
    EXPECT_EQ(nullptr, CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListImmutable));
    CFArrayRemoveAllValues(inner.get());
}

} // namespace
