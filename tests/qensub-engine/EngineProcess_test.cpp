// qensub-engine as a real process: products hand submissions over the message port, the recording
// server receives them.
#include "EngineTestSupport.h"

#include "EnginePaths.h"
#include "SigningSupport.h"

#include <gtest/gtest.h>

#include <QenSubmission/EngineMessages.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;
using qensub_test::ServerAnswer;

// Runs qensub-engine as a child process on a temporary folder, hands it submissions over the
// message port and checks what comes of them from three sides: the requests the recording server
// kept, the status printed by qensub, and the engine's log. The fixture builds the engine object
// but does not start it, so a test calls start before it sends. A confirmed send says only that
// the message was taken, not that it was delivered or even valid. Delivery runs on in the other
// process, which is why the tests poll for a status or a request count before they compare
// numbers.
class EngineProcessTest : public ::testing::Test {
protected:
    // The root is state of the whole test process, not of the fixture. TearDown replaces it while
    // the members still exist, so no later test inherits this test's folder.
    void SetUp() override { useRoot(_root.path()); }
    void TearDown() override { useRoot(""); }

    std::string url(const std::string& path = "/dis") const { return _server.url(path); }
    static std::vector<qensub_test::RecordedRequest> requestsWith(const RecordingServer& server,
                                                                  const std::string& uuid) {
        std::vector<qensub_test::RecordedRequest> found;
        for (const auto& request : server.requests())
            if (request.header("X-Client-UUID") == uuid || request.body.find(uuid) != std::string::npos ||
                request.header("X-Scan-Technology") == uuid)
                found.push_back(request);
        return found;
    }

    // The order of these members matters: _engine is initialised from _root.path(), so _root must
    // be declared before it. Destruction runs the other way round, and the engine object goes
    // before the server and the folder it works with.
    qensub_test::TemporaryFolder _root;
    RecordingServer _server;
    EngineProcess _engine{_root.path()};
};

// Three sends are confirmed but only two deliveries are expected. The first submission goes out
// twice as the same bytes and so with the same uuid, while "second" is built anew and has its own.
TEST_F(EngineProcessTest, DeliversWhatItConfirmedOnceWithItsHeaders) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    Held<CFDataRef> first = tagged(url(), "first");
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, first.get()), kCFMessagePortSuccess);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, first.get()),
              kCFMessagePortSuccess); // same uuid
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(url(), "second").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"delivered\": 2") != std::string::npos;
    })) << _engine.log();
    const auto requests = _server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/dis");
        // The header numbers the attempt and starts at 1, so a submission delivered at once
        // carries "1" and its first retry "2".
        EXPECT_EQ(request.header("X-SubmissionRetry-Count"), "1");
        EXPECT_FALSE(request.header("X-Platform-GUID").empty());
    }
    EXPECT_EQ(statusCounter(_root.path(), "waiting"), 0);
    // Zero means the engine handled SIGTERM and exited by itself within two seconds. A process
    // ended by the signal would give 128 + 15 = 143, and one still running would give -1.
    EXPECT_EQ(_engine.stop(std::chrono::seconds(2)), 0) << _engine.log();
}

