// qensub-engine against senders that misbehave, an unreachable first server and a state folder that
// fills up; after each, the engine still serves ordinary clients.
#include "EngineTestSupport.h"

#include "EnginePaths.h"

#include <gtest/gtest.h>

#include <QenSubmission/EngineMessages.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/ZSharedObject.h>

#include <grp.h>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;

constexpr std::uint16_t kRequestFrame = 2;
constexpr std::uint16_t kConfirmationFrame = 3;
constexpr std::uint16_t kReplyFrame = 4;

class EngineHostileTest : public ::testing::Test {
protected:
    void SetUp() override { useRoot(_root.path()); }
    void TearDown() override { useRoot(""); }

    // An ordinary client hands a submission over and the server receives it.
    void expectServed(RecordingServer& server, const std::string& tag) {
        const std::size_t before = server.requests().size();
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), tag).get()),
                  kCFMessagePortSuccess);
        ASSERT_TRUE(waitForRequests(server, before + 1)) << _engine.log();
        EXPECT_EQ(server.requests().back().header("X-Scan-Technology"), tag);
    }

    qensub_test::TemporaryFolder _root;
    RecordingServer _server;
    EngineProcess _engine{_root.path()};
};

std::string text(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
}

TEST_F(EngineHostileTest, ASenderThatStopsHalfwayStallsOnlyItself) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    const int stalled = connectTo(portSocketPath());
    ASSERT_GE(stalled, 0);
    const std::string half =
        frameHeader(kRequestFrame, QenSubSDK::kEngineMessageSubmission, 4096) + std::string(100, 'x');
    ASSERT_EQ(send(stalled, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    expectServed(_server, "beside a stalled sender");
    close(stalled);
    expectServed(_server, "after the stalled sender left");
    EXPECT_EQ(statusCounter(_root.path(), "dropped.undecodable"), 0);
}

TEST_F(EngineHostileTest, AThousandIdleConnectionsDoNotCrowdOutAClient) {
    constexpr rlim_t kIdle = 1000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < kIdle + 200) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kIdle + 200)
            GTEST_SKIP() << "the descriptor limit " << limit.rlim_max
                         << " cannot hold a thousand connections";
        limit.rlim_cur = kIdle + 200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_TRUE(_engine.start()) << _engine.log();
    std::vector<int> idle;
    for (rlim_t i = 0; i < kIdle; ++i) {
        const int fd = connectTo(portSocketPath());
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // Every other idle sender has begun a header and says no more.
    for (std::size_t i = 0; i < idle.size(); i += 2)
        ASSERT_EQ(send(idle[i], "QMP", 3, MSG_NOSIGNAL), 3);
    expectServed(_server, "among a thousand idle senders");
    for (int fd : idle)
        close(fd);
    expectServed(_server, "after the idle senders left");
}

// A sender running as nobody: its connection is refused, or its message is neither confirmed nor kept.
TEST_F(EngineHostileTest, ASenderWhoseUserIsNotAllowedIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
    constexpr uid_t kNobody = 65534;
    const gid_t nobodyGroup = 65534;
    if (group* allowed = getgrnam("qensub")) {
        for (char** member = allowed->gr_mem; *member; ++member)
            if (std::string(*member) == "nobody")
                GTEST_SKIP() << "nobody is a member of the allowed group here";
    }
    ASSERT_EQ(chmod(_root.path().c_str(), 0755), 0);
    ASSERT_TRUE(_engine.start()) << _engine.log();
    const std::string frame = [&] {
        Held<CFDataRef> data = tagged(_server.url("/dis"), "from nobody");
        return frameHeader(kRequestFrame, QenSubSDK::kEngineMessageSubmission,
                           static_cast<std::uint32_t>(CFDataGetLength(data.get()))) +
               text(data.get());
    }();
    const std::string socketPath = portSocketPath();

    // The child only makes system calls: 0 confirmed, 1 closed unconfirmed, 2 no connection, 4 no user
    // change.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(kNobody) != 0) _exit(4);
        const int fd = connectTo(socketPath);
        if (fd < 0) _exit(2);
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            _exit(1);
        char answer[16];
        std::size_t got = 0;
        while (got < sizeof answer) {
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, 10000) != 1) _exit(5);
            const ssize_t count = recv(fd, answer + got, sizeof answer - got, 0);
            if (count <= 0) _exit(1);
            got += static_cast<std::size_t>(count);
        }
        const unsigned char type = static_cast<unsigned char>(answer[6]);
        _exit(type == kConfirmationFrame || type == kReplyFrame ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int outcome = WEXITSTATUS(status);
    ASSERT_TRUE(outcome == 1 || outcome == 2) << "outcome " << outcome << "\n" << _engine.log();
    if (outcome == 1) {
        EXPECT_EQ(statusCounter(_root.path(), "refused.sender"), 1);
    }
    EXPECT_EQ(statusCounter(_root.path(), "waiting"), 0);
    expectServed(_server, "from root");
    ASSERT_EQ(_server.requests().size(), 1u);
}

Held<CFDictionaryRef> serverEntry(const std::string& host, int port) {
    Held<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerNameKey,
                         qensub_test::cfString(host).get());
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerPortKey, number(port).get());
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerURIKey, CFSTR("/stats/p"));
    return Held<CFDictionaryRef>(entry.release());
}

