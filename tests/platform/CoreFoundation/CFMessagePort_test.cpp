// Message ports between processes: names, confirmation and replies, sender credentials, time-outs,
// servers that hang, die or restart, and sends from many threads at once. The serving side is a
// forked process running its own run loop, as the engine does.
#include "CFMessagePortTestSupport.h"

#include <QenSubmission/StatePaths.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

using cfmp_test::Behaviour;
using cfmp_test::bytesOf;
using cfmp_test::data;
using cfmp_test::patternBytes;
using cfmp_test::recordLine;
using cfmp_test::ServerProcess;
using qensub_test::Held;

constexpr CFTimeInterval kLongTimeout = 60.0; // never reached when things work
constexpr size_t kLimit = 16u * 1024 * 1024;  // the built-in message limit

// Counts invalidation callbacks; the port's context info is not used by remote ports.
std::atomic<int> gInvalidations{0};
void countInvalidation(CFMessagePortRef, void*) {
    ++gInvalidations;
}

class CFMessagePortTest : public cfmp_test::MessagePortTest {
protected:
    void SetUp() override {
        MessagePortTest::SetUp();
        gInvalidations = 0;
    }

    SInt32 sendOneWay(CFMessagePortRef port, SInt32 msgid, const std::vector<uint8_t>& bytes,
                      CFTimeInterval timeout = kLongTimeout) {
        return CFMessagePortSendRequest(port, msgid, data(bytes).get(), timeout, 0, nullptr, nullptr);
    }
    SInt32 request(CFMessagePortRef port, SInt32 msgid, const std::vector<uint8_t>& bytes,
                   std::vector<uint8_t>* reply, CFTimeInterval rcvTimeout = kLongTimeout) {
        CFDataRef raw = nullptr;
        SInt32 result = CFMessagePortSendRequest(port, msgid, data(bytes).get(), kLongTimeout, rcvTimeout,
                                                 kCFRunLoopDefaultMode, &raw);
        Held<CFDataRef> held(raw);
        *reply = bytesOf(raw);
        return result;
    }

    ServerProcess _server;
};

CFDataRef ignoreMessage(CFMessagePortRef, SInt32, CFDataRef, void*) {
    return nullptr;
}

TEST_F(CFMessagePortTest, NamesThatMakeNoSocketPathAreRefused) {
    // The socket path is the folder, "/" and the name: it must stay under 108 bytes.
    std::string folder;
    {
        Held<CFMessagePortRef> probe(
            CFMessagePortCreateLocal(nullptr, cf("p").get(), ignoreMessage, nullptr, nullptr));
        ASSERT_NE(probe, nullptr);
        folder = socketPath("p");
        folder.resize(folder.size() - 2);
    }
    const size_t room = 107 - folder.size() - 1; // longest name whose path fits with its NUL
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"", false},
        {"a/b", false},
        {".", false},
        {"..", false},
        {std::string("a\0b", 3), false},
        {std::string(room, 'n'), true},
        {std::string(room + 1, 'n'), false},
        {"com.qenvale.subsdk.messageport", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.name.size()) + " bytes: " + c.name.substr(0, 20));
        Held<CFStringRef> name(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.name.data()),
                                                       CFIndex(c.name.size()), kCFStringEncodingUTF8, false));
        Boolean shouldFree = false;
        Held<CFMessagePortRef> local(
            CFMessagePortCreateLocal(nullptr, name.get(), ignoreMessage, nullptr, &shouldFree));
        EXPECT_EQ(local != nullptr, c.accepted);
        EXPECT_EQ(shouldFree != 0, !c.accepted);
        if (local) {
            Held<CFMessagePortRef> remote(CFMessagePortCreateRemote(nullptr, name.get()));
            EXPECT_NE(remote, nullptr);
            EXPECT_TRUE(CFMessagePortIsRemote(remote.get()));
            EXPECT_FALSE(CFMessagePortIsRemote(local.get()));
            EXPECT_TRUE(CFEqual(CFMessagePortGetName(remote.get()), name.get()));
        }
    }
}

TEST_F(CFMessagePortTest, ThePersistentStateRootMovesThePortFolderToo) {
    qensub_test::TemporaryFolder root;
    QenSubSDK::SetPersistentStateRoot(root.path().c_str());
    Held<CFMessagePortRef> port(
        CFMessagePortCreateLocal(nullptr, cf("moved").get(), ignoreMessage, nullptr, nullptr));
    QenSubSDK::SetPersistentStateRoot(nullptr);
    ASSERT_NE(port, nullptr);
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        found = found || (entry.is_socket() && entry.path().filename() == "moved");
    EXPECT_TRUE(found);
}

TEST_F(CFMessagePortTest, NoServerMeansNoRemotePortAndAStaleSocketIsTakenOver) {
    EXPECT_EQ(remote(), nullptr);
    // A server killed without cleaning up leaves its socket file behind.
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    _server.kill();
    ASSERT_FALSE(socketPath().empty());
    EXPECT_EQ(remote(), nullptr);
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(sendOneWay(port.get(), 1, {1, 2, 3}), kCFMessagePortSuccess);
}

