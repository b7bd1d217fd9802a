// Message-port peers for the tests: a serving process forked from the test (its own run loop on its
// main thread, the way a daemon serves a port), raw sockets that talk the frame protocol by hand, and
// a fixture that keeps every port of a test in a temporary folder.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cfmp_test {

using qensub_test::Held;

// What the serving process does with each message.
enum class Behaviour {
    kRecord,      // appends "msgid length checksum" to the record file before returning; replies "ok"
    kEcho,        // replies with the message's bytes
    kCredentials, // replies with the sender's "pid uid gid"
    kDeclineOdd,  // declines messages with an odd ID (records none), records the others like kRecord
    kHang,        // never returns from its callback (after telling the test it was called)
    kStall,       // owns the name but never runs its run loop
};

// The line kRecord writes for a message.
std::string recordLine(SInt32 msgid, const std::vector<uint8_t>& bytes);

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { kill(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Forks the server and waits until it owns the name; false when it could not. runAs: the user the
    // server switches to first (0: stays).
    bool start(const std::string& name, Behaviour behaviour, const std::string& recordFile = "",
               uid_t runAs = 0);
    // The servers started afterwards may open at most this many descriptors (0: no limit of ours).
    void limitDescriptors(int count) { _descriptorLimit = count; }
    // The servers started afterwards serve with these bounds (a field of 0 keeps the port's default).
    void setLimits(const _CFMessagePortLimits& limits) { _limits = limits; }
    // The servers started afterwards refuse senders running as this user (0: refuse no one).
    void refuseUser(uid_t uid) { _refusedUser = uid; }
    // The servers started afterwards serve this listening socket of the test's instead of binding one
    // (-1: they bind their own).
    void adoptSocket(int listenFD) { _adoptedSocket = listenFD; }
    // The processor time the server has used, in clock ticks (utime + stime); -1 when unknown.
    long processorTicks() const;
    // SIGKILL, and waits for the process to end.
    void kill();
    pid_t pid() const { return _pid; }
    // Waits until a kHang server's callback has been called; false when the server ended first.
    bool waitUntilCalled();
    // The server's resident memory in KiB, from /proc; -1 when unknown.
    long residentKiB() const;

private:
    pid_t _pid = -1;
    int _descriptorLimit = 0;
    _CFMessagePortLimits _limits{};
    uid_t _refusedUser = 0;
    int _adoptedSocket = -1;
    int _calls = -1; // read end of the pipe on which the server tells of each call
};

// The system call the thread is in now (from /proc), or -1 while it runs.
long currentSystemCall(pid_t thread);

// Every port of the test lives in a temporary folder; a remote port's name is fixed per test.
class MessagePortTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static Held<CFStringRef> cf(const std::string& text) { return qensub_test::cfString(text); }
    Held<CFMessagePortRef> remote(const std::string& name = kName) {
        return Held<CFMessagePortRef>(CFMessagePortCreateRemote(nullptr, cf(name).get()));
    }
    std::string socketPath(const std::string& name = kName) const;
    std::string recordFile() const { return _folder.file("record"); }
    std::vector<std::string> recorded() const;

    static constexpr const char* kName = "com.qenvale.test.port";
    qensub_test::TemporaryFolder _folder;
};

// Data with the given bytes (copied).
Held<CFDataRef> data(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(CFDataRef data);
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

// A raw stream connection to a port's socket, for frames the API would never write.
class RawClient {
public:
    explicit RawClient(const std::string& path);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return _fd >= 0; }
    bool write(const std::vector<uint8_t>& bytes);
    // Waits until the server closes the connection (true) or sends something (false).
    bool closedByServer();
    // Whether the server has neither closed the connection nor sent anything, looked at now.
    bool openNow() const;
    // Waits for the server's first 16 bytes (a frame header) or its close; empty when it closed.
    std::vector<uint8_t> readHeader();
    int fd() const { return _fd; }

private:
    int _fd = -1;
};

// The frame protocol's magic number and the frame types the tests write or expect.
constexpr uint32_t kMagic = 0x46504D51;
constexpr uint16_t kMessage = 1;
constexpr uint16_t kConfirmation = 3;
constexpr uint16_t kRefusal = 5;

// The 16-byte header of a frame, built by hand.
std::vector<uint8_t> frameHeader(uint32_t magic, uint16_t version, uint16_t type, int32_t msgid,
                                 uint32_t length);

} // namespace cfmp_test