TEST_F(EngineProcessTest, OneEnginePerFolderAndBadMessagesAreCountedNotFatal) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    EngineProcess second(_root.path());
    // The second engine is spawned rather than started: start returns true as soon as the port
    // answers, and here the first engine would answer for it.
    ASSERT_TRUE(second.spawn());
    EXPECT_EQ(second.wait(std::chrono::seconds(10)), 1);
    // Both engines append to engine.log in the same root, so the line the second one wrote before
    // it exited is found through the first one's log.
    EXPECT_NE(_engine.log().find("another engine serves"), std::string::npos) << _engine.log();

    // Not a submission, an ID that is no UUID, an unknown UUID, a frame of garbage on a raw socket.
    EXPECT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, bytes("not a property list").get()),
              kCFMessagePortSuccess);
    EXPECT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmissionID, bytes("nonsense").get()),
              kCFMessagePortSuccess);
    EXPECT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmissionID,
                           bytes("01234567-89AB-CDEF-0123-456789ABCDEF").get()),
              kCFMessagePortSuccess);
    EXPECT_TRUE(
        garbageClosesTheConnection(qensub_engine::messagePortFolder() + "/com.qenvale.subsdk.messageport"));
    // A good submission after the four bad inputs shows that the engine still serves. It is also
    // sent last, so the counters below are read after the bad messages were handled.
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(url(), "after").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1)) << _engine.log();
    // The payload that cannot be read counts as a dropped submission, while the two bad IDs count
    // as refusals, each under its own reason. The dot separates nested keys of the status; the
    // space in "malformed uuid" belongs to the key.
    EXPECT_EQ(statusCounter(_root.path(), "dropped.undecodable"), 1);
    EXPECT_EQ(statusCounter(_root.path(), "refused.malformed uuid"), 1);
    EXPECT_EQ(statusCounter(_root.path(), "refused.unknown uuid"), 1);
}

TEST_F(EngineProcessTest, AHurriedSubmissionSkipsItsDelay) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    std::string uuid;
    Held<CFDataRef> delayed = detection(
        url(),
        [](QenSubSDK::Submission& s) {
            // An hour's delay keeps the submission in the queue for the length of the test, so a
            // request that arrives can only come from the hurry message.
            s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, number(3600).get());
        },
        &uuid);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, delayed.get()), kCFMessagePortSuccess);
    ASSERT_TRUE(waitForStatus(
        _root.path(), [](const std::string& s) { return s.find("\"waiting\": 1") != std::string::npos; }));
    // Without this check a delay that was ignored from the start would pass the test too, because
    // the request would arrive either way.
    EXPECT_TRUE(_server.requests().empty());
    // The hurry message carries only the uuid as text. It has to match a submission the engine
    // already holds, hence the wait for "waiting" above.
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmissionID, bytes(uuid).get()), kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1)) << _engine.log();
}

// Policy from the properties a control file writes, each on a fresh engine.
TEST_F(EngineProcessTest, PolicyOfTheControlFile) {
    // A null counter means that the submissions not sent stay queued instead of being dropped.
    // With a daily limit of 3, three of five are sent and 5 - 3 = 2 wait; with probability 0 none
    // is sent and dropped.probability reaches 5.
    struct Case {
        const char* name;
        std::function<void(QenSubSDK::Submission&)> adjust;
        std::size_t sent;    // of five submissions
        const char* counter; // counted for the others
    } cases[] = {
        {"daily limit 3",
         [](QenSubSDK::Submission& s) {
             s.setProperty(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey, number(3).get());
         },
         3, nullptr},
        {"probability 0",
         [](QenSubSDK::Submission& s) {
             s.setProperty(QenSubSDK::kQenSubSDKSubmissionProbabilityKey, number(0).get());
         },
         0, "dropped.probability"},
        {"maxSize 100",
         [](QenSubSDK::Submission& s) {
             s.setProperty(QenSubSDK::kQenSubSDKSubmissionMaxSizeKey, number(100).get());
         },
         0, "dropped.too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These locals take the place of the fixture's folder, server and engine. Counters and
        // daily limits are kept per root, so a shared folder would carry the numbers of one case
        // into the next.
        qensub_test::TemporaryFolder root;
        useRoot(root.path());
        RecordingServer server;
        EngineProcess engine(root.path());
        ASSERT_TRUE(engine.start()) << engine.log();
        // Each round builds a new submission with a uuid of its own. Five sends of the same bytes
        // would count as one submission and the expected numbers would not come out.
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                                   tagged(server.url("/dis"), "p", c.adjust).get()),
                      kCFMessagePortSuccess);
        if (c.sent > 0) {
            ASSERT_TRUE(waitForRequests(server, c.sent)) << engine.log();
        }
        // The server records a request before the engine has handled the answer. Waiting until
        // nothing is in flight keeps a send that is still open from being missing in the counts
        // below.
        ASSERT_TRUE(waitForStatus(root.path(), [](const std::string& s) {
            return s.find("\"in_flight\": 0") != std::string::npos;
        }));
        EXPECT_EQ(server.requests().size(), c.sent);
        if (c.counter) {
            EXPECT_EQ(statusCounter(root.path(), c.counter), 5) << engine.log();
        } else {
            EXPECT_EQ(statusCounter(root.path(), "waiting"), 5 - static_cast<long long>(c.sent));
        }
    }
}

