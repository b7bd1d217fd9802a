// HTTPTransmission: options, header fields and state without a peer; then the whole send against real
// peers on loopback (the recording server, nginx with and without TLS, tinyproxy) and, for unreachable
// hosts, inside a private network namespace.
#include "FailingAllocations.h"
#include "TransportTestSupport.h"

#include <QenSubmission/QenSubmission.h>

#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <Servers.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace QenSubSDK;
using namespace transport_test;
using qensub_test::RecordingServer;
using qensub_test::ServerAnswer;

namespace {

// Returns the text of a LogicError, so that a test can tell which check raised it. Another
// exception type passes through and fails the test.
template <class F> std::string logicErrorOf(F&& call) {
    try {
        call();
    } catch (const QenException::LogicError& error) {
        return error.what();
    }
    return "(no exception)";
}

// The transmission must have been initialized, because before that there is no message to ask for
// a URL.
std::string requestURL(HTTPTransmission& transmission) {
    ZCFObject<CFURLRef> requestURL(CFHTTPMessageCopyRequestURL(transmission.getHTTPMessage()));
    return text(CFURLGetString(requestURL));
}

// Needs an initialized transmission too. A missing field gives "(none)", which no test here uses
// as a field value.
std::string header(HTTPTransmission& transmission, const char* name) {
    ZCFObject<CFStringRef> value(CFHTTPMessageCopyHeaderFieldValue(transmission.getHTTPMessage(), cf(name)));
    return value ? text(value) : "(none)";
}

// Resident memory of this process, from the kernel's status text. For "VmRSS:    5120 kB" the text
// after the six characters of the label goes to atol, which skips the blanks and stops at the
// unit, giving 5120. Without such a line the result is 0.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Restores an environment variable at scope end.
class ScopedEnvironment {
public:
    // A null value removes the variable for the scope instead of setting it.
    ScopedEnvironment(const char* name, const char* value) : _name(name) {
        const char* old = std::getenv(name);
        // Kept apart from the text, because a variable set to an empty string must come back as
        // empty and not as unset.
        _had = old != nullptr;
        // The text is copied, since the pointer from getenv may no longer be valid once the
        // environment is changed.
        if (_had) _old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (_had) {
            setenv(_name.c_str(), _old.c_str(), 1);
        } else {
            unsetenv(_name.c_str());
        }
    }

private:
    std::string _name, _old;
    bool _had;
};

} // namespace

TEST(HTTPTransmissionOptions, RequestFromOptions) {
    HTTPTransmission transmission;
    ZCFObject<CFMutableDictionaryRef> plain(options({"http://127.0.0.1:9/a?x=1"}));
    // options() fills in a method, so the key is taken out to see the default, which is GET.
    CFDictionaryRemoveValue(plain, kQenHTTPTransmissionOptionsMethodKey);
    transmission.initializeWithOptions(plain);
    ZCFObject<CFStringRef> method(CFHTTPMessageCopyRequestMethod(transmission.getHTTPMessage()));
    ZCFObject<CFStringRef> version(CFHTTPMessageCopyVersion(transmission.getHTTPMessage()));
    EXPECT_EQ(text(method), "GET");
    EXPECT_EQ(text(version), "HTTP/1.0");
    EXPECT_EQ(requestURL(transmission), "http://127.0.0.1:9/a?x=1");

    ZCFObject<CFMutableDictionaryRef> list(options({"http://one/", "http://two/", "http://three/"}));
    CFDictionarySetValue(list, kQenHTTPTransmissionOptionsURLIndexKey, number(SInt64(7)));
    transmission.initializeWithOptions(list);
    EXPECT_EQ(requestURL(transmission), "http://three/");
    CFDictionarySetValue(list, kQenHTTPTransmissionOptionsURLIndexKey, number(SInt64(1)));
    // The same transmission is initialized again and again here; each time the new request
    // replaces the one before.
    transmission.initializeWithOptions(list);
    EXPECT_EQ(requestURL(transmission), "http://two/");
}