TEST_F(CFMessagePortTest, ANameServedElsewhereCannotBeTakenAndIsFreedByInvalidation) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Boolean shouldFree = false;
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, cf(kName).get(), ignoreMessage, nullptr, &shouldFree),
              nullptr);
    EXPECT_TRUE(shouldFree);
    _server.kill();

    Held<CFMessagePortRef> local(
        CFMessagePortCreateLocal(nullptr, cf(kName).get(), ignoreMessage, nullptr, nullptr));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(CFMessagePortCreateLocal(nullptr, cf(kName).get(), ignoreMessage, nullptr, nullptr), nullptr);
    CFMessagePortSetInvalidationCallBack(local.get(), countInvalidation);
    CFMessagePortInvalidate(local.get());
    CFMessagePortInvalidate(local.get());
    EXPECT_EQ(gInvalidations.load(), 1);
    EXPECT_FALSE(CFMessagePortIsValid(local.get()));
    EXPECT_EQ(CFMessagePortCreateRunLoopSource(nullptr, local.get(), 0), nullptr);
    EXPECT_TRUE(socketPath().empty());
    EXPECT_EQ(remote(), nullptr);
    EXPECT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
}

TEST_F(CFMessagePortTest, AOneWayMessageIsConfirmedOnlyAfterTheCallbackHasReturned) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    // The server writes its record before returning, so a confirmed message is on disk already.
    for (SInt32 msgid : {1, 2, -7}) {
        const std::vector<uint8_t> bytes = patternBytes(size_t(100 * (msgid + 8)), uint32_t(msgid));
        ASSERT_EQ(sendOneWay(port.get(), msgid, bytes), kCFMessagePortSuccess);
        ASSERT_FALSE(recorded().empty());
        EXPECT_EQ(recorded().back(), recordLine(msgid, bytes));
    }
    EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(CFMessagePortTest, RepliesCarryTheCallbacksBytesUpToTheLimit) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kEcho));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    for (size_t size : {size_t(0), size_t(1), size_t(8192), size_t(1024 * 1024 + 3), kLimit}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = patternBytes(size, uint32_t(size));
        std::vector<uint8_t> reply;
        ASSERT_EQ(request(port.get(), 5, bytes, &reply), kCFMessagePortSuccess);
        EXPECT_TRUE(reply == bytes);
    }
    // Over the limit: refused before anything is written, and the port stays usable.
    std::vector<uint8_t> reply{9};
    EXPECT_EQ(request(port.get(), 5, std::vector<uint8_t>(kLimit + 1), &reply), kCFMessagePortTransportError);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(request(port.get(), 5, {4, 2}, &reply), kCFMessagePortSuccess);
    EXPECT_EQ(reply, (std::vector<uint8_t>{4, 2}));
}

TEST_F(CFMessagePortTest, TheCallbackLearnsTheSendersProcessUserAndGroup) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kCredentials));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    std::vector<uint8_t> reply;
    ASSERT_EQ(request(port.get(), 1, {}, &reply), kCFMessagePortSuccess);
    std::ostringstream expected;
    expected << getpid() << " " << getuid() << " " << getgid();
    EXPECT_EQ(std::string(reply.begin(), reply.end()), expected.str());
    // Outside a callback there is no sender.
    pid_t pid = 0;
    EXPECT_FALSE(_CFMessagePortGetSenderCredentials(port.get(), &pid, nullptr, nullptr));
}

TEST_F(CFMessagePortTest, ADeclinedMessageFailsItsSendInsteadOfBeingConfirmed) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kDeclineOdd, recordFile()));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    CFMessagePortSetInvalidationCallBack(port.get(), countInvalidation);
    EXPECT_EQ(sendOneWay(port.get(), 2, {2}), kCFMessagePortSuccess);
    EXPECT_EQ(sendOneWay(port.get(), 3, {3}), kCFMessagePortIsInvalid);
    EXPECT_EQ(gInvalidations.load(), 1);
    // The server goes on serving: a new port is confirmed again, and only what it kept is recorded.
    Held<CFMessagePortRef> again = remote();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sendOneWay(again.get(), 4, {4}), kCFMessagePortSuccess);
    EXPECT_EQ(recorded(), (std::vector<std::string>{recordLine(2, {2}), recordLine(4, {4})}));
    // Outside a callback there is nothing to decline.
    EXPECT_FALSE(_CFMessagePortDeclineMessage(port.get()));
}

