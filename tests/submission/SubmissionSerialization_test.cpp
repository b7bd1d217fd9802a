// The serialized form, the binding string and the rebuilding constructor, with Python's plistlib as
// the outside reader and writer of the binary and XML forms.
#include "SubmissionTestKinds.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace submission_test;
using QenSubSDK::Submission;

namespace {

// Holds the least a serialized form needs, the three binding properties and some submission data,
// so a test can take one of them away and see the effect.
SubmissionPtr newSerializableSubmission() {
    SubmissionPtr s = newTestSubmission();
    setBindingProperties(*s, "Alpha", "Beta", "Gamma");
    s->setSubmissionDataValue(CFSTR("name"), cfString("value"));
    s->setSubmissionDataValue(CFSTR("count"), cfNumber(-42));
    return s;
}

// The cast is valid because passing true asks for the binary data; false would return a
// dictionary. An exception from copySerializedData passes through.
ZCFObject<CFDataRef> serializedData(Submission& s) {
    return ZCFObject<CFDataRef>(static_cast<CFDataRef>(s.copySerializedData(true)), true);
}

ZCFObject<CFDataRef> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cfData(bytes);
}

// The stream is closed by its destructor on return, so the file is complete before a script opens
// it.
void writeFile(const std::string& path, CFDataRef data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
}

// The message of the RuntimeError that rebuilding `serialized` throws, or "" when nothing is thrown.
std::string rebuildError(const void* serialized, CFIndex* code = nullptr) {
    // Only RuntimeError is turned into a message; any other exception leaves this function and
    // fails the test.
    try {
        SubmissionPtr s = adopt(new TestSubmission(serialized));
    } catch (const QenException::RuntimeError& e) {
        // The code is written only when something was thrown; otherwise the caller's value stays.
        if (code != nullptr) *code = e.code();
        return e.message();
    }
    return "";
}

} // namespace

TEST(SubmissionSerialization, NoSerializedFormWithoutDataOrBindingProperties) {
    // The null entry is the control: nothing is removed, and a serialized form must result. Each
    // of the other three takes one binding property away.
    const char* const missing[] = {nullptr, "controlid", "product", "component"};
    for (const char* key : missing) {
        SubmissionPtr s = newSerializableSubmission();
        // Setting null leaves the submission without that property.
        if (key != nullptr) s->setProperty(cfString(key), nullptr);
        ZCFObject<CFTypeRef> serialized(s->copySerializedData(false));
        EXPECT_EQ(serialized.get() != nullptr, key == nullptr) << (key ? key : "complete");
    }
    // The opposite gap: the binding is complete but no data value was ever set. Both forms must
    // then be null, not a form with an empty data dictionary.
    SubmissionPtr noData = newTestSubmission();
    setBindingProperties(*noData, "Alpha", "Beta", "Gamma");
    EXPECT_EQ(noData->copySerializedData(false), nullptr);
    EXPECT_EQ(noData->copySerializedData(true), nullptr);
}

TEST(SubmissionSerialization, BinaryFormHasExactlyTheThreeEntries) {
    SubmissionPtr s = newSerializableSubmission();
    ZCFObject<CFDataRef> data = serializedData(*s);
    // Guards the read of the first eight bytes below.
    ASSERT_GE(CFDataGetLength(data), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), 8), "bplist00");
    // The parser reports the format it recognised here; 0 is none of the format constants, so the
    // check below needs a real answer.
    CFPropertyListFormat format = 0;
    ZCFObject<CFDictionaryRef> top(static_cast<CFDictionaryRef>(CFPropertyListCreateWithData(
                                       kCFAllocatorDefault, data, 0, &format, nullptr)),
                                   true);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    // The exact count makes an additional entry fail, which the lookups below would not notice.
    EXPECT_EQ(CFDictionaryGetCount(top), 3);
    // The order in the binding is control ID, product, component.
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(top, CFSTR("Binding")))),
              "Alpha/Beta/Gamma");
    EXPECT_NE(CFDictionaryGetValue(top, CFSTR("SubmissionData")), nullptr);
    EXPECT_NE(CFDictionaryGetValue(top, CFSTR("Properties")), nullptr);
}

TEST(SubmissionSerialization, DictionaryFormSharesTheSubmissionsDictionaries) {
    SubmissionPtr s = newSerializableSubmission();
    ZCFObject<CFDictionaryRef> top(static_cast<CFDictionaryRef>(s->copySerializedData(false)), true);
    // Set after the dictionary was made and yet visible through it, which shows that the form
    // refers to the submission's own dictionary and not to a copy. Whoever keeps the dictionary
    // form sees later changes.
    s->setProperty(CFSTR("late"), cfString("later"));
    CFDictionaryRef properties = static_cast<CFDictionaryRef>(CFDictionaryGetValue(top, CFSTR("Properties")));
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(properties, CFSTR("late")))), "later");
}