TEST(HTTPTransmissionOptions, BadOptionsThrow) {
    HTTPTransmission transmission;
    ZCFObject<CFMutableDictionaryRef> noURL(options({"http://one/"}));
    // A dictionary without the URL key and no dictionary at all end in the same error.
    CFDictionaryRemoveValue(noURL, kQenSubSDKSubmissionURLKey);
    EXPECT_EQ(logicErrorOf([&] { transmission.initializeWithOptions(noURL); }),
              "kQenSubSDKSubmissionURLKey is invalid");
    EXPECT_EQ(logicErrorOf([&] { transmission.initializeWithOptions(nullptr); }),
              "kQenSubSDKSubmissionURLKey is invalid");

    ZCFObject<CFMutableDictionaryRef> badIndex(options({"http://one/", "http://two/"}));
    // The index is a string here, although its text is a digit. It is not converted, and the error
    // carries the text of the number call that failed.
    CFDictionarySetValue(badIndex, kQenHTTPTransmissionOptionsURLIndexKey, CFSTR("1"));
    EXPECT_EQ(logicErrorOf([&] { transmission.initializeWithOptions(badIndex); }),
              "::CFNumberGetValue (theIndexRef, kCFNumberCFIndexType, &_currentServerIndex)");
    // The failed initializations left no request behind, which is why beginSend below still asks
    // for initializeWithOptions.
    EXPECT_EQ(transmission.getHTTPMessage(), nullptr);

    ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
    EXPECT_EQ(logicErrorOf([&] { transmission.beginSend(submission, CFRunLoopGetCurrent()); }),
              "Must call initializeWithOptions");
    transmission.initializeWithOptions(options({"http://127.0.0.1:9/"}));
    // The transmission is ready now, so the error comes from the missing submission alone.
    EXPECT_EQ(logicErrorOf([&] { transmission.beginSend(nullptr, CFRunLoopGetCurrent()); }),
              "Invalid parameters");
}

