// Who gets into a local port and how much each may hold: senders refused as they connect, the count,
// time and partial-frame bounds, a listening socket handed over by a service manager, and the socket
// made with its mode without a window in which another user could redirect it.
#include "CFMessagePortTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using cfmp_test::Behaviour;
using cfmp_test::data;
using cfmp_test::frameHeader;
using cfmp_test::kMagic;
using cfmp_test::kMessage;
using cfmp_test::kRefusal;
using cfmp_test::RawClient;
using cfmp_test::recordLine;
using cfmp_test::ServerProcess;
using qensub_test::Held;

constexpr CFTimeInterval kLongTimeout = 60.0;

class CFMessagePortDoorTest : public cfmp_test::MessagePortTest {
protected:
    SInt32 sendOneWay(CFMessagePortRef port, SInt32 msgid, const std::vector<uint8_t>& bytes) {
        return CFMessagePortSendRequest(port, msgid, data(bytes).get(), kLongTimeout, 0, nullptr, nullptr);
    }

    ServerProcess _server;
};

// A connection with a smallest send buffer: once a write returns, the server has read nearly all of it.
std::unique_ptr<RawClient> tightClient(const std::string& path) {
    auto client = std::make_unique<RawClient>(path);
    const int size = 1;
    setsockopt(client->fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return client;
}

// Runs body as a user other than root (root's connections are not bounded): in a child switched to
// nobody when the test runs as root. Assertions in the body fail the test.
void asUnboundedUsersOther(const std::string& folder, const std::function<void()>& body) {
    if (geteuid() != 0) return body();
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyID = nobody->pw_uid;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setuid(nobodyID) != 0) _exit(2);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CFMessagePortDoorTest, OneUsersConnectionsAreBounded) {
    _server.setLimits({3, 0, 0, 0});
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    const std::string path = socketPath();
    asUnboundedUsersOther(_folder.path(), [&] {
        Held<CFMessagePortRef> good = remote();
        ASSERT_NE(good, nullptr);
        ASSERT_EQ(sendOneWay(good.get(), 1, {1}), kCFMessagePortSuccess);
        auto first = std::make_unique<RawClient>(path);
        RawClient second(path);
        RawClient over(path);
        EXPECT_TRUE(over.closedByServer());
        EXPECT_EQ(sendOneWay(good.get(), 2, {2}), kCFMessagePortSuccess);
        EXPECT_TRUE(first->openNow());
        EXPECT_TRUE(second.openNow());
        // A connection that goes makes room for the next.
        first.reset();
        Held<CFMessagePortRef> another = remote();
        ASSERT_NE(another, nullptr);
        EXPECT_EQ(sendOneWay(another.get(), 3, {3}), kCFMessagePortSuccess);
    });
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{recordLine(1, {1}), recordLine(2, {2}), recordLine(3, {3})}));
}

TEST_F(CFMessagePortDoorTest, AConnectionThatCompletesNoFrameInTimeIsClosedAndAPortConnectsAgain) {
    _server.setLimits({0, 0, 0.3, 0});
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Held<CFMessagePortRef> good = remote();
    ASSERT_NE(good, nullptr);
    CFMessagePortSetInvalidationCallBack(good.get(), [](CFMessagePortRef, void*) { ADD_FAILURE(); });
    ASSERT_EQ(sendOneWay(good.get(), 1, {1}), kCFMessagePortSuccess);
    RawClient idle(socketPath());
    RawClient halfway(socketPath());
    std::vector<uint8_t> half = frameHeader(kMagic, 1, kMessage, 9, 100);
    half.resize(half.size() + 50, 0x42);
    ASSERT_TRUE(halfway.write(half));
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(halfway.closedByServer());
    // The good port's connection, idle since before those two, was closed first: its next send
    // connects again, and the message arrives once.
    EXPECT_EQ(sendOneWay(good.get(), 2, {2}), kCFMessagePortSuccess);
    EXPECT_TRUE(CFMessagePortIsValid(good.get()));
    EXPECT_EQ(recorded(), (std::vector<std::string>{recordLine(1, {1}), recordLine(2, {2})}));
}

TEST_F(CFMessagePortDoorTest, PartialFramesOfAllConnectionsTogetherAreBounded) {
    _server.setLimits({0, 0, 0, 900 * 1024});
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    std::vector<uint8_t> partial = frameHeader(kMagic, 1, kMessage, 9, 16u << 20);
    partial.resize(partial.size() + 300 * 1024, 0x42);
    auto first = tightClient(socketPath());
    ASSERT_TRUE(first->write(partial));
    // The second one's partial frame would take both over the bound: it is the one closed.
    auto second = tightClient(socketPath());
    second->write(partial);
    EXPECT_TRUE(second->closedByServer());
    Held<CFMessagePortRef> good = remote();
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(sendOneWay(good.get(), 1, std::vector<uint8_t>(200 * 1024, 7)), kCFMessagePortSuccess);
    EXPECT_TRUE(first->openNow());
    // Once the first one's frame is gone, the room is there again.
    first.reset();
    auto third = tightClient(socketPath());
    ASSERT_TRUE(third->write(partial));
    EXPECT_EQ(sendOneWay(good.get(), 2, {2}), kCFMessagePortSuccess);
    EXPECT_TRUE(third->openNow());
}