TEST(SubmissionSerialization, BindingFromComponents) {
    // The C string and CFString overloads must agree on the text.
    ZCFObject<CFStringRef> fromC(Submission::copyBindingFromComponents("Alpha", "Beta", "Gamma"), true);
    ZCFObject<CFStringRef> fromCF(
        Submission::copyBindingFromComponents(CFSTR("Alpha"), CFSTR("Beta"), CFSTR("Gamma")), true);
    EXPECT_EQ(utf8(fromC), "Alpha/Beta/Gamma");
    EXPECT_EQ(utf8(fromCF), "Alpha/Beta/Gamma");
    // One null component makes the whole result null, not a binding with a gap.
    EXPECT_EQ(Submission::copyBindingFromComponents(static_cast<const char*>(nullptr), "Beta", "Gamma"),
              nullptr);
}

TEST(SubmissionSerialization, BindingIsTheThreeComponentsFormattedWithSlashes) {
    // The format "%@/%@/%@" is the oracle: strings of any text and length, and components that are no
    // strings (described), give its text.
    ZCFObject<CFNumberRef> number = cfNumber(7);
    // With "Alpha/" before it and "/Gamma" after it the binding has 6 + 300 + 6 = 312 characters.
    const std::string longText(300, 'x');
    struct Case {
        const char* name;
        // These pointers own nothing, so the wrappers declared around the table must live as long
        // as it does.
        CFTypeRef parts[3];
    };
    // The text has 6 characters but 7 UTF-16 units and 11 UTF-8 bytes, so code that mixes up these
    // lengths would give a different binding.
    ZCFObject<CFStringRef> nonASCII = cfString("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    ZCFObject<CFStringRef> longer = cfString(longText.c_str());
    ZCFObject<CFStringRef> empty = cfString("");
    const Case cases[] = {{"ASCII", {CFSTR("Alpha"), CFSTR("Beta"), CFSTR("Gamma")}},
                          {"not ASCII", {nonASCII.get(), CFSTR("Beta"), nonASCII.get()}},
                          {"empty parts", {empty.get(), empty.get(), empty.get()}},
                          {"longer than the joining buffer", {CFSTR("Alpha"), longer.get(), CFSTR("Gamma")}},
                          {"a number", {number.get(), CFSTR("Beta"), CFSTR("Gamma")}}};
    for (const Case& c : cases) {
        // For the number case the expected text is "7/Beta/Gamma", as %@ inserts the description
        // of an object that is no string.
        ZCFObject<CFStringRef> expected(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr,
                                                                 CFSTR("%@/%@/%@"), c.parts[0], c.parts[1],
                                                                 c.parts[2]),
                                        true);
        SubmissionPtr s = newSerializableSubmission();
        // Replaces the properties set by newSerializableSubmission with the raw values, which
        // setBindingProperties could not do since it takes C strings.
        s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, c.parts[0]);
        s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, c.parts[1]);
        s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, c.parts[2]);
        ZCFObject<CFDictionaryRef> top(static_cast<CFDictionaryRef>(s->copySerializedData(false)), true);
        EXPECT_TRUE(CFEqual(expected.get(), CFDictionaryGetValue(top, CFSTR("Binding")))) << c.name;
        // The overload below takes CFStrings only. Testing the first part is enough, because no
        // case has a non-string in another place.
        if (CFGetTypeID(c.parts[0]) != CFStringGetTypeID()) continue;
        ZCFObject<CFStringRef> fromCF(
            Submission::copyBindingFromComponents(static_cast<CFStringRef>(c.parts[0]),
                                                  static_cast<CFStringRef>(c.parts[1]),
                                                  static_cast<CFStringRef>(c.parts[2])),
            true);
        EXPECT_TRUE(CFEqual(expected.get(), fromCF.get())) << c.name;
    }
}

TEST(SubmissionSerialization, AnUnwritableSubmissionThrowsWhenAskedForData) {
    SubmissionPtr s = newSerializableSubmission();
    s->setSubmissionDataValue(CFSTR("null"), kCFNull); // no property-list type
    // The dictionary form is not written out as a property list, so the null value does not matter
    // to it.
    ZCFObject<CFTypeRef> dictionary(s->copySerializedData(false));
    EXPECT_TRUE(dictionary);
    // Stays empty if nothing is thrown, and the final comparison then fails.
    std::string message;
    try {
        ZCFObject<CFTypeRef> data(s->copySerializedData(true));
    } catch (const QenException::LogicError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "theSize <= 0");
}

