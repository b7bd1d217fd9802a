// Failure reports: every call's fields reach an installed sink, and the default sink writes one line to
// the trace log.
#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <os/log_capture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the report calls in the order callers need: begin returns a report, Add calls append
// failures and data to it, and end hands it to the sink; no test touches a report after its end.
// The ReportSink fixture installs a sink that copies reports into a vector, so tests can check
// single fields. DefaultSink installs none and captures the log line that the built-in sink
// writes. Both set hooks that outlive a test unless TearDown clears them, and both guard their
// vector with a mutex because calls may come from several threads.
const UInt32 kCodeDIS = 0x44495320; // 'DIS '

class ReportSink : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds a pointer to this fixture, so it must not stay installed once the test
        // is over.
        QenErrReportingSetSink([this](const QenErrReport& report) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(report);
        });
    }
    // An empty sink removes the lambda and puts the default one back, which the DefaultSink tests
    // depend on in the same process.
    void TearDown() override { QenErrReportingSetSink(QenErrReportSink()); }

    // The one report that the test made.
    const QenErrReport& only() {
        // EXPECT, not ASSERT, because ASSERT returns without a value and this function must return
        // a reference.
        EXPECT_EQ(reports.size(), 1u);
        // An empty report is added so that front() is valid even after the failed count; later
        // checks then fail on values and do not crash.
        if (reports.empty()) reports.push_back(QenErrReport());
        return reports.front();
    }

    std::mutex mutex;
    std::vector<QenErrReport> reports;
};

// A string passed straight into a call lives until the end of that statement, so an Add call has
// to copy or retain what it needs before it returns.
ZCFObject<CFStringRef> cfString(const char* text) {
    return ZCFObject<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8), true);
}

TEST_F(ReportSink, OpeningFieldsAndLocation) {
    const QenErrLocation here = kQenErrLocationCaller;
    // Gives the line of the declaration just above, so the two lines must stay next to each other.
    const int line = __LINE__ - 1;
    QenErrReportRef report = QenErrReportingBeginFailureReport(2, 0x51737365, "", "Framework", here);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(reports.empty()); // nothing is submitted before the end
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    EXPECT_EQ(r.severity, 2);
    EXPECT_EQ(r.code, 0x51737365u);
    // The four bytes of the code from the highest down: 0x51, 0x73, 0x73, 0x65 are Q, s, s, e.
    EXPECT_EQ(r.codeText, "Qsse");
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.module, "Framework");
    EXPECT_NE(r.file.find("QenErrReporting_test.cpp"), std::string::npos);
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.function, "TestBody");
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(r.data.empty());
}

TEST_F(ReportSink, StringAndIntFailuresWithAndWithoutDomain) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(1, 0x4441444F, "", "Framework", kQenErrLocationCaller);
    QenErrReportingAddStringFailure(report, "SetCommit", cfString("QenSubmissionErrorDomain"), "failed");
    QenErrReportingAddIntFailure(report, "SetCommit", cfString("QenSubmissionErrorDomain"), -203);
    QenErrReportingAddStringFailure(report, "translate", nullptr, cfString("Invalid output flags"));
    QenErrReportingAddIntFailure(report, "sysctlbyname", kQenErrDomainPOSIX, ENOENT);
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    ASSERT_EQ(r.failures.size(), 4u);
    struct Expected {
        QenErrFailureItem::Kind kind;
        const char* where;
        const char* domain; // NULL: no domain
        const char* message;
        bool hasNumber;
        SInt64 number;
    };
    const Expected expected[] = {
        {QenErrFailureItem::kString, "SetCommit", "QenSubmissionErrorDomain", "failed", false, 0},
        {QenErrFailureItem::kInt, "SetCommit", "QenSubmissionErrorDomain", "", true, -203},
        {QenErrFailureItem::kString, "translate", nullptr, "Invalid output flags", false, 0},
        {QenErrFailureItem::kInt, "sysctlbyname", "POSIX", "", true, ENOENT},
    };
    for (size_t i = 0; i < 4; ++i) {
        const QenErrFailureItem& item = r.failures[i];
        EXPECT_EQ(item.kind, expected[i].kind) << i;
        EXPECT_EQ(item.where, expected[i].where) << i;
        EXPECT_EQ(item.hasDomain, expected[i].domain != nullptr) << i;
        // Without a domain the text is empty, so hasDomain is what tells a missing domain from an
        // empty one.
        EXPECT_EQ(item.domain, expected[i].domain != nullptr ? expected[i].domain : "") << i;
        EXPECT_EQ(item.message, expected[i].message) << i;
        // A string failure leaves number at 0; hasNumber tells that from a real code of 0.
        EXPECT_EQ(item.hasNumber, expected[i].hasNumber) << i;
        EXPECT_EQ(item.number, expected[i].number) << i;
    }
}

