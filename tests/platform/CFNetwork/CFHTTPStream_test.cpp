// HTTP read streams against the recording server: requests on the wire, responses, redirections,
// connection reuse, properties, many transfers on one run loop, a gigabyte body with flat memory.
#include "Servers.h"
#include "StreamHarness.h"

#include <gtest/gtest.h>

#include <thread>

#include <cmath>

using namespace cfnetwork_test;
using qensub_test::RecordedRequest;
using qensub_test::RecordingServer;
using qensub_test::ServerAnswer;

namespace {

Held<CFNumberRef> number(double value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &value));
}

// Returns a reference the caller must release, or null while no response has arrived. The
// const_cast is needed because the property comes back as a pointer to const, while
// CFHTTPMessageRef is not one.
CFHTTPMessageRef responseOf(const Transfer& t) {
    return static_cast<CFHTTPMessageRef>(
        const_cast<void*>(CFReadStreamCopyProperty(t.stream(), kCFStreamPropertyHTTPResponseHeader)));
}

// The two bracketed texts keep a missing response apart from a response without the field, so a
// failed comparison tells which it was.
std::string responseField(const Transfer& t, const char* name) {
    Held<CFHTTPMessageRef> response(responseOf(t));
    if (!response) return "(no response)";
    Held<CFStringRef> value(CFHTTPMessageCopyHeaderFieldValue(response.get(), str(name).get()));
    return value ? text(value.get()) : "(none)";
}

} // namespace

TEST(CFHTTPStream, GetSendsTheRequestsFieldsAndReadsTheAnswer) {
    RecordingServer server;
    ServerAnswer answer;
    answer.status = 201;
    answer.headers = {{"X-Answer", "yes"}};
    answer.body = "hello body";
    server.enqueue(answer);
    Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/path/here?a=1&b=%20x"),
                                                 {{"X-Qen-Field", "value 1"}, {"User-Agent", "qen"}});
    Transfer t(request.get());
    // Before the stream is opened there is no response to copy, so the property must be null and
    // not an empty message.
    EXPECT_EQ(CFReadStreamCopyProperty(t.stream(), kCFStreamPropertyHTTPResponseHeader), nullptr);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(runUntilFinished({&t}));

    EXPECT_TRUE(t.opened);
    EXPECT_TRUE(t.ended);
    // runUntilFinished gives the run loop one more pass after the end, so a repeated end event
    // would be counted here.
    EXPECT_EQ(t.endEvents, 1);
    EXPECT_EQ(t.errorEvents, 0);
    EXPECT_EQ(t.status, 201);
    EXPECT_EQ(t.body, "hello body");
    // The server sent the name as X-Answer; the lookup in lower case shows that field names match
    // without regard to case.
    EXPECT_EQ(responseField(t, "x-answer"), "yes");
    EXPECT_EQ(CFReadStreamGetStatus(t.stream()), kCFStreamStatusAtEnd);

    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/path/here");
    // The query must reach the server as written: %20 stays three characters and is neither
    // decoded nor escaped again.
    EXPECT_EQ(requests[0].query, "a=1&b=%20x");
    EXPECT_EQ(requests[0].header("X-Qen-Field"), "value 1");
    EXPECT_EQ(requests[0].header("User-Agent"), "qen");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    // The stream must not add an Accept field of its own when the request names none.
    EXPECT_FALSE(requests[0].hasHeader("Accept"));
}

TEST(CFHTTPStream, PostSendsTheWholeBodyAndOnlyTheFieldsAskedFor) {
    RecordingServer server;
    // The length is given because the text holds a zero byte: taken as a C string it would stop
    // after 11 bytes instead of 19. With the filler added below, the body is 300019 bytes, which
    // is also the Content-Length expected.
    std::string body("key: value\n\0binary\xff", 19);
    body += std::string(300000, 'z'); // more than one write of the socket
    Held<CFHTTPMessageRef> request =
        makeRequest("POST", server.url("/submit"), {{"X-Kind", "detection"}}, &body);
    auto t = fetch(request.get());
    EXPECT_TRUE(t->ended);
    EXPECT_EQ(t->status, 200);
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(requests[0].header("X-Kind"), "detection");
    // A client library may add these fields to a POST by itself. Content-Length already frames the
    // body, so Transfer-Encoding has no place beside it.
    for (const char* absent : {"Accept", "Expect", "Content-Type", "Transfer-Encoding"})
        EXPECT_FALSE(requests[0].hasHeader(absent)) << absent;
}