TEST_F(CFMessagePortDoorTest, ARefusedSenderIsAnsweredAndClosedBeforeAnythingOfItIsRead) {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyID = nobody->pw_uid;
    ASSERT_EQ(chmod(_folder.path().c_str(), 0755), 0);
    _server.refuseUser(nobodyID);
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    const std::string path = socketPath();

    // A raw connection of the refused user gets the refusal without having written a byte. The child
    // answers: 0 refused twice and the port still valid, 1 another outcome, 2 no user change.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setuid(nobodyID) != 0) _exit(2);
        {
            RawClient raw(path);
            const std::vector<uint8_t> header = raw.readHeader();
            if (header.size() != 16 || header[6] != kRefusal || !raw.closedByServer()) _exit(1);
        }
        Held<CFMessagePortRef> port = remote();
        if (port == nullptr) _exit(1);
        const bool refused =
            sendOneWay(port.get(), 1, {1}) == kCFMessagePortTransportError &&
            sendOneWay(port.get(), 2, std::vector<uint8_t>(1 << 20, 2)) == kCFMessagePortTransportError;
        _exit(refused && CFMessagePortIsValid(port.get()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Held<CFMessagePortRef> root = remote();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sendOneWay(root.get(), 3, {3}), kCFMessagePortSuccess);
    EXPECT_EQ(recorded(), (std::vector<std::string>{recordLine(3, {3})}));
}

// The listening socket as a service manager holds it: bound and listening before any server runs.
int listeningSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST_F(CFMessagePortDoorTest, AHandedOverSocketKeepsItsSendersAcrossServerRestarts) {
    std::string path;
    {
        Held<CFMessagePortRef> once(CFMessagePortCreateLocal(
            nullptr, cf(kName).get(),
            [](CFMessagePortRef, SInt32, CFDataRef, void*) { return static_cast<CFDataRef>(nullptr); },
            nullptr, nullptr));
        ASSERT_NE(once, nullptr);
        path = socketPath();
    }
    ASSERT_FALSE(path.empty());
    const int listener = listeningSocket(path);
    ASSERT_GE(listener, 0);
    _server.adoptSocket(listener);
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    Held<CFMessagePortRef> port = remote();
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(sendOneWay(port.get(), 1, {1}), kCFMessagePortSuccess);
    _server.kill();

    // No server runs, but the socket is held: the send waits in the backlog for the next server.
    std::atomic<SInt32> result{1};
    std::thread sender([&] { result = sendOneWay(port.get(), 2, {2}); });
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    sender.join();
    EXPECT_EQ(result.load(), kCFMessagePortSuccess);
    EXPECT_TRUE(CFMessagePortIsValid(port.get()));
    _server.kill();

    // A handed-over socket is not the port's file: invalidating the port leaves it to its owner.
    Held<CFMessagePortRef> local(_CFMessagePortCreateLocalWithSocket(
        nullptr, cf(kName).get(), dup(listener),
        [](CFMessagePortRef, SInt32, CFDataRef, void*) { return static_cast<CFDataRef>(nullptr); }, nullptr,
        nullptr));
    ASSERT_NE(local, nullptr);
    CFMessagePortInvalidate(local.get());
    struct stat after {};
    EXPECT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_TRUE(S_ISSOCK(after.st_mode));
    close(listener);
    EXPECT_EQ(recorded(), (std::vector<std::string>{recordLine(1, {1}), recordLine(2, {2})}));
}

TEST_F(CFMessagePortDoorTest, OnlyAListeningStreamSocketIsTakenOver) {
    const auto ignore = [](CFMessagePortRef, SInt32, CFDataRef, void*) {
        return static_cast<CFDataRef>(nullptr);
    };
    struct Case {
        const char* what;
        int fd;
    };
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    const Case cases[] = {
        {"a regular file", open(_folder.file("plain").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)},
        {"a connected stream socket", pair[0]},
        {"a datagram socket", socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)},
        {"no descriptor", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boolean shouldFree = false;
        EXPECT_EQ(
            _CFMessagePortCreateLocalWithSocket(nullptr, cf(kName).get(), c.fd, ignore, nullptr, &shouldFree),
            nullptr);
        EXPECT_TRUE(shouldFree);
        // The descriptor was the port's to close.
        if (c.fd >= 0) {
            EXPECT_EQ(fcntl(c.fd, F_GETFD), -1);
        }
    }
}

TEST_F(CFMessagePortDoorTest, TheSocketHasItsModeFromTheStartAndALinkRaceChangesNoOtherFile) {
    const auto ignore = [](CFMessagePortRef, SInt32, CFDataRef, void*) {
        return static_cast<CFDataRef>(nullptr);
    };
    _CFMessagePortSetSocketMode(0660);
    std::string path;
    {
        Held<CFMessagePortRef> port(
            CFMessagePortCreateLocal(nullptr, cf(kName).get(), ignore, nullptr, nullptr));
        ASSERT_NE(port, nullptr);
        path = socketPath();
        struct stat made {};
        ASSERT_EQ(lstat(path.c_str(), &made), 0);
        EXPECT_TRUE(S_ISSOCK(made.st_mode));
        EXPECT_EQ(made.st_mode & 07777, 0660u);
    }
    _CFMessagePortSetSocketMode(0666);

    // Another user of the folder keeps putting a link to a private file under the socket's name.
    const std::string victim = _folder.file("private");
    std::ofstream(victim) << "secret";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string folder = path.substr(0, path.rfind('/'));
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        const std::string link = folder + "/link";
        while (!stop.load()) {
            unlink(link.c_str());
            if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), path.c_str());
        }
    });
    for (int round = 0; round < 300; ++round) {
        Held<CFMessagePortRef> port(
            CFMessagePortCreateLocal(nullptr, cf(kName).get(), ignore, nullptr, nullptr));
        struct stat now {};
        ASSERT_EQ(stat(victim.c_str(), &now), 0);
        ASSERT_EQ(now.st_mode & 07777, 0600u) << "round " << round;
    }
    stop = true;
    attacker.join();
}

} // namespace