TEST_F(ReportSink, CFErrorFailure) {
    ZCFObject<CFErrorRef> error(CFErrorCreate(nullptr, cfString("NSCocoaErrorDomain"), 3840, nullptr), true);
    // The wording belongs to CoreFoundation and may vary, so the test asks the same error for its
    // description instead of fixing a text.
    ZCFObject<CFStringRef> description(CFErrorCopyDescription(error), true);
    char expectedDescription[256] = {};
    ASSERT_TRUE(CFStringGetCString(description, expectedDescription, sizeof expectedDescription,
                                   kCFStringEncodingUTF8));
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, kCodeDIS, "", "Framework", kQenErrLocationCaller);
    QenErrReportingAddCFErrorFailure(report, "CFPropertyListCreateFromStream", error);
    // A null error still adds a failure, with (null) as its message and no domain, so the failed
    // step stays in the report.
    QenErrReportingAddCFErrorFailure(report, "none", nullptr);
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    ASSERT_EQ(r.failures.size(), 2u);
    const QenErrFailureItem& item = r.failures[0];
    EXPECT_EQ(item.kind, QenErrFailureItem::kCFError);
    EXPECT_EQ(item.where, "CFPropertyListCreateFromStream");
    EXPECT_TRUE(item.hasDomain);
    EXPECT_EQ(item.domain, "NSCocoaErrorDomain");
    EXPECT_TRUE(item.hasNumber);
    EXPECT_EQ(item.number, 3840);
    EXPECT_EQ(item.message, expectedDescription);
    EXPECT_EQ(r.failures[1].message, "(null)");
    EXPECT_FALSE(r.failures[1].hasDomain);
}

TEST_F(ReportSink, ExceptionFailuresByKind) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, 0x48545450, "", "Framework", kQenErrLocationCaller);
    QenErrReportingAddCxxExceptionFailure(
        report, "a", QenException::RuntimeError("parse", cfString("com.qenvale.submissions"), 4));
    QenErrReportingAddCxxExceptionFailure(report, "b", QenException::LogicError("inTypeRef"));
    QenErrReportingAddCxxExceptionFailure(
        report, "c", QenException::StdErrException(std::error_code(EACCES, std::generic_category()), "open"));
    QenErrReportingAddCxxExceptionFailure(report, "d", std::make_exception_ptr(std::out_of_range("range")));
    // The first three calls pass exception objects, the last two an exception_ptr. An int is no
    // std::exception, so it has no message to read and is reported as unknown with an empty one.
    QenErrReportingAddCxxExceptionFailure(report, "e", std::make_exception_ptr(17));
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    ASSERT_EQ(r.failures.size(), 5u);
    struct Expected {
        const char* exception;
        const char* domain; // NULL: no domain
        bool hasNumber;
        SInt64 number;
    };
    const Expected expected[] = {
        {"QenException::RuntimeError", "com.qenvale.submissions", true, 4},
        {"QenException::LogicError", nullptr, false, 0},
        {"QenException::StdErrException", "generic", true, EACCES},
        {"std::out_of_range", nullptr, false, 0},
        {"unknown", nullptr, false, 0},
    };
    // The null entry skips the exact check for StdErrException; the test fixes only that its
    // message begins with open.
    const char* messages[] = {"parse", "inTypeRef", nullptr, "range", ""};
    for (size_t i = 0; i < 5; ++i) {
        const QenErrFailureItem& item = r.failures[i];
        EXPECT_EQ(item.kind, QenErrFailureItem::kCxxException) << i;
        EXPECT_EQ(item.exception, expected[i].exception) << i;
        EXPECT_EQ(item.hasDomain, expected[i].domain != nullptr) << i;
        // A std::string must not be compared with a null pointer, so the domain is checked only
        // where one is expected.
        if (expected[i].domain != nullptr) {
            EXPECT_EQ(item.domain, expected[i].domain) << i;
        }
        EXPECT_EQ(item.hasNumber, expected[i].hasNumber) << i;
        EXPECT_EQ(item.number, expected[i].number) << i;
        if (messages[i] != nullptr) {
            EXPECT_EQ(item.message, messages[i]) << i;
        }
    }
    EXPECT_EQ(r.failures[2].message.rfind("open", 0), 0u);
}

