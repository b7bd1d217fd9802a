// qensub-engine in field conditions that must neither lose nor stall a report: a server that is not
// there yet, a state folder that fills up and empties, a damaged queue file, a product that hands a
// delivered submission over again, and a queue another process keeps locked.
#include "DamagedPage.h"
#include "EngineTestSupport.h"
#include "SideConnection.h"

#include "EnginePaths.h"

#include <QenSubmission/EngineMessages.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;

class EngineFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { useRoot(_root.path()); }
    void TearDown() override { useRoot(""); }

    qensub_test::TemporaryFolder _root;
};

// A port on the loopback that nothing listens on (taken from the kernel, then let go).
int unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Waits until the engine's log holds the text count times; false after the limit.
bool waitForLog(const EngineProcess& engine, const std::string& text, std::size_t count,
                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (occurrences(engine.log(), text) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool settled(const std::string& status) {
    return status.find("\"waiting\": 0") != std::string::npos &&
           status.find("\"in_flight\": 0") != std::string::npos;
}

// No server at first: the refused connections are not rejections, however many; once the server is
// there the detection is delivered. An answer of the server still rejects (three 404s drop it).
TEST_F(EngineFaultsTest, AServerThatIsNotThereYetIsWaitedFor) {
    const int port = unusedPort();
    ASSERT_GT(port, 0);
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start({"--retry-floor", "1"})) << engine.log();
    std::string uuid;
    Held<CFDataRef> report = detection(
        "http://127.0.0.1:" + std::to_string(port) + "/dis",
        [](QenSubSDK::Submission& s) {
            static_cast<QenSubSDK::DIS::Base&>(s).setSubmissionDataValue(
                QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("outage"));
        },
        &uuid);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, report.get()), kCFMessagePortSuccess);
    // More failed attempts than the rejections that drop a submission.
    ASSERT_TRUE(waitForLog(engine, "(result 255 (connection refused))", 4, std::chrono::seconds(60)))
        << engine.log();
    EXPECT_EQ(statusCounter(_root.path(), "dropped.rejected"), 0) << engine.log();
    EXPECT_EQ(statusCounter(_root.path(), "waiting") + statusCounter(_root.path(), "in_flight"), 1);
    const nlohmann::json waiting = statusDocument(_root.path(), uuid);
    EXPECT_TRUE(waiting["state"] == "waiting" || waiting["state"] == "in flight") << waiting;
    const std::string controlId = waiting.value("control_id", "");
    EXPECT_FALSE(controlId.empty()) << waiting;
    EXPECT_NE(statusDocument(_root.path())["last_errors"].value(controlId, "").find("connection refused"),
              std::string::npos);

    RecordingServer server(port);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmissionID, bytes(uuid).get()), kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 1, std::chrono::seconds(20))) << engine.log();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-Scan-Technology"), "outage");
    EXPECT_GE(std::stoi(server.requests()[0].header("X-SubmissionRetry-Count")), 5);
    EXPECT_EQ(statusCounter(_root.path(), "dropped.rejected"), 0);

    // Attempt by attempt: the refused connections, then the delivery, which ends the control ID's
    // last error.
    const nlohmann::json delivered = statusDocument(_root.path(), uuid);
    EXPECT_EQ(delivered["state"], "delivered") << delivered;
    const nlohmann::json& attempts = delivered["attempts"];
    ASSERT_GE(attempts.size(), 5u) << delivered;
    for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i]["attempt"], i + 1);
        EXPECT_EQ(attempts[i]["cause"], "connection refused") << attempts[i];
        EXPECT_FALSE(attempts[i].contains("http_status")) << attempts[i];
    }
    EXPECT_EQ(attempts.back()["result"], 0);
    EXPECT_EQ(attempts.back()["http_status"], 200);
    EXPECT_TRUE(statusDocument(_root.path())["last_errors"].empty()) << statusDocument(_root.path());
}