TEST_F(EngineProcessTest, SwitchedOffSubmissionsAreNeitherSentNorKept) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    std::string queued, refused;
    // This one is delayed by an hour so that it is still in the queue when submissions are
    // switched off.
    Held<CFDataRef> delayed = detection(
        url(),
        [](QenSubSDK::Submission& s) {
            s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, number(3600).get());
        },
        &queued);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, delayed.get()), kCFMessagePortSuccess);
    std::shared_ptr<QenSubSDK::DataStoreDomain> store;
    ASSERT_EQ(QenSubSDK::DataStoreDomain::Create(store, false).value(), 100);
    // The switch is made in the data store, not by a message to the engine. The engine has to
    // notice it by itself, both for what it receives next and for what it already holds.
    ASSERT_EQ(store->SetSubmissionsEnabled(false).value(), 100);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, detection(url(), nullptr, &refused).get()),
              kCFMessagePortSuccess);
    // Two drops: the delayed submission that was queued and the one sent after the switch. Nothing
    // polls here, so both must be recorded by the time the status is read.
    EXPECT_EQ(statusCounter(_root.path(), "dropped.consent"), 2);
    EXPECT_EQ(statusCounter(_root.path(), "waiting"), 0);
    EXPECT_TRUE(_server.requests().empty());
    // Both say why they went: the one taken out of the queue, and the one dropped on receipt.
    for (const std::string& uuid : {queued, refused}) {
        const nlohmann::json status = statusDocument(_root.path(), uuid);
        EXPECT_EQ(status["state"], "dropped") << status;
        EXPECT_EQ(status["reason"], "consent") << status;
    }
}