TEST(HTTPTransmissionOptions, HeadersDictionary) {
    HTTPTransmission transmission;
    ZCFObject<CFMutableDictionaryRef> headers(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Of these four entries only the one with a string as both name and value becomes a field. The
    // others are passed over without an error, so the count below is 1.
    CFDictionarySetValue(headers, CFSTR("X-Keep"), CFSTR("1"));
    CFDictionarySetValue(headers, CFSTR("X-Drop"), kCFNull);
    CFDictionarySetValue(headers, CFSTR("X-Number"), number(SInt64(5)));
    CFDictionarySetValue(headers, number(SInt64(5)), CFSTR("numeric name"));
    ZCFObject<CFMutableDictionaryRef> withHeaders(options({"http://one/"}));
    CFDictionarySetValue(withHeaders, kQenHTTPTransmissionOptionsHeadersKey, headers);
    transmission.initializeWithOptions(withHeaders);
    ZCFObject<CFDictionaryRef> fields(CFHTTPMessageCopyAllHeaderFields(transmission.getHTTPMessage()));
    EXPECT_EQ(CFDictionaryGetCount(fields), 1);
    EXPECT_EQ(header(transmission, "X-Keep"), "1");

    // With the four entries above these make 260. A dictionary of that size is ignored as a whole
    // rather than cut: even X-Keep, which was taken the first time, is missing afterwards.
    for (int i = 0; i < 256; ++i)
        CFDictionarySetValue(headers, cf("X-H" + std::to_string(i)), CFSTR("v"));
    ASSERT_GT(CFDictionaryGetCount(headers), 255);
    transmission.initializeWithOptions(withHeaders);
    EXPECT_EQ(header(transmission, "X-Keep"), "(none)");
}

TEST(HTTPTransmissionOptions, StateBeforeAndAfterSending) {
    RecordingServer server;
    HTTPTransmission transmission;
    // Before initialization there is no message, so a field and a body are refused by return
    // value, not by an exception. Cancelling still succeeds, because nothing is running.
    EXPECT_FALSE(transmission.addHTTPHeader(CFSTR("X-A"), CFSTR("1")));
    EXPECT_FALSE(transmission.setHTTPBody(nullptr));
    EXPECT_FALSE(transmission.canBeCancelled());
    EXPECT_TRUE(transmission.cancelSend());
    EXPECT_EQ(transmission.progress(), 0);

    transmission.initializeWithOptions(options({server.url("/state")}));
    EXPECT_TRUE(transmission.addHTTPHeader(CFSTR("X-A"), CFSTR("1")));
    // An empty value is refused and does not clear the field either: X-A keeps its "1".
    EXPECT_FALSE(transmission.addHTTPHeader(CFSTR("X-A"), CFSTR("")));
    EXPECT_FALSE(transmission.addHTTPHeader(CFSTR(""), CFSTR("1")));
    EXPECT_EQ(header(transmission, "X-A"), "1");

    // The recorder stands ready before the send begins, so that the notification cannot come
    // before it.
    DoneRecorder recorder;
    ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
    ASSERT_TRUE(transmission.beginSend(submission, CFRunLoopGetCurrent()));
    EXPECT_TRUE(transmission.canBeCancelled());
    // Once the send has begun, the request can no longer be changed. The field is refused and the
    // message stays as it was.
    EXPECT_FALSE(transmission.addHTTPHeader(CFSTR("X-B"), CFSTR("2")));
    EXPECT_EQ(header(transmission, "X-B"), "(none)");
    recorder.waitFor();
    ASSERT_EQ(recorder.outcomes().size(), 1u);
    EXPECT_EQ(recorder.outcomes()[0].result, 0);
    EXPECT_FALSE(transmission.canBeCancelled());
    EXPECT_EQ(transmission.progress(), 0);
    // After a finished send cancelling returns false, unlike the true returned before the first
    // send. Callers cannot read the result as simply "nothing is running".
    EXPECT_FALSE(transmission.cancelSend());
}

// A transmission initialized again after a send starts over without a stream: it takes the second
// report's header fields and sends them all (a statistics ping initializes its transmission twice).
TEST(HTTPTransmissionSend, ReinitializedTransmissionSendsTheNextReportWhole) {
    RecordingServer server;
    ZStSharedObject<HTTPTransmission> transmission(new HTTPTransmission, false);
    ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
    HTTPHeaderFormatter formatter;
    // The two reports share one field name with different values, and each has a name of its own.
    // That way both a stale value and a leftover field would show up in the second request.
    struct Report {
        ZCFObject<CFMutableDictionaryRef> options;
        std::vector<std::pair<const char*, const char*>> fields;
    } reports[] = {
        {options({server.url("/first")}, "POST"), {{"X-First", "1"}, {"X-Shared", "first"}}},
        {options({server.url("/second?again=1")}, "GET", 30),
         {{"X-Second", "2"}, {"X-Shared", "second"}, {"X-Third", "three"}}},
    };
    for (Report& report : reports) {
        transmission->initializeWithOptions(report.options);
        // This matters in the second pass, where the stream of the finished first send has to be
        // gone; otherwise the new header fields would be refused.
        EXPECT_EQ(transmission->getStream(), nullptr);
        EXPECT_FALSE(transmission->canBeCancelled());
        EXPECT_TRUE(transmission->cancelSend()); // nothing to cancel
        for (const auto& field : report.fields) {
            EXPECT_TRUE(formatter.formatSubmissionValue(cf(field.first), cf(field.second), transmission))
                << field.first;
        }
        formatter.finalize(transmission);
        // A new recorder for each pass, so that the count of one covers this send alone.
        DoneRecorder recorder;
        ASSERT_TRUE(transmission->beginSend(submission, CFRunLoopGetCurrent()));
        recorder.waitFor();
        ASSERT_EQ(recorder.outcomes().size(), 1u);
        EXPECT_EQ(recorder.outcomes()[0].result, 0);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/second");
    EXPECT_EQ(requests[1].query, "again=1");
    EXPECT_EQ(requests[1].header("X-Second"), "2");
    // The second report's value, not the first one's "first", and X-First must be absent: the new
    // request starts without the old fields.
    EXPECT_EQ(requests[1].header("X-Shared"), "second");
    EXPECT_EQ(requests[1].header("X-Third"), "three");
    EXPECT_FALSE(requests[1].hasHeader("X-First"));
}

TEST(HTTPTransmissionSend, CancelledSendPostsNothing) {
    RecordingServer server;
    ServerAnswer hang;
    hang.action = ServerAnswer::Action::Hang;
    server.enqueue(hang);
    HTTPTransmission transmission;
    // The time-out of 30 seconds is far longer than this test waits, so a time-out cannot be what
    // ends the send.
    transmission.initializeWithOptions(options({server.url("/hang")}, "GET", 30));
    DoneRecorder recorder;
    ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
    ASSERT_TRUE(transmission.beginSend(submission, CFRunLoopGetCurrent()));
    // The send lives on this run loop and advances while the loop runs. These 0.3 seconds get it
    // under way, so that a running send is cancelled and not one that has only been set up.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    EXPECT_TRUE(transmission.cancelSend());
    EXPECT_FALSE(transmission.canBeCancelled());
    // Running out of time is the expected end of this wait: it gives a wrongly posted notification
    // half a second to arrive.
    recorder.waitFor(1, 0.5);
    EXPECT_TRUE(recorder.outcomes().empty());
}

// Every answer of the result table, end to end: exactly one notification with the right result.
TEST(HTTPTransmissionSend, ResultTable) {
    RecordingServer server;
    // "Now" is an hour before the dates the rows give, on a day with one digit.
    FixedClock clock(gmt(2027, 1, 5, 9, 0, 0));
    using A = ServerAnswer::Action;
    // Each row pairs what the server does with the result and the retry interval that the
    // notification has to carry.
    struct Row {
        const char* name;
        A action;
        int status;
        std::string retryAfter;
        // In the rows, 200, 201, 204 and 208 give 0, and the other success code, 209, does not.
        // 500, 504 and a connection that ends early give 128, and 503 and 408 give 129. The
        // remaining statuses, 502 among them, give 255. An unusable retry time does not change the
        // 129; it only leaves out the interval.
        int result;
        // As seconds, 1 and 86400 are taken, while 0, -5 and 90000 give no interval. A date is
        // turned into the time left: 10:00 with the clock at 9:00 is 3600 seconds, and the low
        // bound of 3590 allows for ten seconds passing. The limit for seconds does not apply to
        // dates: one in the year 9999 gives INT32_MAX.
        int intervalLow, intervalHigh; // -1: no interval
    } rows[] = {
        {"200", A::Respond, 200, "", 0, -1, -1},
        {"201", A::Respond, 201, "", 0, -1, -1},
        {"204", A::Respond, 204, "", 0, -1, -1},
        {"208", A::Respond, 208, "", 0, -1, -1},
        {"209", A::Respond, 209, "", 255, -1, -1},
        {"304", A::Respond, 304, "", 255, -1, -1},
        {"404", A::Respond, 404, "", 255, -1, -1},
        {"500", A::Respond, 500, "", 128, -1, -1},
        {"502", A::Respond, 502, "", 255, -1, -1},
        {"504", A::Respond, 504, "", 128, -1, -1},
        {"503 no field", A::Respond, 503, "", 129, -1, -1},
        {"503 120", A::Respond, 503, "120", 129, 120, 120},
        {"408 120", A::Respond, 408, "120", 129, 120, 120},
        {"503 1", A::Respond, 503, "1", 129, 1, 1},
        {"503 86400", A::Respond, 503, "86400", 129, 86400, 86400},
        {"503 0", A::Respond, 503, "0", 129, -1, -1},
        {"503 90000", A::Respond, 503, "90000", 129, -1, -1},
        {"503 -5", A::Respond, 503, "-5", 129, -1, -1},
        {"503 date in an hour", A::Respond, 503, "Tue, 5 Jan 2027 10:00:00 GMT", 129, 3590, 3600},
        {"503 two-digit day", A::Respond, 503, "Tue, 05 Jan 2027 10:00:00 GMT", 129, 3590, 3600},
        {"503 asctime", A::Respond, 503, "Tue Jan  5 10:00:00 2027", 129, 3590, 3600},
        {"503 date a second ago", A::Respond, 503, "Tue, 5 Jan 2027 08:59:59 GMT", 129, -1, -1},
        {"503 date in the past", A::Respond, 503, "Sun, 06 Nov 1994 08:49:37 GMT", 129, -1, -1},
        {"503 date far ahead", A::Respond, 503, "Fri, 31 Dec 9999 23:59:59 GMT", 129, INT32_MAX, INT32_MAX},
        {"503 garbage", A::Respond, 503, "soon, maybe!", 129, -1, -1},
        {"503 long garbage", A::Respond, 503, std::string(8000, '9'), 129, -1, -1},
        {"no response", A::Nothing, 0, "", 128, -1, -1},
        {"connection lost", A::CloseMidResponse, 200, "", 128, -1, -1},
        {"half closed", A::HalfClose, 0, "", 128, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerAnswer answer;
        answer.action = row.action;
        answer.status = row.status;
        answer.retryAfter = row.retryAfter;
        // The answer has to be queued before the send, which returns only with the outcomes.
        server.enqueue(answer);
        std::vector<Outcome> outcomes = send(options({server.url("/result")}, "GET", 20), nullptr, {});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, row.result);
        if (row.intervalLow < 0) {
            // The interval is read for the message only if the check fails, which is just when
            // there is one to read.
            EXPECT_FALSE(outcomes[0].retryInterval.has_value()) << *outcomes[0].retryInterval;
        } else {
            // ASSERT rather than EXPECT, because the next two lines read the value and must not
            // run without one.
            ASSERT_TRUE(outcomes[0].retryInterval.has_value());
            EXPECT_GE(*outcomes[0].retryInterval, row.intervalLow);
            EXPECT_LE(*outcomes[0].retryInterval, row.intervalHigh);
        }
    }
}

// Broken and hostile servers: one notification each, no hang past the time-out.
TEST(HTTPTransmissionSend, HostileServers) {
    RecordingServer server;
    using A = ServerAnswer::Action;
    struct Row {
        const char* name;
        A action;
        // Only the row with the large header uses a size: 4u << 20 is 4 MiB of header fields. The
        // other two leave it at 0.
        std::uint64_t size;
        int result;
    } rows[] = {
        {"invalid status line", A::InvalidStatusLine, 0, 255},
        {"megabytes of header fields", A::HugeHeaders, 4u << 20, 255}, // the stream's parse failure
        {"silent server", A::Hang, 0, 255},                            // read time-out: POSIX ETIMEDOUT
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerAnswer answer;
        answer.action = row.action;
        answer.size = row.size;
        server.enqueue(answer);
        // Only the silent server has to reach the time-out; a long one for the others keeps a slow
        // peer (a loaded machine) from turning their failures into time-outs.
        const double timeout = row.action == A::Hang ? 2 : 30;
        std::vector<Outcome> outcomes =
            send(options({server.url("/hostile")}, "GET", timeout), nullptr, {}, 60);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, row.result);
    }

    // Nobody listening: connection refused is some other stream error.
    std::vector<Outcome> refused = send(options({"http://127.0.0.1:1/"}, "GET", 5), nullptr, {});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].result, 255);
}

