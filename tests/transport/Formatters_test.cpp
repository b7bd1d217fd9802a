// Formatters: the XML file formatter, the post-data body and the header formatter, seen through the
// request of a real HTTPTransmission.
#include "TransportTestSupport.h"

#include <QenSubmission/QenSubmission.h>

#include <QenBase/QenException.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace QenSubSDK;
using namespace transport_test;

namespace {

// An initialised transmission whose request a formatter fills.
struct Request {
    ZStSharedObject<HTTPTransmission> transmission{new HTTPTransmission, false};
    // Initializing creates the message that the accessors below read. No test here starts a send,
    // so nothing has to listen at this address.
    Request() { transmission->initializeWithOptions(options({"http://127.0.0.1:9/report"})); }
    std::string header(const char* name) {
        ZCFObject<CFStringRef> value(
            CFHTTPMessageCopyHeaderFieldValue(transmission->getHTTPMessage(), cf(name)));
        // The marker keeps a missing field apart from one that is present but empty.
        return value ? text(value) : "(none)";
    }
    CFIndex headerCount() {
        ZCFObject<CFDictionaryRef> fields(CFHTTPMessageCopyAllHeaderFields(transmission->getHTTPMessage()));
        return fields ? CFDictionaryGetCount(fields) : 0;
    }
    std::string body() {
        ZCFObject<CFDataRef> data(CFHTTPMessageCopyBody(transmission->getHTTPMessage()));
        // Again a marker, so that no body at all differs from a body without bytes.
        if (!data) return "(none)";
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<size_t>(CFDataGetLength(data)));
    }
};

// A transmission of another kind: formatters must leave it alone.
class OtherTransmission : public Transmission {
public:
    void initializeWithOptions(CFDictionaryRef) override {}
    bool beginSend(Submission*, CFRunLoopRef) override { return false; }
    bool cancelSend() override { return false; }
    int progress() override { return 0; }
    bool canBeCancelled() override { return false; }
};

// Runs the call and returns the text of its LogicError, so that a test can tell which check
// failed. Another exception type is not caught here and fails the test.
template <class F> std::string logicErrorOf(F&& call) {
    try {
        call();
    } catch (const QenException::LogicError& error) {
        return error.what();
    }
    return "(no exception)";
}

} // namespace

// The formatter gathers the lines itself, and the request gets its body only at finalize, which
// also adds the closing empty line. Doubles come out with six decimals, and the day of the month
// without a leading zero.
TEST(HTTPPostDataFormatter, WritesKeyValueLinesInOrderThenAnEmptyLine) {
    Request request;
    HTTPPostDataFormatter formatter;
    // Absolute time counts seconds from 1 January 2001 GMT, so 0 gives the date in the expected
    // body.
    const CFAbsoluteTime epoch = 0;
    ZCFObject<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, epoch));
    SInt32 small = 42;
    ZCFObject<CFNumberRef> integer(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &small));
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("k"), CFSTR("abc"), request.transmission));
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("n"), integer, request.transmission));
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("d"), number(1.5), request.transmission));
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("t"), date, request.transmission));
    formatter.finalize(request.transmission);
    EXPECT_EQ(request.body(), "k: abc\r\nn: 42\r\nd: 1.500000\r\nt: Mon, 1 Jan 2001 00:00:00 GMT\r\n\r\n");
}

TEST(HTTPPostDataFormatter, RefusesOtherValuesAndKeys) {
    Request request;
    HTTPPostDataFormatter formatter;
    const UInt8 bytes[] = {1, 2, 3};
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, 3));
    ZCFObject<CFArrayRef> array(CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks));
    // The table below takes plain pointers, so this number needs a named holder that lives until
    // the loop has ended; a temporary would be released too early.
    auto one = number(SInt64(1));
    const Value refused[] = {
        {CFSTR("b"), kCFBooleanTrue}, {CFSTR("data"), data.get()}, {CFSTR("list"), array.get()},
        {CFSTR("none"), nullptr},     {one.get(), CFSTR("x")},     {nullptr, CFSTR("x")},
    };
    // No transmission is needed for this step, since the formatter turns to one only in finalize.
    for (const Value& each : refused)
        EXPECT_FALSE(formatter.formatSubmissionValue(each.key, each.value, nullptr));
    formatter.finalize(request.transmission);
    // The refused pairs left not even part of a line behind; what remains is the closing empty
    // line.
    EXPECT_EQ(request.body(), "\r\n");
}