// A product whose send said "did not confirm" sends again after the first copy was delivered: the
// second is confirmed and counted, not delivered again.
TEST_F(EngineFaultsTest, ASubmissionHandedOverAgainAfterItsDeliveryIsNotSentTwice) {
    RecordingServer server;
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start()) << engine.log();
    Held<CFDataRef> report = tagged(server.url("/dis"), "once");
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, report.get()), kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 1, std::chrono::seconds(20))) << engine.log();
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, report.get()), kCFMessagePortSuccess);
    // Once confirmed, it is committed: counted, and nothing waits.
    EXPECT_EQ(statusCounter(_root.path(), "dropped.duplicate"), 1) << engine.log();
    EXPECT_TRUE(waitForStatus(_root.path(), settled));
    // A restart does not forget it either.
    EXPECT_EQ(engine.stop(std::chrono::seconds(5)), 0) << engine.log();
    ASSERT_TRUE(engine.start()) << engine.log();
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, report.get()), kCFMessagePortSuccess);
    EXPECT_EQ(statusCounter(_root.path(), "dropped.duplicate"), 2);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), "next").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 2, std::chrono::seconds(20))) << engine.log();
    EXPECT_EQ(server.requests().size(), 2u);
}

// 4,000 bytes of the queue file overwritten while the engine is stopped: `qensub status` says so and
// exits 1; the engine moves the file aside, carries what it can read into a fresh queue, says what
// it did and serves on.
TEST_F(EngineFaultsTest, ADamagedQueueIsMovedAsideAndTheEngineServesOn) {
    RecordingServer server;
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start()) << engine.log();
    const std::string padding(3000, 'p');
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                               tagged(server.url("/dis"), "waiting-" + std::to_string(i),
                                      [&](QenSubSDK::Submission& s) {
                                          s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey,
                                                        number(3600).get());
                                          s.setProperty(CFSTR("padding"), bytes(padding).get());
                                      })
                                   .get()),
                  kCFMessagePortSuccess);
    ASSERT_EQ(engine.stop(std::chrono::seconds(5)), 0) << engine.log();
    const std::string queue = qensub_engine::queuePath();
    ASSERT_TRUE(qensub_test::overwriteMiddleLeaf(queue, "queue", '\x3C'));
    std::string output;
    EXPECT_EQ(qensub_test::runCommand(qensubPath() + " --root '" + _root.path() + "' status 2>&1", &output),
              1);
    EXPECT_NE(output.find(queue), std::string::npos) << output;
    EXPECT_NE(output.find("damaged"), std::string::npos) << output;

    ASSERT_TRUE(engine.start()) << engine.log();
    EXPECT_NE(engine.log().find("moved it to " + queue + ".damaged-"), std::string::npos) << engine.log();
    EXPECT_EQ(qensub_test::runCommand(qensubPath() + " --root '" + _root.path() + "' status", &output), 0);
    const long long carried = statusCounter(_root.path(), "waiting");
    EXPECT_GT(carried, 0);
    EXPECT_LT(carried, 40);
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), "after").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(server, 1)) << engine.log();
    EXPECT_EQ(server.requests()[0].header("X-Scan-Technology"), "after");
}

// The queue's folder on a 4 MiB tmpfs that fills up while submissions are due, so that the passes
// recording their attempts fail; once room comes back everything is delivered within seconds, with
// no new send and no restart.
TEST_F(EngineFaultsTest, AFullDiskStallsNothingOnceRoomComesBack) {
    const auto outcome = runWithSmallFolder(qensub_engine::stateFolder(), 4u << 20, [this] {
        RecordingServer server;
        EngineProcess engine(_root.path());
        ASSERT_TRUE(engine.start({"--parallel", "4"})) << engine.log();
        constexpr int kReports = 10;
        const auto dueSoon = [](QenSubSDK::Submission& s) {
            s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, number(2).get());
        };
        for (int i = 0; i < kReports; ++i)
            ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                                   tagged(server.url("/dis"), "due-" + std::to_string(i), dueSoon).get()),
                      kCFMessagePortSuccess)
                << engine.log();
        // Fill what is left of the folder.
        const std::string filler = qensub_engine::stateFolder() + "/filler";
        {
            std::ofstream file(filler, std::ios::binary);
            const std::string block(4096, 'f');
            while (file.write(block.data(), static_cast<std::streamsize>(block.size())) && file.flush()) {
            }
        }
        ASSERT_TRUE(waitForLog(engine, "cannot record the outcome of sends and new attempts", 1,
                               std::chrono::seconds(30)))
            << engine.log();
        ASSERT_EQ(std::remove(filler.c_str()), 0);
        ASSERT_TRUE(waitForDelivered(_root.path(), kReports, std::chrono::seconds(30))) << engine.log();
        EXPECT_TRUE(waitForStatus(_root.path(), settled)) << engine.log();
        EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kReports));
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "private mount namespaces or tmpfs mounts are not permitted here";
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

