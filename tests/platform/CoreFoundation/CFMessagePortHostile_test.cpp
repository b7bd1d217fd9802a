// Hostile senders against a serving process: frames that break the rules, frames cut short, huge
// announced lengths, a crowd of idle or half-sent connections and a sender that never reads its
// answers. Each one loses only its own connection; the server keeps serving a well-behaved sender,
// delivers nothing it did not fully receive, and its memory stays bounded.
#include "CFMessagePortTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using cfmp_test::Behaviour;
using cfmp_test::data;
using cfmp_test::frameHeader;
using cfmp_test::kMagic;
using cfmp_test::kMessage;
using cfmp_test::patternBytes;
using cfmp_test::RawClient;
using cfmp_test::recordLine;
using cfmp_test::ServerProcess;
using qensub_test::Held;

constexpr uint32_t kLimit = 16u * 1024 * 1024;

class CFMessagePortHostileTest : public cfmp_test::MessagePortTest {
protected:
    void SetUp() override {
        MessagePortTest::SetUp();
        ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
        _good = remote();
        ASSERT_NE(_good, nullptr);
    }

    // The well-behaved sender still gets through, and is recorded.
    void expectServing(SInt32 msgid) {
        const std::vector<uint8_t> bytes = patternBytes(512, uint32_t(msgid));
        ASSERT_EQ(CFMessagePortSendRequest(_good.get(), msgid, data(bytes).get(), 60, 0, nullptr, nullptr),
                  kCFMessagePortSuccess);
        _expected.push_back(recordLine(msgid, bytes));
    }

    ServerProcess _server;
    Held<CFMessagePortRef> _good;
    std::vector<std::string> _expected;
};

TEST_F(CFMessagePortHostileTest, AFrameThatBreaksTheRulesClosesOnlyItsConnection) {
    auto withBody = [](std::vector<uint8_t> header, size_t size) {
        std::vector<uint8_t> body = patternBytes(size, 7);
        header.insert(header.end(), body.begin(), body.end());
        return header;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"random bytes", patternBytes(64, 1)},
        {"more random bytes", patternBytes(4096, 2)},
        {"wrong magic", withBody(frameHeader(kMagic ^ 1, 1, kMessage, 1, 4), 4)},
        {"next version", withBody(frameHeader(kMagic, 2, kMessage, 1, 4), 4)},
        {"no type", withBody(frameHeader(kMagic, 1, 0, 1, 4), 4)},
        {"an answer sent to the server", frameHeader(kMagic, 1, 3, 1, 0)},
        {"a type from the future", frameHeader(kMagic, 1, 200, 1, 0)},
        {"a length of 4 GiB", frameHeader(kMagic, 1, kMessage, 1, 0xFFFFFFFFu)},
        {"one byte over the limit", frameHeader(kMagic, 1, kMessage, 1, kLimit + 1)},
    };
    SInt32 msgid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient hostile(socketPath());
        ASSERT_TRUE(hostile.connected());
        ASSERT_TRUE(hostile.write(c.bytes));
        EXPECT_TRUE(hostile.closedByServer());
        expectServing(++msgid);
    }
    EXPECT_EQ(recorded(), _expected);
}

TEST_F(CFMessagePortHostileTest, AFrameCutShortIsNeverDelivered) {
    struct Case {
        const char* what;
        size_t headerBytes;
        size_t bodyBytes;
    } cases[] = {
        {"half a header", 8, 0},
        {"a header alone", 16, 0},
        {"half the body", 16, 50},
        {"all but the last byte", 16, 99},
    };
    SInt32 msgid = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = frameHeader(kMagic, 1, kMessage, 7, 100);
        const std::vector<uint8_t> body = patternBytes(100, 3);
        frame.insert(frame.end(), body.begin(), body.end());
        frame.resize(c.headerBytes + c.bodyBytes);
        {
            RawClient hostile(socketPath());
            ASSERT_TRUE(hostile.write(frame));
            shutdown(hostile.fd(), SHUT_WR);
            EXPECT_TRUE(hostile.closedByServer());
        }
        expectServing(++msgid);
    }
    EXPECT_EQ(recorded(), _expected);
}