TEST(HTTPTransmissionSend, GigabyteBodyIsDiscardedWithFlatMemory) {
    RecordingServer server;
    ServerAnswer answer;
    answer.action = ServerAnswer::Action::HugeBody;
    // 2 to the power of 30 bytes, which is 1 GiB.
    answer.size = std::uint64_t(1) << 30;
    server.enqueue(answer);
    // Taken before the send, as the check is on growth: what the process already uses does not
    // count.
    const long before = residentKilobytes();
    std::vector<Outcome> outcomes = send(options({server.url("/big")}, "GET", 30), nullptr, {}, 300);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, 0);
    // The figures are in kilobytes, so the limit is 200 MiB, about a fifth of the body. A
    // transmission that kept the body in memory would go far past it.
    EXPECT_LT(residentKilobytes() - before,
              200 * 1024); // far below the body (and the sanitizers' quarantine)
}

// Sends one report through each formatter to the same server: the first travels as header fields,
// the second as the body. The requests are recorded in the order of the sends, so index 0 is the
// header report and index 1 the body report.
TEST(HTTPTransmissionSend, FormattedReportsReachTheServer) {
    RecordingServer server;
    {
        HTTPHeaderFormatter formatter;
        ZCFObject<CFMutableDictionaryRef> sendOptions(options({server.url("/headers?kind=detection")}));
        std::vector<Outcome> outcomes =
            send(sendOptions, &formatter,
                 {{CFSTR("X-Name"), CFSTR("value")}, {CFSTR("X-Count"), number(SInt64(3))}});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, 0);
    }
    {
        HTTPPostDataFormatter formatter;
        std::vector<Outcome> outcomes = send(options({server.url("/body")}), &formatter,
                                             {{CFSTR("k"), CFSTR("abc")}, {CFSTR("n"), number(SInt64(42))}});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, 0);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/headers");
    // The URL's query arrives with a POST as well, apart from the path.
    EXPECT_EQ(requests[0].query, "kind=detection");
    EXPECT_EQ(requests[0].header("X-Name"), "value");
    EXPECT_EQ(requests[0].header("X-Count"), "3");
    // The empty line at the end is part of the body that the server receives.
    EXPECT_EQ(requests[1].body, "k: abc\r\nn: 42\r\n\r\n");
}

