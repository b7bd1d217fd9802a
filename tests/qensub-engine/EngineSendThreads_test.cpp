// qensub-engine's sends run on send threads while its run loop keeps the queue: many sends at once
// are each settled once, sends that hang do not hold up the others and are cancelled at stop without
// being recorded, and a send that cannot begin on its thread is settled like any other outcome.
#include "EngineTestSupport.h"

#include <QenSubmission/EngineMessages.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;
using qensub_test::ServerAnswer;

class EngineSendThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { useRoot(_root.path()); }
    void TearDown() override { useRoot(""); }

    // Requests the server received, by their scan-technology tag.
    std::map<std::string, std::vector<qensub_test::RecordedRequest>> requestsByTag() const {
        std::map<std::string, std::vector<qensub_test::RecordedRequest>> byTag;
        for (const auto& request : _server.requests())
            byTag[request.header("X-Scan-Technology")].push_back(request);
        return byTag;
    }

    void hand(const std::string& path, const std::string& tag) {
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(_server.url(path), tag).get()),
                  kCFMessagePortSuccess);
    }

    qensub_test::TemporaryFolder _root;
    RecordingServer _server;
    EngineProcess _engine{_root.path()};
};

// Sixteen sends at once over the send threads, while more arrive: each submission reaches the
// server once, on its first attempt, and the threads keep their connections for their next sends.
TEST_F(EngineSendThreadsTest, ManySendsAtOnceAreEachSettledOnce) {
    constexpr int kSubmissions = 150;
    constexpr std::size_t kParallel = 16;
    ASSERT_TRUE(_engine.start({"--parallel", std::to_string(kParallel)})) << _engine.log();
    for (int i = 0; i < kSubmissions; ++i)
        hand("/dis", "many-" + std::to_string(i));
    ASSERT_TRUE(waitForDelivered(_root.path(), kSubmissions, std::chrono::seconds(60))) << _engine.log();
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"waiting\": 0") != std::string::npos &&
               s.find("\"in_flight\": 0") != std::string::npos;
    })) << _engine.log();

    const auto byTag = requestsByTag();
    std::set<std::string> connections;
    for (int i = 0; i < kSubmissions; ++i) {
        const auto found = byTag.find("many-" + std::to_string(i));
        ASSERT_NE(found, byTag.end()) << i;
        ASSERT_EQ(found->second.size(), 1u) << "many-" << i << " was sent more than once";
        EXPECT_EQ(found->second[0].header("X-SubmissionRetry-Count"), "1");
        connections.insert(found->second[0].peer);
    }
    EXPECT_EQ(statusCounter(_root.path(), "delivered"), kSubmissions);
    // No more connections than sends at once: a thread's next send takes a connection it kept.
    EXPECT_LE(connections.size(), kParallel);
    EXPECT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
}

// Three sends hang at the server: the others are delivered meanwhile. SIGTERM cancels the three on
// their threads, records nothing of them, and the next engine sends them again.
TEST_F(EngineSendThreadsTest, SendsInFlightAtStopStayQueuedAndGoAgain) {
    ServerAnswer hang;
    hang.action = ServerAnswer::Action::Hang;
    hang.path = "/hang";
    for (int i = 0; i < 3; ++i)
        _server.enqueue(hang);
    ASSERT_TRUE(_engine.start()) << _engine.log();
    for (int i = 0; i < 3; ++i)
        hand("/hang", "hung-" + std::to_string(i));
    for (int i = 0; i < 30; ++i)
        hand("/dis", "meanwhile-" + std::to_string(i));
    ASSERT_TRUE(waitForDelivered(_root.path(), 30, std::chrono::seconds(30))) << _engine.log();
    ASSERT_TRUE(waitForRequests(_server, 33)) << _engine.log();

    EXPECT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
    EXPECT_NE(_engine.log().find("stopped; 3 sends in flight stay queued"), std::string::npos)
        << _engine.log();
    EXPECT_EQ(statusCounter(_root.path(), "delivered"), 30);
    EXPECT_EQ(statusCounter(_root.path(), "waiting") + statusCounter(_root.path(), "in_flight"), 3);

    ASSERT_TRUE(_engine.start()) << _engine.log();
    ASSERT_TRUE(waitForDelivered(_root.path(), 33, std::chrono::seconds(30))) << _engine.log();
    const auto byTag = requestsByTag();
    for (int i = 0; i < 3; ++i) {
        const auto& requests = byTag.at("hung-" + std::to_string(i));
        ASSERT_EQ(requests.size(), 2u) << "hung-" << i;
        EXPECT_EQ(requests[1].header("X-SubmissionRetry-Count"), "2");
    }
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(byTag.at("meanwhile-" + std::to_string(i)).size(), 1u) << "meanwhile-" << i;
    EXPECT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
}

