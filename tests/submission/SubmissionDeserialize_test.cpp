// Submission::deserialize over good and hostile input: the error domain and codes, what reaches the
// factory, and exceptions passing through.
#include "SubmissionTestKinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace submission_test;
using QenSubSDK::Submission;

namespace {

// A factory is registered as a plain function, so what it saw can only be kept in globals. A test
// that reads the counters must reset them first, because other tests run the same factory.
int gDictionaryArguments = 0;
int gOtherArguments = 0;

Submission* recordingFactory(const void* serialized) {
    // The conditional picks one of the two counters as an lvalue, so each call raises exactly one
    // of them.
    ++(CFGetTypeID(serialized) == CFDictionaryGetTypeID() ? gDictionaryArguments : gOtherArguments);
    return new TestSubmission(serialized);
}
// Stands for a registered factory that builds nothing; deserialize is expected to report this with
// code 1, as if no factory were found.
Submission* nullFactory(const void*) {
    return nullptr;
}
// Throws a LogicError, so that it can be told apart from the RuntimeError that the rebuilding
// constructor throws on bad input.
Submission* throwingFactory(const void*) {
    throw QenException::LogicError("thrown by the factory");
}

class SubmissionDeserialize : public ::testing::Test {
protected:
    // The service manager is one shared object, so each factory gets a binding of its own and is
    // registered once for the suite. The three names joined with slashes are the binding string
    // the inputs use.
    static void SetUpTestSuite() {
        QenSubSDK::ServicesManager& manager = QenSubSDK::ServicesManager::get();
        manager.createServiceBinding("Alpha", "Beta", "Gamma", QenSubSDK::ServiceBinding(&recordingFactory));
        manager.createServiceBinding("Null", "Factory", "Here", QenSubSDK::ServiceBinding(&nullFactory));
        manager.createServiceBinding("Throwing", "Factory", "Here",
                                     QenSubSDK::ServiceBinding(&throwingFactory));
    }
};

// A serialized form as a dictionary; a NULL binding or properties leaves the entry out.
ZCFObject<CFMutableDictionaryRef> serializedDictionary(CFTypeRef binding, CFTypeRef properties) {
    // A capacity of 0 sets no limit on the entries. The CFType callbacks make the dictionary
    // retain its keys and values, so entries stay alive after the local wrappers are gone.
    ZCFObject<CFMutableDictionaryRef> top(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                    &kCFTypeDictionaryKeyCallBacks,
                                                                    &kCFTypeDictionaryValueCallBacks),
                                          true);
    ZCFObject<CFMutableDictionaryRef> data(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                     &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks),
                                           true);
    CFDictionarySetValue(data, CFSTR("name"), CFSTR("value"));
    CFDictionarySetValue(top, CFSTR("SubmissionData"), data);
    if (binding != nullptr) CFDictionarySetValue(top, CFSTR("Binding"), binding);
    if (properties != nullptr) CFDictionarySetValue(top, CFSTR("Properties"), properties);
    return top;
}

// The uuid is what a submission is compared by, so the tests recognise the rebuilt object from it.
ZCFObject<CFMutableDictionaryRef> propertiesWithUUID(const char* uuid) {
    ZCFObject<CFMutableDictionaryRef> properties(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                           &kCFTypeDictionaryKeyCallBacks,
                                                                           &kCFTypeDictionaryValueCallBacks),
                                                 true);
    CFDictionarySetValue(properties, CFSTR("uuid"), cfString(uuid));
    return properties;
}

// Builds the string from bytes and a length, because a NUL inside the binding must survive;
// cfString would stop at it.
ZCFObject<CFTypeRef> withBinding(const std::string& binding) {
    ZCFObject<CFStringRef> text(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(binding.data()),
                                static_cast<CFIndex>(binding.size()), kCFStringEncodingUTF8, false),
        true);
    // release() hands the pointer to a wrapper of the general type, so dictionaries, data and
    // numbers can all be inputs of one case table.
    return ZCFObject<CFTypeRef>(serializedDictionary(text, propertiesWithUUID("U-1")).release());
}