TEST_F(ReportSink, NamedDataOfEachKind) {
    const int twelve = 12;
    ZCFObject<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &twelve), true);
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, 0x55546966, "", "Framework", kQenErrLocationCaller);
    QenErrReportingAddStringErrorData(report, "Path", "/tmp/x");
    QenErrReportingAddStringErrorData(report, "sysctl", cfString("hw.cpufamily"));
    QenErrReportingAddIntErrorData(report, "count", -5);
    QenErrReportingAddCFTypeErrorData(report, "Key", cfString("Content-Type"));
    QenErrReportingAddCFTypeErrorData(report, "Invalid EndpointID String", number);
    QenErrReportingAddCFTypeErrorData(report, "Missing", nullptr);
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    ASSERT_EQ(r.data.size(), 6u);
    const QenErrDatum expected[] = {
        {QenErrDatum::kString, "Path", "/tmp/x"},
        {QenErrDatum::kString, "sysctl", "hw.cpufamily"},
        {QenErrDatum::kInt, "count", "-5"},
        {QenErrDatum::kCFType, "Key", "Content-Type"},
        {QenErrDatum::kCFType, "Invalid EndpointID String", ""},
        {QenErrDatum::kCFType, "Missing", "(null)"},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.data[i].kind, expected[i].kind) << i;
        EXPECT_EQ(r.data[i].name, expected[i].name) << i;
        // How a number is described is left to CoreFoundation, so entry 4 is kept out of the exact
        // comparison and only searched for 12.
        if (i != 4) {
            EXPECT_EQ(r.data[i].value, expected[i].value) << i;
        }
    }
    EXPECT_NE(r.data[4].value.find("12"), std::string::npos) << r.data[4].value;
}

TEST_F(ReportSink, OneCallExceptionReport) {
    // One call begins the report, adds the exception as its single failure and ends it, so the
    // caller has nothing to close.
    QenErrReportingReportCxxException(0, 0x53756245, "", "Framework", kQenErrLocationCaller,
                                      QenException::LogicError("inTypeRef"));
    try {
        throw 3.5;
    } catch (...) {
        // current_exception gives the exception only while a handler is running, so the call has
        // to stand inside the catch block.
        QenErrReportingReportCxxException(2, 0x53456E67, "", "Framework", kQenErrLocationCaller,
                                          std::current_exception());
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].codeText, "SubE");
    ASSERT_EQ(reports[0].failures.size(), 1u);
    EXPECT_EQ(reports[0].failures[0].exception, "QenException::LogicError");
    EXPECT_EQ(reports[0].failures[0].message, "inTypeRef");
    EXPECT_EQ(reports[1].severity, 2);
    EXPECT_EQ(reports[1].codeText, "SEng");
    ASSERT_EQ(reports[1].failures.size(), 1u);
    EXPECT_EQ(reports[1].failures[0].exception, "unknown");
}