TEST_F(EngineProcessTest, ServerAnswersDecideRetries) {
    // The low retry floor makes the three attempts on /missing follow each other quickly. It also
    // shows that the two seconds on /busy come from Retry-After and not from the floor.
    ASSERT_TRUE(_engine.start({"--retry-floor", "0.1"})) << _engine.log();
    // 503 with Retry-After 2: sent again two seconds later or more.
    ServerAnswer busy;
    busy.status = 503;
    busy.retryAfter = "2";
    busy.path = "/busy";
    // The answer is queued before the submission is sent, because the engine may deliver as soon
    // as it has the submission. Its path ties it to requests for /busy.
    _server.enqueue(busy);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(url("/busy"), "busy").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1));
    // The clock starts when the poll notices the first request, which is a little after it
    // arrived. The measured gap is therefore shorter than the real one, and 1900 ms instead of
    // 2000 leaves room for that.
    const auto firstSeen = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForRequests(_server, 2)) << _engine.log();
    EXPECT_GE(std::chrono::steady_clock::now() - firstSeen, std::chrono::milliseconds(1900));
    EXPECT_EQ(_server.requests()[1].header("X-SubmissionRetry-Count"), "2");

    // 404 three times: dropped as rejected.
    ServerAnswer missing;
    missing.status = 404;
    missing.path = "/missing";
    for (int i = 0; i < 3; ++i)
        _server.enqueue(missing);
    std::string uuid;
    ASSERT_EQ(
        sendToEngine(QenSubSDK::kEngineMessageSubmission, detection(url("/missing"), nullptr, &uuid).get()),
        kCFMessagePortSuccess);
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"rejected\": 1") != std::string::npos;
    })) << _engine.log();
    std::size_t missingRequests = 0;
    // The server also holds the two requests for /busy, so the total would be 5. Adding the
    // comparison, which is 0 or 1, counts only those for /missing.
    for (const auto& request : _server.requests())
        missingRequests += request.path == "/missing";
    EXPECT_EQ(missingRequests, 3u);

    // The drop names the server's answer behind it, in the engine's status and the submission's.
    EXPECT_EQ(statusDocument(_root.path())["drop_causes"]["rejected"]["404 Answer"], 1);
    std::string text;
    ASSERT_EQ(qensub_test::runCommand(qensubPath() + " --root '" + _root.path() + "' status", &text), 0);
    EXPECT_NE(text.find("  rejected: 404 Answer: 1\n"), std::string::npos) << text;
    // The submission has left the queue by now, yet its uuid still leads to the reason, the cause
    // and every attempt made.
    const nlohmann::json gone = statusDocument(_root.path(), uuid);
    EXPECT_EQ(gone["state"], "dropped") << gone;
    EXPECT_EQ(gone["reason"], "rejected");
    EXPECT_EQ(gone["cause"], "404 Answer");
    ASSERT_EQ(gone["attempts"].size(), 3u) << gone;
    for (const auto& attempt : gone["attempts"]) {
        EXPECT_EQ(attempt["result"], 255);
        EXPECT_EQ(attempt["http_status"], 404);
    }
    ASSERT_EQ(qensub_test::runCommand(qensubPath() + " --root '" + _root.path() + "' status " + uuid, &text),
              0);
    EXPECT_NE(text.find(uuid + ": dropped (rejected: 404 Answer) at "), std::string::npos) << text;
    EXPECT_NE(text.find("attempt 3 at "), std::string::npos) << text;
}

TEST_F(EngineProcessTest, AKillBetweenAttemptsKeepsTheRetryCount) {
    // The floor of one second leaves time to kill the engine before it tries again. After the
    // restart a shorter floor saves waiting.
    ASSERT_TRUE(_engine.start({"--retry-floor", "1"})) << _engine.log();
    ServerAnswer failing;
    failing.status = 500;
    // Only one failure is queued, so the attempt after the restart gets the server's normal answer
    // and is delivered.
    _server.enqueue(failing);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(url(), "kept").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1));
    // SIGKILL gives the engine no chance to save anything on its way out. The kill may also land
    // before the 500 has been handled; in both cases the next attempt must count as the second, so
    // the count has to be on disk by the time the request is out.
    _engine.kill();
    ASSERT_TRUE(_engine.start({"--retry-floor", "0.1"})) << _engine.log();
    ASSERT_TRUE(waitForRequests(_server, 2)) << _engine.log();
    const auto requests = _server.requests();
    EXPECT_EQ(requests[0].header("X-SubmissionRetry-Count"), "1");
    EXPECT_EQ(requests[1].header("X-SubmissionRetry-Count"), "2");
    ASSERT_TRUE(waitForStatus(
        _root.path(), [](const std::string& s) { return s.find("\"delivered\": 1") != std::string::npos; }));
}

} // namespace