// A submission without a usable server cannot begin its send on its thread: each attempt is
// settled as a refusal (three, then "rejected") while the sends beside it are delivered.
TEST_F(EngineSendThreadsTest, ASendThatCannotBeginIsSettledBesideTheOthers) {
    ASSERT_TRUE(_engine.start({"--retry-floor", "0.05"})) << _engine.log();
    std::string uuid;
    Held<CFDataRef> serverless = detection(
        _server.url("/dis"),
        [](QenSubSDK::Submission& s) {
            s.setProperty(QenSubSDK::kQenSubSDKSubmissionURLKey, CFSTR("no URL"));
        },
        &uuid);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, serverless.get()), kCFMessagePortSuccess);
    for (int i = 0; i < 20; ++i)
        hand("/dis", "beside-" + std::to_string(i));
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"rejected\": 1") != std::string::npos &&
               s.find("\"waiting\": 0") != std::string::npos &&
               s.find("\"in_flight\": 0") != std::string::npos;
    })) << _engine.log();
    EXPECT_EQ(statusCounter(_root.path(), "delivered"), 20);
    const nlohmann::json gone = statusDocument(_root.path(), uuid);
    EXPECT_EQ(gone["reason"], "rejected") << gone;
    ASSERT_EQ(gone["attempts"].size(), 3u) << gone;
    for (const auto& attempt : gone["attempts"])
        EXPECT_FALSE(attempt.contains("http_status")) << attempt;
    EXPECT_NE(_engine.log().find("sending " + uuid + " failed: the submission has no delivery services"),
              std::string::npos)
        << _engine.log();
    EXPECT_EQ(_server.requests().size(), 20u);
}

// Sends that never end hold every slot of --parallel: the due rows behind them are neither sent
// nor left in flight, however many passes run for the sends that did end.
TEST_F(EngineSendThreadsTest, SendsThatDoNotEndHoldTheParallelLimit) {
    constexpr int kParallel = 4;
    ServerAnswer hang;
    hang.action = ServerAnswer::Action::Hang;
    hang.path = "/hang";
    for (int i = 0; i < kParallel + 2; ++i)
        _server.enqueue(hang);
    ASSERT_TRUE(_engine.start({"--parallel", std::to_string(kParallel)})) << _engine.log();
    // Each delivered one frees its slot for the next, until the hanging ones hold them all.
    for (int i = 0; i < 10; ++i)
        hand("/dis", "before-" + std::to_string(i));
    for (int i = 0; i < kParallel + 2; ++i)
        hand("/hang", "hung-" + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        hand("/dis", "after-" + std::to_string(i));
    ASSERT_TRUE(waitForDelivered(_root.path(), 10, std::chrono::seconds(30))) << _engine.log();
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"in_flight\": " + std::to_string(kParallel)) != std::string::npos;
    })) << _engine.log();
    ASSERT_TRUE(waitForRequests(_server, 10 + kParallel)) << _engine.log();

    EXPECT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
    EXPECT_NE(_engine.log().find("stopped; " + std::to_string(kParallel) + " sends in flight stay queued"),
              std::string::npos)
        << _engine.log();
    EXPECT_EQ(_server.requests().size(), static_cast<std::size_t>(10 + kParallel));
    for (const auto& entry : requestsByTag())
        EXPECT_EQ(entry.first.rfind("after-", 0), std::string::npos) << entry.first << " was sent";
    EXPECT_EQ(statusCounter(_root.path(), "delivered"), 10);
    EXPECT_EQ(statusCounter(_root.path(), "waiting") + statusCounter(_root.path(), "in_flight"),
              kParallel + 2 + 10);
}

} // namespace