TEST_F(ReportSink, NullArgumentsAreHarmless) {
    // Without a report the Add and End calls do nothing, and the sink is not called.
    QenErrReportingAddStringFailure(nullptr, "x", nullptr, "y");
    QenErrReportingAddIntErrorData(nullptr, "x", 1);
    QenErrReportingEndFailureReport(nullptr);
    EXPECT_TRUE(reports.empty());
    QenErrReportRef report = QenErrReportingBeginFailureReport(0, 0, nullptr, nullptr, QenErrLocation{});
    QenErrReportingAddStringFailure(report, nullptr, nullptr, nullptr);
    // The cast picks the CFString overload; a bare nullptr would fit the C string one equally well
    // and not compile.
    QenErrReportingAddStringErrorData(report, nullptr, static_cast<CFStringRef>(nullptr));
    QenErrReportingAddCxxExceptionFailure(report, nullptr, std::exception_ptr());
    QenErrReportingEndFailureReport(report);
    const QenErrReport& r = only();
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.file, "");
    // A code of 0 gives four NUL characters, not an empty text, so the expected string is built by
    // length.
    EXPECT_EQ(r.codeText, std::string(4, '\0'));
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].where, "");
    EXPECT_EQ(r.data.at(0).value, "(null)");
}

TEST_F(ReportSink, ConcurrentReportsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. Each thread builds
        // its own reports, so the threads meet only inside the report calls and the sink.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                QenErrReportRef report =
                    QenErrReportingBeginFailureReport(0, 0x54657374, "", "Framework", kQenErrLocationCaller);
                QenErrReportingAddIntFailure(report, "thread", nullptr, t);
                QenErrReportingEndFailureReport(report);
            }
        });
    }
    // All threads must be done before the vector is read, as the check below takes no lock. 8
    // threads with 50 reports each make 400.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(reports.size(), 400u);
}

// The default sink, read through the trace log's capture seam.
class DefaultSink : public ::testing::Test {
protected:
    void SetUp() override { _os_log_set_capture(&DefaultSink::record, this); }
    void TearDown() override { _os_log_set_capture(nullptr, nullptr); }

    // The capture hook takes a plain function and a context pointer, so this is static and gets
    // the fixture back from context.
    static void record(os_log_type_t type, const char* subsystem, const char* category, const char* message,
                       void* context) {
        auto* self = static_cast<DefaultSink*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The text is copied into strings, so a line stays valid after the logging call has
        // returned.
        self->lines.push_back({type, std::string(subsystem) + "/" + category, message});
    }

    struct Line {
        os_log_type_t type;
        std::string source;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Line> lines;
};

TEST_F(DefaultSink, WritesOneEscapedLineAtFaultLevel) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, kCodeDIS, "", "Framework", kQenErrLocationCaller);
    QenErrReportingAddIntFailure(report, "sysctlbyname", kQenErrDomainPOSIX, ENOENT);
    QenErrReportingAddStringFailure(report, "step", nullptr, "say \"hi\"\n\\ \x01");
    QenErrReportingAddStringErrorData(report, "sysctl", "hw.cpufamily");
    QenErrReportingEndFailureReport(report);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, OS_LOG_TYPE_FAULT);
    EXPECT_EQ(lines[0].source, "com.qenvale.QenBase/ErrReporting");
    const std::string& line = lines[0].text;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Failures and data are numbered separately, both from 1. Only fragments are searched for,
    // because the location between them varies with the build; the number 2 is ENOENT.
    const char* parts[] = {
        "failure-report severity=0 code=\"DIS \" text=\"\" module=\"Framework\" location=\"",
        "failure1.kind=int failure1.where=\"sysctlbyname\" failure1.domain=\"POSIX\" failure1.number=2",
        "failure2.kind=string failure2.where=\"step\" failure2.message=\"say \\\"hi\\\"\\n\\\\ \\x01\"",
        "data1.kind=string data1.name=\"sysctl\" data1.value=\"hw.cpufamily\"",
    };
    for (const char* part : parts)
        EXPECT_NE(line.find(part), std::string::npos) << part << "\nin: " << line;
}

} // namespace