TEST(SubmissionSerialization, RebuildingKeepsUUIDAndValuesInBothForms) {
    SubmissionPtr original = newSerializableSubmission();
    ZCFObject<CFDataRef> data = serializedData(*original);
    ZCFObject<CFDictionaryRef> dictionary(static_cast<CFDictionaryRef>(original->copySerializedData(false)),
                                          true);
    // Both forms go through the same constructor, which accepts data or a dictionary. It is called
    // directly, so no factory lookup takes part.
    for (const void* serialized :
         {static_cast<const void*>(data.get()), static_cast<const void*>(dictionary.get())}) {
        SubmissionPtr rebuilt = adopt(new TestSubmission(serialized));
        // Equality goes by uuid, so a rebuilt submission that was given a fresh one would fail
        // here.
        EXPECT_TRUE(*rebuilt == original.get());
        EXPECT_TRUE(CFEqual(rebuilt->getSubmissionDataValue(CFSTR("count")), cfNumber(-42)));
        // The rebuilt dictionaries are mutable and independent of the input.
        rebuilt->setProperty(CFSTR("added"), cfString("x"));
        rebuilt->addSubmissionDataValue(CFSTR("added"), cfString("y"));
        EXPECT_EQ(utf8(static_cast<CFStringRef>(rebuilt->getSubmissionDataValue(CFSTR("added")))), "y");
        // This matters most for the dictionary form: it shares the original's dictionaries, so
        // only a copy made while rebuilding keeps the new property out of the original.
        EXPECT_EQ(original->getProperty(CFSTR("added")), nullptr);
    }
}

// The binary form cannot hold a URL: "completeUrl" travels as its absolute text and comes back a URL.
TEST(SubmissionSerialization, CompleteURLTravelsAsTextInTheBinaryForm) {
    SubmissionPtr original = newSerializableSubmission();
    ZCFObject<CFURLRef> base(
        CFURLCreateWithString(kCFAllocatorDefault, CFSTR("https://collect.example.test/"), nullptr), true);
    // The URL is relative to a base, so its own string is just "dis/submit?x=1". Writing that
    // string would lose the host, hence the need for the absolute text.
    ZCFObject<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, CFSTR("dis/submit?x=1"), base), true);
    original->setProperty(QenSubSDK::kQenSubSDKSubmissionURLKey, url.get());
    ZCFObject<CFDataRef> data = serializedData(*original);
    ASSERT_TRUE(data.get());
    // Writing must convert a copy: the original still holds a URL afterwards, not text.
    EXPECT_EQ(CFGetTypeID(original->getProperty(QenSubSDK::kQenSubSDKSubmissionURLKey)), CFURLGetTypeID());

    SubmissionPtr rebuilt = adopt(new TestSubmission(data.get()));
    const void* value = rebuilt->getProperty(QenSubSDK::kQenSubSDKSubmissionURLKey);
    // The null test comes first in the same condition, so the type is only asked of an existing
    // value.
    ASSERT_TRUE(value != nullptr && CFGetTypeID(value) == CFURLGetTypeID());
    // The base and the relative part are now one string, since the text was made absolute before
    // it was written.
    EXPECT_EQ(utf8(CFURLGetString(static_cast<CFURLRef>(value))),
              "https://collect.example.test/dis/submit?x=1");
}