namespace {

// Fifty products at once, each handing a hundred submissions to the engine through qensub send
// (Engine::copyConnection in a signed program): each arrives exactly once.
TEST_F(EngineProcessTest, ManyClientProcessesEachSubmissionArrivesOnce) {
    constexpr int kClients = 50;
    constexpr int kPerClient = 100;
    ASSERT_TRUE(_engine.start({"--parallel", "8"})) << _engine.log();
    std::vector<std::string> commands;
    // Files and command lines are prepared before any thread starts, so that the clients run at
    // the same time. Tags go from c0-0 to c49-99, which makes 50 * 100 = 5000 different ones.
    for (int client = 0; client < kClients; ++client) {
        std::string command = qensubPath() + " --root '" + _root.path() + "' send";
        for (int i = 0; i < kPerClient; ++i) {
            const std::string tag = "c" + std::to_string(client) + "-" + std::to_string(i);
            const std::string file = _root.file(tag + ".bplist");
            Held<CFDataRef> data = tagged(url(), tag);
            qensub_test::writeFile(file,
                                   std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                                               static_cast<std::size_t>(CFDataGetLength(data.get()))));
            command += " '" + file + "'";
        }
        commands.push_back(command);
    }
    std::vector<std::thread> clients;
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed. The client number is captured by value because the loop
    // variable changes.
    std::vector<int> results(kClients, -1);
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&, client] { results[client] = qensub_test::runCommand(commands[client]); });
    for (std::thread& client : clients)
        client.join();
    for (int client = 0; client < kClients; ++client)
        EXPECT_EQ(results[client], 0) << "client " << client;

    ASSERT_TRUE(waitForDelivered(_root.path(), kClients * kPerClient, std::chrono::seconds(600)))
        << _engine.log();
    // The number of different tags shows that none is missing, and the count per tag shows that
    // none came twice. A bare total of 5000 could hide one loss behind one duplicate.
    std::map<std::string, int> seen;
    for (const auto& request : _server.requests())
        ++seen[request.header("X-Scan-Technology")];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kPerClient));
    for (const auto& entry : seen)
        EXPECT_EQ(entry.second, 1) << entry.first;
}

} // namespace

namespace {

// The engine killed twenty times at random moments while a product keeps sending and the engine
// keeps delivering: every submission whose send was confirmed reaches the server at least once, and
// the store opens every time.
TEST_F(EngineProcessTest, KilledAtRandomMomentsLosesNothingItConfirmed) {
    ASSERT_TRUE(_engine.start({"--retry-floor", "0.05"})) << _engine.log();
    std::atomic<bool> sending{true};
    std::mutex confirmedLock;
    std::vector<std::string> confirmed;
    // A tag is noted only after its send was confirmed. A send cut off by a kill may still arrive
    // but is not demanded, and since the number grows either way its tag is not used again.
    std::thread product([&] {
        for (int i = 0; sending; ++i) {
            const std::string tag = "k" + std::to_string(i);
            if (sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(url(), tag).get()) ==
                kCFMessagePortSuccess) {
                std::lock_guard<std::mutex> hold(confirmedLock);
                confirmed.push_back(tag);
            }
        }
    });
    // The fixed seed repeats the same pauses on each run, though what the engine is doing when it
    // is killed still differs.
    std::mt19937 random(20261230);
    for (int kill = 0; kill < 20; ++kill) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 150)(random)));
        _engine.kill();
        ASSERT_TRUE(_engine.start({"--retry-floor", "0.05"})) << "restart " << kill << "\n" << _engine.log();
    }
    // The product is stopped and joined before the wait below; while it keeps sending, an empty
    // queue would be only a passing state.
    sending = false;
    product.join();

    std::lock_guard<std::mutex> hold(confirmedLock);
    ASSERT_FALSE(confirmed.empty());
    // Both must be zero: a submission being sent is no longer waiting but has not arrived for
    // certain either.
    ASSERT_TRUE(waitForStatus(
        _root.path(),
        [](const std::string& s) {
            return s.find("\"waiting\": 0") != std::string::npos &&
                   s.find("\"in_flight\": 0") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << _engine.log();
    // A set, because duplicates are allowed here: an engine killed after the server took a request
    // but before it recorded the delivery sends it again.
    std::set<std::string> received;
    for (const auto& request : _server.requests())
        received.insert(request.header("X-Scan-Technology"));
    for (const std::string& tag : confirmed)
        EXPECT_TRUE(received.count(tag)) << tag << " was confirmed but never arrived";
}

} // namespace