TEST_F(CFMessagePortHostileTest, AThousandIdleAndHalfSentConnectionsLeaveServingAndMemoryIntact) {
    // One user may hold this many connections here (by default far fewer).
    _server.setLimits({1300, 0, 0, 0});
    ASSERT_TRUE(_server.start(kName, Behaviour::kRecord, recordFile()));
    _good = remote();
    ASSERT_NE(_good, nullptr);
    expectServing(1);
    const long before = _server.residentKiB();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 1000; ++i) {
        crowd.push_back(std::make_unique<RawClient>(socketPath()));
        ASSERT_TRUE(crowd.back()->connected());
    }
    // Each announces the largest message and sends 4 KiB of it: 3.2 GiB if the server took it at its word.
    std::vector<uint8_t> giant = frameHeader(kMagic, 1, kMessage, 9, kLimit);
    giant.resize(giant.size() + 4096, 0x42);
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<RawClient>(socketPath()));
        ASSERT_TRUE(crowd.back()->write(giant));
    }
    // Every send needs a pass of the server's run loop, and each pass takes in up to 64 connections.
    for (SInt32 msgid = 2; msgid < 60; ++msgid)
        expectServing(msgid);
    const long after = _server.residentKiB();
    EXPECT_LT(after - before, 64 * 1024) << "KiB before " << before << ", after " << after;
    EXPECT_EQ(recorded(), _expected);
}

TEST_F(CFMessagePortHostileTest, ASenderThatNeverReadsItsAnswersStallsOnlyItself) {
    RawClient greedy(socketPath());
    ASSERT_TRUE(greedy.connected());
    // Frames for as long as the connection takes them: the server must stop reading once its answers
    // back up, rather than queue them without end.
    std::vector<uint8_t> frames;
    for (int i = 0; i < 4096; ++i) {
        const std::vector<uint8_t> header = frameHeader(kMagic, 1, kMessage, 300, 0);
        frames.insert(frames.end(), header.begin(), header.end());
    }
    const long before = _server.residentKiB();
    size_t written = 0;
    for (int round = 0; round < 4096; ++round) {
        ssize_t count = send(greedy.fd(), frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count <= 0) break;
        written += size_t(count);
    }
    EXPECT_LT(written, frames.size() * 4096) << "the server read everything without its answers being read";
    expectServing(1);
    expectServing(2);
    EXPECT_LT(_server.residentKiB() - before, 16 * 1024);
    // Besides the good messages, only the greedy sender's whole frames were delivered.
    std::vector<std::string> good;
    size_t greedyFrames = 0;
    for (const std::string& line : recorded()) {
        if (line == recordLine(300, {})) {
            ++greedyFrames;
        } else {
            good.push_back(line);
        }
    }
    EXPECT_EQ(good, _expected);
    EXPECT_LE(greedyFrames * 16, written);
}

TEST(CFMessagePortHostile, AServerOutOfDescriptorsWaitsWithoutSpinningAndServesOnceOneIsFree) {
    qensub_test::TemporaryFolder folder;
    _CFMessagePortSetFolderRoot(folder.path().c_str());
    ServerProcess server;
    server.limitDescriptors(24);
    ASSERT_TRUE(server.start("crowded", Behaviour::kRecord, folder.file("record")));
    Held<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, qensub_test::cfString("crowded").get()));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(CFMessagePortSendRequest(port.get(), 1, data({1}).get(), 60, 0, nullptr, nullptr),
              kCFMessagePortSuccess);
    std::string path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (entry.is_socket()) path = entry.path().string();
    }
    // More idle senders than the server has descriptors left: the later ones wait in its backlog.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(std::make_unique<RawClient>(path));
        ASSERT_TRUE(crowd.back()->connected());
    }
    const long ticksBefore = server.processorTicks();
    ASSERT_GE(ticksBefore, 0);
    // The port's own connection still works; a new one waits unaccepted and meets its time-out.
    EXPECT_EQ(CFMessagePortSendRequest(port.get(), 2, data({2}).get(), 60, 0, nullptr, nullptr),
              kCFMessagePortSuccess);
    Held<CFMessagePortRef> late(CFMessagePortCreateRemote(nullptr, qensub_test::cfString("crowded").get()));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(CFMessagePortSendRequest(late.get(), 3, data({3}).get(), 0.5, 0, nullptr, nullptr),
              kCFMessagePortSendTimeout);
    // A server polling its listener all that while would have used about half a second of processor.
    EXPECT_LT(server.processorTicks() - ticksBefore, 10);
    crowd.clear();
    EXPECT_EQ(CFMessagePortSendRequest(late.get(), 4, data({4}).get(), 60, 0, nullptr, nullptr),
              kCFMessagePortSuccess);
    _CFMessagePortSetFolderRoot(nullptr);
}

} // namespace