// A key or value holding a line break (or NUL) could add lines of its own to the body: refused, as
// the header formatter refuses such fields.
TEST(HTTPPostDataFormatter, RefusesWhatWouldForgeBodyLines) {
    Request request;
    HTTPPostDataFormatter formatter;
    // The length has to be given: built from the literal alone, the string would end before the
    // NUL.
    auto nulValue = cf(std::string("a\0b", 3));
    auto nulKey = cf(std::string("k\0", 2));
    const Value refused[] = {
        {CFSTR("k"), CFSTR("abc\r\nX-Forged: 1")},
        {CFSTR("k"), CFSTR("a\nb")},
        {CFSTR("k"), CFSTR("a\rb")},
        {CFSTR("k"), CFSTR("\r\n")},
        {CFSTR("k"), nulValue.get()},
        {CFSTR("k\r\nX-Forged"), CFSTR("1")},
        {CFSTR("k\n"), CFSTR("v")},
        {nulKey.get(), CFSTR("v")},
    };
    // One accepted line before the refused pairs and one after show that a refusal neither drops
    // earlier lines nor stops later ones.
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("first"), CFSTR("1"), request.transmission));
    for (const Value& each : refused) {
        EXPECT_FALSE(formatter.formatSubmissionValue(each.key, each.value, request.transmission))
            << text(static_cast<CFStringRef>(each.key)) << ": " << text(static_cast<CFStringRef>(each.value));
    }
    // A colon, a space and a tab inside a value are accepted, as they cannot start a new line.
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("last"), CFSTR("a: b\tc"), request.transmission));
    formatter.finalize(request.transmission);
    EXPECT_EQ(request.body(), "first: 1\r\nlast: a: b\tc\r\n\r\n");
}

TEST(HTTPPostDataFormatter, FinalizeOnlyTouchesAnHTTPTransmission) {
    HTTPPostDataFormatter formatter;
    ASSERT_TRUE(formatter.formatSubmissionValue(CFSTR("k"), CFSTR("v"), nullptr));
    OtherTransmission other;
    // These two calls must neither fail nor use up the gathered text: the later finalize with a
    // real transmission still writes the line for k.
    formatter.finalize(&other);
    formatter.finalize(nullptr);
    Request request;
    formatter.finalize(request.transmission);
    EXPECT_EQ(request.body(), "k: v\r\n\r\n");

    HTTPPostDataFormatter second;
    // This transmission was not initialized, so it has no message to take a body. The formatter
    // reports that refusal with the text of the failed expression.
    ZStSharedObject<HTTPTransmission> fresh(new HTTPTransmission, false);
    EXPECT_EQ(logicErrorOf([&] { second.finalize(fresh); }), "theTransmission->setHTTPBody( theData )");
}

TEST(HTTPPostDataFormatter, NonASCIIBodyFailsAtFinalize) {
    Request request;
    HTTPPostDataFormatter formatter;
    // The value is accepted when it is added. The error comes only when finalize turns the whole
    // text into the body, and the request is then left without one.
    EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("name"), cf("J\xC3\xBCrgen"), request.transmission));
    EXPECT_EQ(logicErrorOf([&] { formatter.finalize(request.transmission); }), "inTypeRef");
    EXPECT_EQ(request.body(), "(none)");
}

// Unlike the post-data formatter, this one writes into the request at once, so each field can be
// read back right after its call and finalize is not needed.
TEST(HTTPHeaderFormatter, RendersEachValueTypeAsOneField) {
    Request request;
    HTTPHeaderFormatter formatter;
    SInt32 three = 3;
    ZCFObject<CFNumberRef> integer(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &three));
    ZCFObject<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, 0));
    // Data is written as base64: the three bytes of "foo" become "Zm9v".
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>("foo"), 3));
    auto onePointFive = number(1.5);
    struct Case {
        const char* name;
        CFTypeRef value;
        const char* expected;
    } cases[] = {
        {"X-String", CFSTR("value"), "value"},
        {"X-Integer", integer.get(), "3"},
        {"X-Double", onePointFive.get(), "1.500000"},
        {"X-Date", date.get(), "Mon, 1 Jan 2001 00:00:00 GMT"},
        {"X-Data", data.get(), "Zm9v"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_TRUE(formatter.formatSubmissionValue(cf(each.name), each.value, request.transmission));
        EXPECT_EQ(request.header(each.name), each.expected);
    }
    // Five values gave five fields, so none of them added a further one.
    EXPECT_EQ(request.headerCount(), 5);
}