TEST(HTTPTransmissionSend, RedirectIsFollowed) {
    RecordingServer server;
    ServerAnswer redirect;
    redirect.status = 302;
    redirect.location = server.url("/moved");
    redirect.path = "/old";
    server.enqueue(redirect);
    std::vector<Outcome> outcomes = send(options({server.url("/old")}, "GET"), nullptr, {});
    ASSERT_EQ(outcomes.size(), 1u);
    // The result is that of the final answer, not of the 302. The redirect is followed within one
    // send, so two requests lead to a single notification.
    EXPECT_EQ(outcomes[0].result, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/moved");
}

// Server-list failover: the first host is unreachable, so the transmission moves on by itself and the
// second server receives the whole report, header fields and body alike.
TEST(HTTPTransmissionSend, FailoverCarriesTheWholeReport) {
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([] {
        // The third server is there to stay unused: it shows that the search ends at the first
        // server that can be reached.
        RecordingServer second, third;
        const std::string unreachable = std::string("http://") + qensub_test::kUnreachableHost + "/report";
        {
            HTTPHeaderFormatter formatter;
            std::vector<Outcome> outcomes =
                send(options({unreachable, second.url("/second"), third.url("/third")}), &formatter,
                     {{CFSTR("X-Name"), CFSTR("value")}, {CFSTR("X-Count"), number(SInt64(3))}});
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].result, 0);
        }
        {
            HTTPPostDataFormatter formatter;
            // A busy server has still answered, so its 503 is no reason to try the next one. The
            // send ends with 129 and the interval of this server.
            ServerAnswer busy;
            busy.status = 503;
            busy.retryAfter = "120";
            second.enqueue(busy);
            std::vector<Outcome> outcomes =
                send(options({unreachable, second.url("/second"), third.url("/third")}), &formatter,
                     {{CFSTR("k"), CFSTR("abc")}});
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].result, 129); // the second server's answer
            // With value_or a missing interval shows as 0 and fails the comparison, instead of
            // being read although it is not there.
            EXPECT_EQ(outcomes[0].retryInterval.value_or(0), 120);
        }
        const auto requests = second.requests();
        // One request from each of the two sends above: first the report in header fields, then
        // the one in the body.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("X-Name"), "value");
        EXPECT_EQ(requests[0].header("X-Count"), "3");
        EXPECT_EQ(requests[1].body, "k: abc\r\n\r\n");
        EXPECT_TRUE(third.requests().empty());

        // The list exhausted, or a single unreachable URL: 130.
        std::vector<Outcome> single = send(options({unreachable}), nullptr, {});
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(single[0].result, 130);
        // The same URL twice makes a list of two, so the transmission goes through a failover and
        // then finds no further server.
        std::vector<Outcome> exhausted = send(options({unreachable, unreachable}), nullptr, {});
        ASSERT_EQ(exhausted.size(), 1u);
        EXPECT_EQ(exhausted[0].result, 130);
        // Any other address has no route at all: the network is unreachable.
        std::vector<Outcome> noRoute = send(options({"http://198.51.100.7/"}), nullptr, {});
        ASSERT_EQ(noRoute.size(), 1u);
        EXPECT_EQ(noRoute[0].result, 130);
    });
    // Where the system forbids such namespaces, the test counts as skipped, not as failed.
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted) {
        GTEST_SKIP() << "private network namespaces are not permitted here; failover not tested";
    }
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