ZCFObject<CFTypeRef> asPropertyList(CFTypeRef value, CFPropertyListFormat format) {
    return ZCFObject<CFTypeRef>(CFPropertyListCreateData(kCFAllocatorDefault, value, format, 0, nullptr),
                                true);
}

// The first half keeps the "bplist00" header but loses the trailer at the end, without which a
// binary list cannot be read.
ZCFObject<CFTypeRef> truncatedHalf(CFTypeRef value) {
    ZCFObject<CFTypeRef> whole = asPropertyList(value, kCFPropertyListBinaryFormat_v1_0);
    // This pointer is borrowed from the wrapper above, which has to live until the bytes are
    // copied.
    CFDataRef data = static_cast<CFDataRef>(whole.get());
    return ZCFObject<CFTypeRef>(
        CFDataCreate(kCFAllocatorDefault, CFDataGetBytePtr(data), CFDataGetLength(data) / 2));
}

ZCFObject<CFTypeRef> bytes(const std::string& text) {
    return ZCFObject<CFTypeRef>(cfData(text).release());
}

// Error0 and Error1 expect null with an error of that code; NullWithoutError expects null while
// the error pointer stays null; Throws expects the factory's exception to reach the caller.
enum class Outcome { Rebuilt, Error0, Error1, NullWithoutError, Throws };

// The input is a function, so each value is built only when the loop reaches its case.
struct Case {
    const char* name;
    std::function<ZCFObject<CFTypeRef>()> input;
    Outcome outcome;
};

} // namespace

TEST_F(SubmissionDeserialize, GoodAndHostileInput) {
    // Code 0 covers input that is no readable dictionary and a binding without exactly three
    // parts; code 1 covers a missing or non-string binding and a lookup that ends without a
    // submission. So "" (one part) gives 0, while "//" splits into three empty parts, passes the
    // count and gives 1 because no factory has that name.
    const Case cases[] = {
        {"dictionary", [] { return withBinding("Alpha/Beta/Gamma"); }, Outcome::Rebuilt},
        {"binary data",
         [] { return asPropertyList(withBinding("Alpha/Beta/Gamma"), kCFPropertyListBinaryFormat_v1_0); },
         Outcome::Rebuilt},
        {"XML data",
         [] { return asPropertyList(withBinding("Alpha/Beta/Gamma"), kCFPropertyListXMLFormat_v1_0); },
         Outcome::Rebuilt},
        {"NULL", [] { return ZCFObject<CFTypeRef>(); }, Outcome::Error0},
        {"number", [] { return ZCFObject<CFTypeRef>(cfNumber(3).release()); }, Outcome::Error0},
        {"empty data", [] { return bytes(""); }, Outcome::Error0},
        {"truncated binary", [] { return truncatedHalf(withBinding("Alpha/Beta/Gamma")); }, Outcome::Error0},
        {"XML with external entity",
         [] {
             // The binding text would have to come from outside the list through an entity. The
             // whole list is expected to be refused with code 0, before any binding is looked up.
             return bytes(
                 "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                 "<plist version=\"1.0\"><dict><key>Binding</key><string>&x;</string>"
                 "<key>Properties</key><dict/><key>SubmissionData</key><dict/></dict></plist>");
         },
         Outcome::Error0},
        {"top-level array",
         [] {
             // This is a well-formed property list, so parsing succeeds and only the type of its
             // top-level value is wrong.
             return bytes(
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>Alpha/Beta/Gamma</string>"
                 "</array></plist>");
         },
         Outcome::Error0},
        {"no Binding",
         [] {
             return ZCFObject<CFTypeRef>(serializedDictionary(nullptr, propertiesWithUUID("U")).release());
         },
         Outcome::Error1},
        {"Binding is a number",
         [] {
             // The entry exists but is no string, which counts the same as a missing one.
             return ZCFObject<CFTypeRef>(
                 serializedDictionary(cfNumber(1), propertiesWithUUID("U")).release());
         },
         Outcome::Error1},
        {"two parts", [] { return withBinding("Alpha/Beta"); }, Outcome::Error0},
        {"four parts", [] { return withBinding("Alpha/Beta/Gamma/Delta"); }, Outcome::Error0},
        {"empty binding", [] { return withBinding(""); }, Outcome::Error0},
        {"empty parts", [] { return withBinding("//"); }, Outcome::Error1},
        {"unregistered", [] { return withBinding("No/Such/Factory"); }, Outcome::Error1},
        {"many separators", [] { return withBinding(std::string(100000, '/')); }, Outcome::Error0},
        {"non-ASCII part", [] { return withBinding("Alph\xC3\xA4/Beta/Gamma"); }, Outcome::NullWithoutError},
        {"NUL inside a part", [] { return withBinding(std::string("Alpha\0x/Beta/Gamma", 18)); },
         Outcome::NullWithoutError},
        {"factory returns NULL", [] { return withBinding("Null/Factory/Here"); }, Outcome::Error1},
        {"factory throws", [] { return withBinding("Throwing/Factory/Here"); }, Outcome::Throws},
    };
    for (const Case& c : cases) {
        ZCFObject<CFTypeRef> input = c.input();
        // Starts at null for each case, so an error left by an earlier case cannot hide a missing
        // one or pass for a new one.
        CFErrorRef rawError = nullptr;
        // No result exists to adopt when the call throws, so this case is checked apart; the error
        // pointer must be untouched as well.
        if (c.outcome == Outcome::Throws) {
            EXPECT_THROW(Submission::deserialize(input, &rawError), QenException::LogicError) << c.name;
            EXPECT_EQ(rawError, nullptr) << c.name;
            continue;
        }
        SubmissionPtr result = adopt(Submission::deserialize(input, &rawError));
        ZCFObject<CFErrorRef> error(rawError);
        // One comparison covers both directions: a submission for Rebuilt and null for every other
        // outcome.
        EXPECT_EQ(result != nullptr, c.outcome == Outcome::Rebuilt) << c.name;
        if (c.outcome == Outcome::Rebuilt) {
            EXPECT_TRUE(*result == CFSTR("U-1")) << c.name;
            EXPECT_EQ(error.get(), nullptr) << c.name;
        } else if (c.outcome == Outcome::NullWithoutError) {
            EXPECT_EQ(error.get(), nullptr) << c.name;
        } else {
            // Stops the test here, since the next lines read the error's domain and code.
            ASSERT_NE(error.get(), nullptr) << c.name;
            EXPECT_EQ(utf8(CFErrorGetDomain(error)), "com.qenvale.submissions") << c.name;
            EXPECT_EQ(CFErrorGetCode(error), c.outcome == Outcome::Error0 ? 0 : 1) << c.name;
            EXPECT_EQ(Submission::deserialize(input, nullptr), nullptr) << c.name; // no error wanted
        }
    }
}