TEST(HTTPHeaderFormatter, RefusesWhatCannotBeAHeaderField) {
    Request request;
    HTTPHeaderFormatter formatter;
    auto seven = number(SInt64(7));
    auto nulName = cf(std::string("X-Nul\0", 6));
    auto nulValue = cf(std::string("a\0b", 3));
    // The rows cover a value of an unsupported type, a key that is no string, an empty name or
    // value, and line breaks or a NUL on either side.
    const Value refused[] = {
        {CFSTR("X-Bool"), kCFBooleanTrue},
        {seven.get(), CFSTR("non-string key")},
        {CFSTR(""), CFSTR("empty name")},
        {CFSTR("X-Empty"), CFSTR("")},
        {CFSTR("X-Forged"), CFSTR("a\r\nX-Injected: 1")},
        {CFSTR("X-Line"), CFSTR("a\nb")},
        {CFSTR("X-Bad\r\nName"), CFSTR("v")},
        {nulName.get(), CFSTR("v")},
        {CFSTR("X-NulValue"), nulValue.get()},
    };
    for (const Value& each : refused) {
        EXPECT_FALSE(formatter.formatSubmissionValue(each.key, each.value, request.transmission));
    }
    // Counting the fields also shows that no refused value was cut short and stored, and that
    // X-Injected did not become a field of its own.
    EXPECT_EQ(request.headerCount(), 0);
    // No transmission: refused before the key is looked at.
    EXPECT_FALSE(formatter.formatSubmissionValue(nullptr, CFSTR("v"), nullptr));
    OtherTransmission other;
    EXPECT_FALSE(formatter.formatSubmissionValue(CFSTR("X-A"), CFSTR("v"), &other));
    // Empty data has no base64 text: the holder's error passes out.
    ZCFObject<CFDataRef> empty(CFDataCreate(kCFAllocatorDefault, nullptr, 0));
    EXPECT_EQ(
        logicErrorOf([&] { formatter.formatSubmissionValue(CFSTR("X-Data"), empty, request.transmission); }),
        "inTypeRef");
}

TEST(XMLFormatter, WritesThePropertyListWithMode0664) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("report.plist");
    {
        XMLFormatter formatter(path.c_str());
        EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("name"), CFSTR("first"), nullptr));
        // The same key again replaces the earlier value, so the file holds "second" only.
        EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("name"), CFSTR("second"), nullptr));
        EXPECT_TRUE(formatter.formatSubmissionValue(CFSTR("count"), number(SInt64(42)), nullptr));
        // The target is the path given to the constructor, so finalize works without a
        // transmission.
        formatter.finalize(nullptr);
    }
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and set-ID bits. The comparison is
    // exact, so a mode narrowed by the umask would fail: 0664 under a umask of 022 would become
    // 0644.
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    std::string output;
    // Python's own parser reads the file, which checks the format independently of Core
    // Foundation. Sorting the items makes the output independent of dictionary order.
    ASSERT_EQ(
        qensub_test::runCommand("python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
                                "print(sorted(d.items()))' " +
                                    path,
                                &output),
        0);
    EXPECT_EQ(output, "[('count', 42), ('name', 'second')]\n");
}

TEST(XMLFormatter, FailedWriteRaisesTheLogicError) {
    // The error carries the failing call as text, so a change to that call's wording has to be
    // made here too.
    const std::string message = "::QenCFDictionaryWriteToURL( kCFAllocatorDefault, _dictionaryRef, _urlRef, "
                                "(S_IRUSR | S_IWUSR | S_IWGRP | S_IROTH | S_IRGRP))";
    // A missing folder is no error for the constructor; the path is first used for writing in
    // finalize.
    XMLFormatter missingFolder("/nonexistent-folder/report.plist");
    EXPECT_EQ(logicErrorOf([&] { missingFolder.finalize(nullptr); }), message);

    // Any key is stored; one that a property list cannot hold makes the write fail.
    qensub_test::TemporaryFolder folder;
    XMLFormatter numberKey(folder.file("report.plist").c_str());
    // Accepting the pair and failing later is the point: the formatter does not check keys, while
    // the property list format allows only strings as keys.
    EXPECT_TRUE(numberKey.formatSubmissionValue(number(SInt64(1)), CFSTR("one"), nullptr));
    EXPECT_EQ(logicErrorOf([&] { numberKey.finalize(nullptr); }), message);
}