TEST(SubmissionSerialization, RebuildingRejectsBadInputWithoutBuilding) {
    // Holds only "SubmissionData", so the constructor finds one of the dictionaries it needs but
    // not the other.
    ZCFObject<CFMutableDictionaryRef> noProperties(
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks),
        true);
    ZCFObject<CFMutableDictionaryRef> inner(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                      &kCFTypeDictionaryKeyCallBacks,
                                                                      &kCFTypeDictionaryValueCallBacks),
                                            true);
    CFDictionarySetValue(noProperties, CFSTR("SubmissionData"), inner);
    // Works on a copy, so that adding "Properties" leaves noProperties without that entry.
    ZCFObject<CFMutableDictionaryRef> propertiesString(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, noProperties), true);
    CFDictionarySetValue(propertiesString, CFSTR("Properties"), CFSTR("not a dictionary"));
    // Begins with the binary format's header but has no valid body, so the failure comes from the
    // parser.
    ZCFObject<CFDataRef> garbage = cfData("bplist00 is not enough");
    // Parses well but is no dictionary, so it is expected to fail with "Nil values" and not with
    // "Parse error".
    ZCFObject<CFDataRef> arrayXML = cfData("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    ZCFObject<CFNumberRef> number = cfNumber(1);

    struct Case {
        const char* name;
        const void* input;
        const char* message;
    };
    // The message tells the stage that failed: no suffix for input that is neither data nor a
    // dictionary, "Parse error" for unreadable data, "Nil values" for a list without the two
    // dictionaries.
    const Case cases[] = {
        {"number", number.get(), "Invalid serialied data"},
        {"NULL", nullptr, "Invalid serialied data"},
        {"garbage data", garbage.get(), "Invalid serialied data: Parse error"},
        {"top-level array", arrayXML.get(), "Invalid serialied data: Nil values"},
        {"no Properties", noProperties.get(), "Invalid serialied data: Nil values"},
        {"Properties is a string", propertiesString.get(), "Invalid serialied data: Nil values"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rebuildError(c.input), c.message) << c.name;
    // Starts at 0, which differs from the expected code, so the check passes only if the exception
    // supplied it.
    CFIndex code = 0;
    rebuildError(garbage, &code);
    EXPECT_EQ(code, kCFPropertyListReadCorruptError); // the parser's own error
}

TEST(SubmissionSerialization, PlistlibReadsTheBinaryForm) {
    qensub_test::TemporaryFolder folder;
    SubmissionPtr s = newSerializableSubmission();
    // The temporary data object lives until the end of this statement, long enough for the write.
    writeFile(folder.file("s.bplist"), serializedData(*s));
    std::string output;
    // Naming the binary format explicitly makes plistlib read the file as binary without detecting
    // the format. The script sorts the keys, since their order in the file is not fixed.
    int status = qensub_test::runCommand(
        "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\"), "
        "fmt=plistlib.FMT_BINARY); "
        "print(sorted(d), d[\"Binding\"], d[\"SubmissionData\"][\"count\"], d[\"SubmissionData\"][\"name\"], "
        "sorted(d[\"Properties\"]))' " +
            folder.file("s.bplist"),
        &output);
    EXPECT_EQ(status, 0);
    // "uuid" is listed although the test never set it: a new submission brings its own.
    EXPECT_EQ(output, "['Binding', 'Properties', 'SubmissionData'] Alpha/Beta/Gamma -42 value "
                      "['component', 'controlid', 'product', 'uuid']\n");
}

TEST(SubmissionSerialization, RebuildsWhatPlistlibWrites) {
    qensub_test::TemporaryFolder folder;
    for (const char* format : {"FMT_BINARY", "FMT_XML"}) {
        // The script stands in double quotes on the shell's command line, so its Python strings
        // use single quotes. Each doubled backslash reaches Python as one, and Python itself then
        // decodes \x00, \xff and \U0001F600.
        std::string script = std::string("import plistlib,sys,datetime; plistlib.dump({'Binding': 'A/B/C', "
                                         "'Properties': {'uuid': 'U-1', 'controlid': 'A'}, "
                                         "'SubmissionData': {'when': datetime.datetime(2024,5,6,7,8,9), "
                                         "'blob': b'\\x00\\xff', 'n': 2**63-1, 'text': '\\U0001F600'}}, "
                                         "open(sys.argv[1],'wb'), fmt=plistlib.") +
                             format + ")";
        // Each format gets a file of its own, such as "s-FMT_XML", so one pass cannot read what
        // the other wrote.
        std::string path = folder.file(std::string("s-") + format);
        ASSERT_EQ(qensub_test::runCommand("python3 -c \"" + script + "\" " + path), 0) << format;
        SubmissionPtr rebuilt = adopt(new TestSubmission(readFile(path).get()));
        EXPECT_TRUE(*rebuilt == CFSTR("U-1")) << format;
        EXPECT_TRUE(CFEqual(rebuilt->getSubmissionDataValue(CFSTR("text")), cfString("\xF0\x9F\x98\x80")))
            << format;
        // The length 2 is given explicitly because the first byte is NUL, where a plain C string
        // would end.
        EXPECT_TRUE(
            CFEqual(rebuilt->getSubmissionDataValue(CFSTR("blob")), cfData(std::string("\x00\xff", 2))))
            << format;
        // 2**63-1 is the largest signed 64-bit value, so any detour through a double or a narrower
        // integer would change it.
        EXPECT_TRUE(CFEqual(rebuilt->getSubmissionDataValue(CFSTR("n")), cfNumber(INT64_MAX))) << format;
        const void* when = rebuilt->getSubmissionDataValue(CFSTR("when"));
        ASSERT_NE(when, nullptr);
        ASSERT_EQ(CFGetTypeID(when), CFDateGetTypeID());
        // CF dates count seconds from 1 January 2001, 00:00 UTC. To 6 May 2024 that is 8526 days
        // or 736646400 s, and 07:08:09 adds 25689 s, giving 736672089.
        EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(when)), 736672089.0) << format;
    }
}