TEST_F(SubmissionDeserialize, FactoryGetsTheDictionaryAndItsExceptionsPassThrough) {
    // The case table also runs recordingFactory, so the counts must start from zero for the checks
    // to hold in any test order.
    gDictionaryArguments = gOtherArguments = 0;
    // The input is binary data on purpose: one dictionary argument and no other then shows that
    // deserialize parsed the data itself and did not pass the bytes on.
    ZCFObject<CFTypeRef> data =
        asPropertyList(withBinding("Alpha/Beta/Gamma"), kCFPropertyListBinaryFormat_v1_0);
    SubmissionPtr rebuilt = adopt(Submission::deserialize(data, nullptr));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(gDictionaryArguments, 1);
    EXPECT_EQ(gOtherArguments, 0);

    // The rebuilding constructor's own error reaches the caller unchanged.
    ZCFObject<CFMutableDictionaryRef> badProperties =
        serializedDictionary(CFSTR("Alpha/Beta/Gamma"), CFSTR("not a dictionary"));
    // EXPECT_THROW would hide the exception object, and its message, domain and code are all
    // checked here.
    try {
        // The binding is registered, so the call gets as far as the factory; the string in place
        // of the properties dictionary then makes the TestSubmission constructor throw.
        Submission::deserialize(badProperties, nullptr);
        // Reached only when the call returns normally.
        ADD_FAILURE() << "no exception";
    } catch (const QenException::RuntimeError& e) {
        EXPECT_STREQ(e.message(), "Invalid serialied data: Nil values");
        EXPECT_EQ(utf8(e.domain()), "com.qenvale.submissions");
        EXPECT_EQ(e.code(), 0);
    }
}