TEST_F(CFMessagePortTest, ManyThreadsSendingAtOnceEachGetTheirMessagesDeliveredOnce) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    constexpr int kThreads = 8;
    constexpr int kMessages = 40;
    // Half the threads share one port, the others have one each.
    Held<CFMessagePortRef> shared = remote();
    ASSERT_NE(shared, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int m = 0; m < kMessages; ++m)
            expected.insert(recordLine(t * 1000 + m, patternBytes(size_t(64 + m), uint32_t(t * 1000 + m))));
        threads.emplace_back([&, t] {
            Held<CFMessagePortRef> own = t % 2 == 0 ? remote() : nullptr;
            CFMessagePortRef port = t % 2 == 0 ? own.get() : shared.get();
            for (int m = 0; m < kMessages; ++m) {
                const SInt32 msgid = t * 1000 + m;
                if (sendOneWay(port, msgid, patternBytes(size_t(64 + m), uint32_t(msgid))) !=
                    kCFMessagePortSuccess)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<std::string> lines = recorded();
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

TEST_F(CFMessagePortTest, AServerThatNeverReturnsGivesTimeOutsAndTheConnectionIsMadeAgain) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kHang));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    CFMessagePortSetInvalidationCallBack(port.get(), countInvalidation);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(sendOneWay(port.get(), 1, {1}, 0.2), kCFMessagePortSendTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    // The port stays valid; the next send connects again and meets the same fate.
    EXPECT_TRUE(CFMessagePortIsValid(port.get()));
    EXPECT_EQ(sendOneWay(port.get(), 2, {2}, 0.1), kCFMessagePortSendTimeout);
    std::vector<uint8_t> reply;
    EXPECT_EQ(request(port.get(), 3, {3}, &reply, 0.1), kCFMessagePortReceiveTimeout);
    EXPECT_EQ(gInvalidations.load(), 0);
}

TEST_F(CFMessagePortTest, AServerKilledInTheMiddleOfAFrameInvalidatesThePort) {
    // The stalled server never reads, so a large message stays half written: the sender waits in
    // ppoll for room until the kill.
    ASSERT_TRUE(_server.start(kName, Behaviour::kStall));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    CFMessagePortSetInvalidationCallBack(port.get(), countInvalidation);
    std::atomic<pid_t> senderThread{0};
    SInt32 result = 0;
    std::thread sender([&] {
        senderThread = pid_t(syscall(SYS_gettid));
        result = sendOneWay(port.get(), 1, std::vector<uint8_t>(kLimit, 0x5a));
    });
    while (senderThread.load() == 0 || cfmp_test::currentSystemCall(senderThread.load()) != SYS_ppoll)
        std::this_thread::yield();
    _server.kill();
    sender.join();
    EXPECT_EQ(result, kCFMessagePortIsInvalid);
    EXPECT_EQ(gInvalidations.load(), 1);
    EXPECT_FALSE(CFMessagePortIsValid(port.get()));
    EXPECT_EQ(sendOneWay(port.get(), 1, {1}), kCFMessagePortIsInvalid);
    EXPECT_EQ(gInvalidations.load(), 1);
}

TEST_F(CFMessagePortTest, AServerRestartedBetweenTwoSendsIsReachedAgainByTheSamePort) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    CFMessagePortSetInvalidationCallBack(port.get(), countInvalidation);
    ASSERT_EQ(sendOneWay(port.get(), 1, {1}), kCFMessagePortSuccess);
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    // The old connection leads to the dead process, and nothing was written to it yet: the send
    // connects to the new one.
    EXPECT_EQ(sendOneWay(port.get(), 2, {2}), kCFMessagePortSuccess);
    EXPECT_EQ(gInvalidations.load(), 0);
    EXPECT_TRUE(CFMessagePortIsValid(port.get()));
    _server.kill();
    // No server at all: the port is invalid.
    EXPECT_EQ(sendOneWay(port.get(), 3, {3}), kCFMessagePortIsInvalid);
    EXPECT_EQ(gInvalidations.load(), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{recordLine(1, {1}), recordLine(2, {2})}));
}

TEST_F(CFMessagePortTest, InvalidatingFromAnotherThreadEndsAWaitingSendAtOnce) {
    ASSERT_TRUE(_server.start(kName, Behaviour::kHang));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    SInt32 result = 0;
    std::thread sender([&] { result = sendOneWay(port.get(), 1, {1}); });
    // The server has the message and will never confirm it: the send waits.
    ASSERT_TRUE(_server.waitUntilCalled());
    CFMessagePortInvalidate(port.get());
    sender.join(); // well before the minute of the send's time-out
    EXPECT_EQ(result, kCFMessagePortBecameInvalidError);
    // A callback set afterwards learns at once that the port is gone.
    CFMessagePortSetInvalidationCallBack(port.get(), countInvalidation);
    EXPECT_EQ(gInvalidations.load(), 1);
}

TEST_F(CFMessagePortTest, OnlyServersOfRootTheCallerOrTheEngineUserAreSentTo) {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    const passwd* nobody = getpwnam("nobody");
    const passwd* engine = getpwnam("qensub");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyID = nobody->pw_uid;
    if (engine != nullptr && engine->pw_uid == nobodyID) GTEST_SKIP() << "nobody is the engine user here";
    // The folder must let the other user make its socket.
    ASSERT_EQ(chmod(_folder.path().c_str(), 0777), 0);

    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile(), nobodyID));
    EXPECT_EQ(remote(), nullptr);
    // The other way round: a client running as nobody accepts root's server.
    ASSERT_TRUE(_server.start("root.port", Behaviour::kRecord, recordFile()));
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(nobodyID) != 0) _exit(2);
        Held<CFMessagePortRef> port = remote("root.port");
        _exit(port != nullptr && sendOneWay(port.get(), 1, {1}) == kCFMessagePortSuccess ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