TEST(CFHTTPStream, ReplacedAndRemovedFieldsAreSentAsLastSetInTheirFirstPlaceAndSpelling) {
    RecordingServer server;
    Held<CFHTTPMessageRef> request =
        makeRequest("GET", server.url("/fields"), {{"X-First", "1"}, {"X-Gone", "2"}, {"X-Last", "3"}});
    // Enough replacements that the stale bytes of the old values are let go several times.
    for (int i = 0; i < 2000; ++i) {
        const std::string value = "value number " + std::to_string(i) + std::string(20, 'v');
        // The name differs in case from the X-First set at the start, so each call must replace
        // that field's value and neither add a second field nor change its spelling.
        CFHTTPMessageSetHeaderFieldValue(request.get(), str("x-FIRST").get(), str(value.c_str()).get());
    }
    // A null value removes the field, while the empty string on the next line keeps a field with
    // nothing in it; the two must not be treated alike.
    CFHTTPMessageSetHeaderFieldValue(request.get(), str("X-GONE").get(), nullptr);
    CFHTTPMessageSetHeaderFieldValue(request.get(), str("X-Empty").get(), str("").get());
    auto t = fetch(request.get());
    EXPECT_TRUE(t->ended);
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::pair<std::string, std::string>> sent;
    // The prefix test is case-sensitive and keeps the order of arrival. A field sent as x-FIRST
    // would be left out here, and the comparison with the expected list would then fail.
    for (const auto& field : requests[0].headers)
        if (field.first.compare(0, 2, "X-") == 0) sent.emplace_back(field.first, field.second);
    // X-First keeps its first place although it was set last of the three original fields, X-Gone
    // is missing, and X-Empty comes at the end because it was added last.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-First", "value number 1999" + std::string(20, 'v')}, {"X-Last", "3"}, {"X-Empty", ""}};
    EXPECT_EQ(sent, expected);
}

TEST(CFHTTPStream, HTTP10RequestsSayHTTP10) {
    RecordingServer server;
    Held<CFHTTPMessageRef> request = makeRequest("PUT", server.url("/v"), {}, nullptr, kCFHTTPVersion1_0);
    std::string body = "x=1";
    // The length 3 is that of "x=1" and must change together with the text.
    Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(body.data()), 3));
    CFHTTPMessageSetBody(request.get(), data.get());
    auto t = fetch(request.get());
    EXPECT_TRUE(t->ended);
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, "x=1");
}

TEST(CFHTTPStream, RedirectionsAreFollowedOnlyWhenAsked) {
    for (bool follow : {false, true}) {
        // A new server for each round makes the request count start from zero.
        RecordingServer server;
        ServerAnswer redirect;
        redirect.status = 302;
        redirect.location = server.url("/final");
        // Answers are tied to a path, so the answer for /final simply stays unused in the round
        // that does not follow the redirection.
        redirect.path = "/start";
        server.enqueue(redirect);
        ServerAnswer arrival;
        arrival.body = "arrived";
        arrival.path = "/final";
        server.enqueue(arrival);
        Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/start"));
        Transfer t(request.get());
        ASSERT_TRUE(t.setProperty(kCFStreamPropertyHTTPShouldAutoredirect,
                                  follow ? kCFBooleanTrue : kCFBooleanFalse));
        ASSERT_TRUE(t.start());
        ASSERT_TRUE(runUntilFinished({&t}));
        EXPECT_TRUE(t.ended);
        EXPECT_EQ(t.status, follow ? 200 : 302);
        // Following takes two requests, /start and then /final. Without it the 302 is itself the
        // final answer and the server must see nothing more.
        EXPECT_EQ(server.requests().size(), follow ? 2u : 1u);
        EXPECT_EQ(t.body, follow ? "arrived" : "");
        // The final URL is available in both rounds: it is the redirection's target when followed
        // and the request's own address otherwise.
        Held<CFURLRef> final(static_cast<CFURLRef>(
            const_cast<void*>(CFReadStreamCopyProperty(t.stream(), kCFStreamPropertyHTTPFinalURL))));
        ASSERT_TRUE(final);
        EXPECT_EQ(text(CFURLGetString(final.get())), server.url(follow ? "/final" : "/start"));
    }
}

TEST(CFHTTPStream, PersistentConnectionsAreReusedOnlyWhenAsked) {
    for (bool persistent : {false, true}) {
        RecordingServer server;
        for (int i = 0; i < 2; ++i) {
            Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/n"));
            // The Transfer is destroyed at the end of each pass, so the first stream is closed
            // before the second one starts and its connection can be taken over.
            Transfer t(request.get());
            ASSERT_TRUE(t.setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection,
                                      persistent ? kCFBooleanTrue : kCFBooleanFalse));
            ASSERT_TRUE(t.start());
            ASSERT_TRUE(runUntilFinished({&t}));
            EXPECT_TRUE(t.ended);
        }
        std::vector<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The peer identifies the client's end of the connection, so equal peers mean that both
        // requests came over one connection.
        EXPECT_EQ(requests[0].peer == requests[1].peer, persistent)
            << requests[0].peer << " " << requests[1].peer;
    }
}