namespace {

// Memory runs out at the first stream error, just as the retry with the next server is queued.
class OutOfMemoryAtFirstError : public HTTPTransmission {
protected:
    // Lets exactly one allocation fail during the base class's handling of the first error. Later
    // errors go straight to the base class, so the failure happens once in each transmission.
    void streamErrorOccurred(CFStreamError error) override {
        if (_failed) return HTTPTransmission::streamErrorOccurred(error);
        // Set before the base class is called, so that an error reported from within that call
        // would not start a second failure.
        _failed = true;
        // The next allocation on this thread fails, whichever it is. If the base class came to
        // allocate something before it queues the retry, the failure would hit that instead and
        // the test would check something else.
        FailingAllocations next(1);
        HTTPTransmission::streamErrorOccurred(error);
    }

private:
    bool _failed = false;
};

} // namespace

// A retry that cannot be queued ends the send: exactly one notification with 255, and a report.
TEST(HTTPTransmissionSend, RetryThatCannotBeQueuedPosts255Once) {
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([] {
        RecordingServer second;
        const std::string unreachable = std::string("http://") + qensub_test::kUnreachableHost + "/report";
        std::vector<QenErrReport> reports;
        // The sink holds a reference to the local vector, so it has to be removed before the
        // vector goes out of scope; that is done after the send.
        QenErrReportingSetSink([&](const QenErrReport& report) { reports.push_back(report); });
        DoneRecorder recorder;
        {
            ZStSharedObject<HTTPTransmission> transmission(new OutOfMemoryAtFirstError, false);
            ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
            // Two URLs, so that the first error leads to a retry: with one there would be no next
            // server to queue.
            transmission->initializeWithOptions(options({unreachable, second.url("/second")}));
            ASSERT_TRUE(transmission->beginSend(submission, CFRunLoopGetCurrent()));
            recorder.waitFor(1, 30);
            recorder.waitFor(2, 0.5); // a second notification would arrive here
        }
        QenErrReportingSetSink(nullptr);
        // The second wait above ended without a further notification, so the failed retry and the
        // end of the send did not both post one.
        ASSERT_EQ(recorder.outcomes().size(), 1u);
        EXPECT_EQ(recorder.outcomes()[0].result, 255);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].codeText, "SubE");
        // The retry was lost with the failed allocation, so the second server, although reachable,
        // receives nothing.
        EXPECT_TRUE(second.requests().empty());
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted) {
        GTEST_SKIP() << "private network namespaces are not permitted here; failover not tested";
    }
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