TEST_F(EngineHostileTest, AnUnreachableFirstServerMovesToTheSecond) {
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([this] {
        RecordingServer recording;
        EngineProcess engine(_root.path());
        ASSERT_TRUE(engine.start()) << engine.log();
        ZStSharedObject<QenSubSDK::StatPing::Submission> ping(new QenSubSDK::StatPing::Submission, false);
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey,
                          qensub_test::cfString(QenSubSDK::StatPing::kServiceBinding).get());
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey,
                          qensub_test::cfString(QenSubSDK::StatPing::kProductNameBinding).get());
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey,
                          qensub_test::cfString(QenSubSDK::StatPing::kComponentBinding).get());
        Held<CFMutableDictionaryRef> values(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(values.get(), CFSTR("module"), CFSTR("failover"));
        ping->setSubmissionDataValues(values.get(), static_cast<const void*>(nullptr));
        Held<CFDictionaryRef> first = serverEntry(qensub_test::kUnreachableHost, 80);
        Held<CFDictionaryRef> second = serverEntry("127.0.0.1", recording.port());
        const void* entries[] = {first.get(), second.get()};
        Held<CFArrayRef> list(CFArrayCreate(nullptr, entries, 2, &kCFTypeArrayCallBacks));
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey, list.get());
        Held<CFDataRef> data(static_cast<CFDataRef>(ping->copySerializedData(true)));
        ASSERT_TRUE(data);

        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, data.get()), kCFMessagePortSuccess);
        ASSERT_TRUE(waitForDelivered(_root.path(), 1, std::chrono::seconds(20))) << engine.log();
        const auto requests = recording.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/stats/p");
        EXPECT_NE(requests[0].query.find("module=failover"), std::string::npos) << requests[0].query;
        EXPECT_EQ(engine.stop(std::chrono::seconds(2)), 0) << engine.log();
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "private network namespaces are not permitted here";
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

// The queue's folder on a 1 MiB tmpfs. Submissions that wait an hour fill it; a send the engine cannot
// store is not confirmed. Once the confirmed ones are hurried out and delivered, room comes back.
TEST_F(EngineHostileTest, AFullStateFolderDeclinesInsteadOfLosing) {
    const auto outcome = runWithSmallFolder(qensub_engine::stateFolder(), 1u << 20, [this] {
        RecordingServer server;
        EngineProcess engine(_root.path());
        ASSERT_TRUE(engine.start()) << engine.log();
        const std::string padding(48 * 1024, 'p');
        const auto waitAnHour = [&](QenSubSDK::Submission& s) {
            s.setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, number(3600).get());
            s.setProperty(CFSTR("padding"), bytes(padding).get());
        };
        std::vector<std::pair<std::string, std::string>> confirmed; // tag, uuid
        std::set<std::string> declined;
        for (int i = 0; i < 100 && declined.size() < 3; ++i) {
            const std::string tag = "full-" + std::to_string(i);
            std::string uuid;
            Held<CFDataRef> data = detection(
                server.url("/dis"),
                [&](QenSubSDK::Submission& s) {
                    static_cast<QenSubSDK::DIS::Base&>(s).setSubmissionDataValue(
                        QenSubSDK::DIS::kDataKeyScanTechnology, qensub_test::cfString(tag).get());
                    waitAnHour(s);
                },
                &uuid);
            if (sendToEngine(QenSubSDK::kEngineMessageSubmission, data.get()) == kCFMessagePortSuccess)
                confirmed.emplace_back(tag, uuid);
            else
                declined.insert(tag);
        }
        ASSERT_FALSE(confirmed.empty()) << engine.log();
        ASSERT_EQ(declined.size(), 3u) << "the folder never filled up\n" << engine.log();
        ASSERT_EQ(engine.wait(std::chrono::milliseconds(0)), -1) << "the engine ended\n" << engine.log();
        EXPECT_EQ(statusCounter(_root.path(), "waiting"), static_cast<long long>(confirmed.size()))
            << engine.log();

        for (const auto& entry : confirmed)
            ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmissionID, bytes(entry.second).get()),
                      kCFMessagePortSuccess);
        ASSERT_TRUE(waitForRequests(server, confirmed.size())) << engine.log();
        ASSERT_TRUE(waitForDelivered(_root.path(), static_cast<long long>(confirmed.size()),
                                     std::chrono::seconds(20)))
            << engine.log();
        std::multiset<std::string> received;
        for (const auto& request : server.requests())
            received.insert(request.header("X-Scan-Technology"));
        for (const auto& entry : confirmed)
            EXPECT_EQ(received.count(entry.first), 1u) << entry.first;
        for (const std::string& tag : declined)
            EXPECT_EQ(received.count(tag), 0u) << tag << " was declined but sent";

        // Room again: a large submission is confirmed and delivered.
        const std::size_t before = server.requests().size();
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                               tagged(server.url("/dis"), "after room came back",
                                      [&](QenSubSDK::Submission& s) {
                                          s.setProperty(CFSTR("padding"), bytes(padding).get());
                                      })
                                   .get()),
                  kCFMessagePortSuccess)
            << engine.log();
        ASSERT_TRUE(waitForRequests(server, before + 1)) << engine.log();
        EXPECT_EQ(server.requests().back().header("X-Scan-Technology"), "after room came back");
        EXPECT_EQ(engine.stop(std::chrono::seconds(2)), 0) << engine.log();
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "private mount namespaces or tmpfs mounts are not permitted here";
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

} // namespace