// The data store's daily count of a control ID after deliveries; -1 when it cannot be read.
long long dailyCount() {
    std::shared_ptr<QenSubSDK::DataStoreDomain> store;
    std::uint32_t count = 0;
    if (QenSubSDK::DataStoreDomain::Create(store, false) != QenSS::ErrorCode::kSuccess ||
        store->GetCountForControlIDSinceToday(QenSubSDK::DIS::kDISPingServiceName, count) !=
            QenSS::ErrorCode::kSuccess)
        return -1;
    return count;
}

// Deliveries whose daily counts wait in the queue when the engine is killed are counted once after
// the restart, however the kill fell between the queue's commit and the data store's.
TEST_F(EngineFaultsTest, AKillAfterDeliveriesNeitherLosesNorDoublesTheirDailyCounts) {
    RecordingServer server;
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start()) << engine.log();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                               tagged(server.url("/dis"), "counted-" + std::to_string(i)).get()),
                  kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 3, std::chrono::seconds(20))) << engine.log();
    engine.kill();
    ASSERT_TRUE(engine.start()) << engine.log();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dailyCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dailyCount(), 3) << engine.log();
    // Once more: a clean stop and start counts nothing again.
    EXPECT_EQ(engine.stop(std::chrono::seconds(5)), 0) << engine.log();
    ASSERT_TRUE(engine.start()) << engine.log();
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), "fourth").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 4, std::chrono::seconds(20))) << engine.log();
    while (dailyCount() < 4 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dailyCount(), 4) << engine.log();
}

// The data store cannot take a delivery's daily count (its records are of another kind): the engine
// leaves the store open to other processes, and counts the delivery once the store can take it.
TEST_F(EngineFaultsTest, ADailyCountTheStoreRefusesIsCountedOnceItCanBe) {
    std::shared_ptr<QenSubSDK::DataStoreDomain> store;
    ASSERT_EQ(QenSubSDK::DataStoreDomain::Create(store, false), QenSS::ErrorCode::kSuccess);
    ASSERT_EQ(store->SetCommit(QenSubSDK::kSubmissionsInfoKey, std::string("not records")),
              QenSS::ErrorCode::kSuccess);
    RecordingServer server;
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start()) << engine.log();
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), "refused").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForDelivered(_root.path(), 1, std::chrono::seconds(20))) << engine.log();
    ASSERT_TRUE(waitForLog(engine, "cannot record the daily counts", 1, std::chrono::seconds(20)))
        << engine.log();
    EXPECT_EQ(store->DeleteAndCommit(QenSubSDK::kSubmissionsInfoKey), QenSS::ErrorCode::kSuccess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dailyCount() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dailyCount(), 1) << engine.log();
}

// Another process holds the queue's write lock while a submission falls due: the pass that cannot
// begin its transaction records nothing, and once the lock is let go the submission is delivered
// with its first attempt, nothing left in flight.
TEST_F(EngineFaultsTest, APassThatCannotBeginLeavesNothingInFlight) {
    RecordingServer server;
    EngineProcess engine(_root.path());
    ASSERT_TRUE(engine.start()) << engine.log();
    const auto dueSoon = [](QenSubSDK::Submission& s) {
        s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, number(3).get());
    };
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                           tagged(server.url("/dis"), "locked", dueSoon).get()),
              kCFMessagePortSuccess);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(qensub_engine::queuePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, qensub_test::kSideConnectionWaitMs);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    if (!server.requests().empty()) {
        sqlite3_close(db);
        GTEST_SKIP() << "the submission was delivered before the lock was taken (a very slow machine)";
    }
    const bool failed = waitForLog(engine, "cannot begin a delivery pass", 1, std::chrono::seconds(40));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(failed) << engine.log();
    ASSERT_TRUE(waitForDelivered(_root.path(), 1, std::chrono::seconds(20))) << engine.log();
    EXPECT_TRUE(waitForStatus(_root.path(), settled)) << engine.log();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-SubmissionRetry-Count"), "1");
}

} // namespace