// A URL with port 0 (what a control file without a port gives) goes to the scheme's default port.
TEST(HTTPTransmissionSend, PortZeroUsesTheDefaultPort) {
    // In its own network the test can take port 80 no matter what else runs on the machine.
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([] {
        qensub_test::TemporaryFolder folder;
        std::string pid;
        // The server runs in the background with its output discarded, so the process ID from echo
        // is all that the command prints. It is kept for the kill below.
        ASSERT_EQ(qensub_test::runCommand(
                      "cd " + folder.path() +
                          " && (python3 -m http.server 80 --bind 127.0.0.1 >/dev/null 2>&1 & echo $!)",
                      &pid),
                  0);
        // Wait until the server accepts (a bound against a server that never starts, not a measure).
        const CFAbsoluteTime giveUp = CFAbsoluteTimeGetCurrent() + 60;
        while (CFAbsoluteTimeGetCurrent() < giveUp &&
               qensub_test::runCommand("python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", "
                                       "80))' 2>/dev/null") != 0) {
            // Serves as a pause of a twentieth of a second between two attempts.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
        }
        // The file may be written after the server has started, since it is looked up when a
        // request comes.
        std::ofstream(folder.file("index.html")) << "ok";
        std::vector<Outcome> outcomes = send(options({"http://127.0.0.1:0/index.html"}, "GET"), nullptr, {});
        // Stopped before the checks: a failing ASSERT returns at once and would leave the server
        // running.
        qensub_test::runCommand("kill " + pid);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, 0);
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted) {
        GTEST_SKIP() << "private network namespaces are not permitted here; port 0 not tested";
    }
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

TEST(HTTPTransmissionWire, NginxRelaysPostAndGet) {
    RecordingServer recorder;
    // nginx gets the recorder's port, so that requests under /record can be passed on and examined
    // there.
    qensub_test::NginxServer nginx(false, recorder.port());
    {
        HTTPHeaderFormatter headers;
        std::vector<Outcome> outcomes = send(options({nginx.url("/record/headers")}), &headers,
                                             {{CFSTR("X-Detection"), CFSTR("Trojan.Test")}});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, 0);
    }
    {
        HTTPPostDataFormatter body;
        std::vector<Outcome> outcomes =
            send(options({nginx.url("/record/body")}), &body, {{CFSTR("name"), CFSTR("value")}});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, 0);
    }
    std::vector<Outcome> get =
        send(options({nginx.url("/record/ping?product=p&version=1.0")}, "GET"), nullptr, {});
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].result, 0);
    std::vector<Outcome> noContent = send(options({nginx.url("/nocontent")}, "GET"), nullptr, {});
    ASSERT_EQ(noContent.size(), 1u);
    EXPECT_EQ(noContent[0].result, 0);

    const auto requests = recorder.requests();
    // Four sends but three requests: nginx answers /nocontent itself, and only the others reach
    // the recorder.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("X-Detection"), "Trojan.Test");
    EXPECT_EQ(requests[1].body, "name: value\r\n\r\n");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].query, "product=p&version=1.0");
    const std::string log = nginx.accessLog("GET /record/ping?product=p&version=1.0");
    // nginx's own log shows that the requests went through it and did not reach the recorder by
    // another way.
    EXPECT_NE(log.find("POST /record/body"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /record/ping?product=p&version=1.0"), std::string::npos) << log;
}

// The persistent-connection option's presence keeps the connection for the next send; without it
// each send opens its own.
TEST(HTTPTransmissionWire, ThePersistentConnectionOptionKeepsTheConnection) {
    for (bool persistent : {false, true}) {
        RecordingServer server;
        for (int i = 0; i < 3; ++i) {
            ZCFObject<CFMutableDictionaryRef> sendOptions(options({server.url("/kept")}, "POST"));
            // The version is 1.1 in both rounds, so the difference between them comes from the
            // option alone and not from the protocol version.
            CFDictionarySetValue(sendOptions, kQenHTTPTransmissionOptionsVersionKey, kCFHTTPVersion1_1);
            if (persistent)
                CFDictionarySetValue(sendOptions, kCFStreamPropertyHTTPAttemptPersistentConnection,
                                     kCFBooleanTrue);
            std::vector<Outcome> outcomes = send(sendOptions, nullptr, {});
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].result, 0);
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        // The peer identifies the client's end of the connection. With the option the second and
        // third requests must have the same peer as the first; without it both must differ from
        // it.
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].peer == requests[0].peer, persistent)
                << "persistent " << persistent << ": " << requests[0].peer << " " << requests[i].peer;
    }
}