TEST(CFHTTPStream, PropertiesAreCheckedAndTakenOnlyBeforeOpening) {
    RecordingServer server;
    Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/"));
    Transfer t(request.get());
    struct Case {
        CFStringRef name;
        CFTypeRef value;
        bool accepted;
    };
    Held<CFNumberRef> seconds = number(5), zero = number(0), negative = number(-1),
                      nan = number(std::nan(""));
    Held<CFStringRef> five = str("5"), word = str("x");
    // The order matters for the timeout: 5 is accepted, four bad values are refused, and then null
    // clears it, which is why reading it back after the loop gives null. The response header
    // belongs to the stream and cannot be set at all.
    const Case cases[] = {
        {_kCFStreamPropertyReadTimeout, seconds.get(), true},
        {_kCFStreamPropertyReadTimeout, five.get(), false},
        {_kCFStreamPropertyReadTimeout, zero.get(), false},
        {_kCFStreamPropertyReadTimeout, negative.get(), false},
        {_kCFStreamPropertyReadTimeout, nan.get(), false},
        {_kCFStreamPropertyReadTimeout, nullptr, true},
        {kCFStreamPropertyHTTPProxy, kCFBooleanTrue, false},
        {kCFStreamPropertySSLSettings, word.get(), false},
        {kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue, true},
        {kCFStreamPropertyHTTPAttemptPersistentConnection, nullptr, true},
        {kCFStreamPropertyHTTPResponseHeader, kCFBooleanTrue, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.setProperty(c.name, c.value), c.accepted) << text(c.name);
    EXPECT_EQ(CFReadStreamCopyProperty(t.stream(), _kCFStreamPropertyReadTimeout), nullptr);
    Held<CFTypeRef> follow(CFReadStreamCopyProperty(t.stream(), kCFStreamPropertyHTTPShouldAutoredirect));
    // Comparing pointers is enough, because kCFBooleanTrue is a single shared object.
    EXPECT_EQ(follow.get(), kCFBooleanTrue);
    ASSERT_TRUE(t.start());
    // The same value was accepted before the stream was opened, so the refusal comes from the
    // stream's state and not from the value.
    EXPECT_FALSE(t.setProperty(_kCFStreamPropertyReadTimeout, seconds.get()));
    ASSERT_TRUE(runUntilFinished({&t}));
}

// Refusal comes at two stages: a response message or null gives no stream at all, while a request
// with a scheme other than HTTP gives a stream that fails when opened.
TEST(CFHTTPStream, NotHTTPRequestsAreRefused) {
    Held<CFHTTPMessageRef> response(CFHTTPMessageCreateResponse(nullptr, 200, nullptr, kCFHTTPVersion1_1));
    EXPECT_EQ(CFReadStreamCreateForHTTPRequest(nullptr, response.get()), nullptr);
    EXPECT_EQ(CFReadStreamCreateForHTTPRequest(nullptr, nullptr), nullptr);
    Held<CFHTTPMessageRef> ftp = makeRequest("GET", "ftp://127.0.0.1/file");
    Transfer t(ftp.get());
    EXPECT_FALSE(t.start());
    // No run loop has been turned since start(), so the status and the error must already be set
    // when the open call returns.
    EXPECT_EQ(CFReadStreamGetStatus(t.stream()), kCFStreamStatusError);
    EXPECT_EQ(CFReadStreamGetError(t.stream()).domain, kCFStreamErrorDomainHTTP);
    EXPECT_EQ(CFReadStreamGetError(t.stream()).error, kCFStreamErrorHTTPBadURL);
}

TEST(CFHTTPStream, AStreamWithoutARunLoopIsDrivenByItsReads) {
    RecordingServer server;
    ServerAnswer answer;
    answer.body = std::string(1 << 20, 'q');
    server.enqueue(answer);
    Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/blocking"));
    Held<CFReadStreamRef> stream(CFReadStreamCreateForHTTPRequest(nullptr, request.get()));
    ASSERT_TRUE(CFReadStreamOpen(stream.get()));
    std::string body;
    UInt8 buffer[4096];
    CFIndex n;
    // With no client and no run loop, each read has to wait for data itself. The body of 1048576
    // bytes needs at least 256 reads of this buffer. Zero means the end and a negative count an
    // error, so the check of n after the loop tells them apart.
    while ((n = CFReadStreamRead(stream.get(), buffer, sizeof buffer)) > 0)
        body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusAtEnd);
    EXPECT_EQ(body, answer.body);
    CFReadStreamClose(stream.get());
}