TEST(HTTPTransmissionWire, TLSNeedsTheCA) {
    qensub_test::NginxServer nginx(true);
    // The server's certificate comes from an authority that this request has not been told about,
    // so the handshake fails.
    std::vector<Outcome> refused = send(options({nginx.url("/ok")}, "GET"), nullptr, {});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].result, 255); // a certificate failure is no connection loss

    ZCFObject<CFMutableDictionaryRef> withCA(options({nginx.url("/ok")}, "GET"));
    ZCFObject<CFMutableDictionaryRef> ssl(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The authority's file goes into a dictionary of TLS settings, and that dictionary into the
    // options. With it the same URL on the same server is accepted.
    CFDictionarySetValue(ssl, _kCFStreamSSLCAFile, cf(nginx.caFile()));
    CFDictionarySetValue(withCA, kQenHTTPTransmissionOptionsSSLOptionsKey, ssl);
    std::vector<Outcome> accepted = send(withCA, nullptr, {});
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].result, 0);
    // The option key equals the stream's own property name, so settings stored under either name
    // mean the same.
    EXPECT_TRUE(CFEqual(kQenHTTPTransmissionOptionsSSLOptionsKey, kCFStreamPropertySSLSettings));
}

TEST(HTTPTransmissionWire, ProxyFromTheEnvironment) {
    RecordingServer server;
    qensub_test::TinyProxy proxy;
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Only the lower-case proxy variable is set. The other three are removed because an inherited
    // value could name another proxy or exempt the loopback address, and the request would then
    // bypass this one. The old values return when the test ends.
    ScopedEnvironment lower("http_proxy", proxyURL.c_str()), upper("HTTP_PROXY", nullptr),
        noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    std::vector<Outcome> outcomes = send(options({server.url("/via-proxy")}, "GET"), nullptr, {});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string log = proxy.log("/via-proxy");
    // The server's record alone would look the same for a direct request; the path in the proxy's
    // log shows the way it took.
    EXPECT_NE(log.find("/via-proxy"), std::string::npos) << log;
}