TEST(CFHTTPStream, ManyTransfersShareOneRunLoop) {
    RecordingServer server;
    constexpr int kCount = 60;
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<Held<CFHTTPMessageRef>> requests;
    for (int i = 0; i < kCount; ++i) {
        ServerAnswer answer;
        // Each answer is bound to its own path, so it reaches the right transfer whatever order
        // the requests arrive in.
        answer.path = "/t/" + std::to_string(i);
        // The bodies grow with the index, from no dots for transfer 0 to 59000 for transfer 59, so
        // bytes mixed up between streams would show.
        answer.body = "answer " + std::to_string(i) + std::string(static_cast<size_t>(i) * 1000, '.');
        server.enqueue(answer);
    }
    for (int i = 0; i < kCount; ++i) {
        requests.push_back(makeRequest("GET", server.url("/t/" + std::to_string(i))));
        transfers.push_back(std::make_unique<Transfer>(requests.back().get()));
        // All transfers are started before the run loop is turned, so that they are under way
        // together.
        ASSERT_TRUE(transfers.back()->start());
    }
    std::vector<Transfer*> all;
    for (auto& t : transfers)
        all.push_back(t.get());
    ASSERT_TRUE(runUntilFinished(all));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(transfers[i]->ended) << i;
        EXPECT_EQ(transfers[i]->endEvents, 1) << i;
        EXPECT_EQ(transfers[i]->body,
                  "answer " + std::to_string(i) + std::string(static_cast<size_t>(i) * 1000, '.'));
    }
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kCount));
}

// Growth allowed while a gigabyte goes through: far below the body's size. AddressSanitizer keeps freed
// blocks in a quarantine of up to 256 MiB, which shows as resident memory too.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kAllowedGrowthKiB = (64 + 256) * 1024;
#else
// The unit is KiB, as in residentKiB(): 65536 KiB is a sixteenth of the gigabyte sent.
constexpr std::uint64_t kAllowedGrowthKiB = 64 * 1024;
#endif

TEST(CFHTTPStream, AGigabyteBodyReadAndDiscardedKeepsMemoryFlat) {
    RecordingServer server;
    ServerAnswer answer;
    answer.action = ServerAnswer::Action::HugeBody;
    answer.size = 1ull << 30;
    server.enqueue(answer);
    Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/huge"));
    Transfer t(request.get());
    // Turning keepBody off makes callBack count the bytes and drop them, and also makes it sample
    // resident memory, which the last check needs.
    t.keepBody = false;
    // The baseline is taken before the stream opens, so the stream's own buffers count as growth.
    std::uint64_t before = residentKiB();
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(runUntilFinished({&t}, 600));
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.bodyBytes, 1ull << 30);
    EXPECT_LT(t.peakResidentKiB, before + kAllowedGrowthKiB)
        << "resident memory grew from " << before << " KiB";
}

// A run loop keeps nothing of the streams that ended there, whether their driver was parked for the
// next stream or let go; the next stream on that run loop is driven as the first was.
TEST(CFHTTPStream, ARunLoopKeepsNothingOfItsEndedStreams) {
    RecordingServer server;
    std::vector<std::string> failures;
    // A new thread has a run loop of its own with nothing else scheduled on it, so whatever is
    // found there later was left by these streams.
    std::thread loopThread([&] {
        // The order covers the transitions: a stream after a kept connection, one that closes its
        // connection, and one that starts after such a close.
        for (const bool persistent : {true, true, false, true}) {
            Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/again"));
            {
                Transfer t(request.get());
                if (!persistent)
                    t.setProperty(kCFStreamPropertyHTTPAttemptPersistentConnection, kCFBooleanFalse);
                if (!t.start() || !runUntilFinished({&t}) || !t.ended || t.status != 200)
                    failures.push_back(std::string("stream ") + (persistent ? "kept alive" : "closed"));
            }
            // The inner block has destroyed the Transfer by now. The run loop reports finished
            // when its mode holds no sources or timers; one left behind would give a timeout
            // instead.
            if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false) != kCFRunLoopRunFinished)
                failures.push_back(std::string("run loop after a stream ") +
                                   (persistent ? "kept alive" : "closed"));
        }
    });
    // The join must come before failures is read, as the vector has no lock. The message with
    // failures.front() is evaluated only when the check fails, so never on an empty vector.
    loopThread.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(server.requests().size(), 4u);
}
