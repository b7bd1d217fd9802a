/*
 * Forks a child that owns a message port and answers it in a chosen way, and gives tests the means
 * to drive and watch that child. A one-byte answer on one pipe tells the parent whether the port
 * exists; a second pipe reports calls that hang. Received messages pass back through a record
 * file, which the parent reads as lines. A raw socket client and a header builder let tests send
 * arbitrary bytes beneath the CFMessagePort interface, while the /proc readers measure processor
 * time, memory and blocked threads.
 */
#include "CFMessagePortTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cfmp_test {
namespace {

// Reaches the callbacks as the port's info pointer. It lives on start's stack, which stays valid
// in the child because that branch ends in _exit and never returns.
struct ServerState {
    Behaviour behaviour;
    std::string recordFile;
    int calls; // write end of the test's pipe
    int descriptorLimit;
    _CFMessagePortLimits limits;
    // 0 installs no filter, so user 0 cannot be the refused one.
    uid_t refusedUser;
    int adoptedSocket;
};

Boolean senderFilter(pid_t, uid_t uid, gid_t, void* info) {
    return uid != static_cast<const ServerState*>(info)->refusedUser;
}

// The port's bounds, with the fields the test gave instead of the defaults.
void applyLimits(CFMessagePortRef port, const _CFMessagePortLimits& given) {
    _CFMessagePortLimits limits{};
    // Setting takes the whole structure, so the current bounds are read first; given {connections
    // 4, rest 0} changes connections alone.
    _CFMessagePortGetLimits(port, &limits);
    if (given.connectionsPerUser > 0) limits.connectionsPerUser = given.connectionsPerUser;
    if (given.connections > 0) limits.connections = given.connections;
    if (given.frameTimeout > 0) limits.frameTimeout = given.frameTimeout;
    if (given.partialBytes > 0) limits.partialBytes = given.partialBytes;
    _CFMessagePortSetLimits(port, &limits);
}

uint32_t checksum(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (uint8_t byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

CFDataRef serve(CFMessagePortRef local, SInt32 msgid, CFDataRef message, void* info) {
    const ServerState* state = static_cast<const ServerState*>(info);
    const std::vector<uint8_t> bytes = bytesOf(message);
    switch (state->behaviour) {
    // Testing against 0 rather than 1 also catches negative ids: -3 % 2 is -1.
    case Behaviour::kDeclineOdd:
        if (msgid % 2 != 0) {
            _CFMessagePortDeclineMessage(local);
            return nullptr;
        }
        [[fallthrough]];
    case Behaviour::kRecord: {
        // The temporary stream closes at the end of this statement, so the line is in the file
        // before the reply is returned.
        std::ofstream(state->recordFile, std::ios::app) << recordLine(msgid, bytes) << '\n';
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ok"), 2);
    }
    case Behaviour::kEcho:
        return CFDataCreateCopy(nullptr, message);
    case Behaviour::kCredentials: {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        if (!_CFMessagePortGetSenderCredentials(local, &pid, &uid, &gid)) return nullptr;
        const std::string text = std::to_string(pid) + " " + std::to_string(uid) + " " + std::to_string(gid);
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
    }
    case Behaviour::kHang:
        // The byte goes out before the endless pause, so the parent knows the callback has been
        // entered.
        if (::write(state->calls, "c", 1) != 1) _exit(3);
        for (;;)
            pause();
    case Behaviour::kStall:
        break;
    }
    return nullptr;
}

// The body of the forked server; tells the parent through ready whether it owns the name.
int runServer(const std::string& name, const ServerState& state, uid_t runAs, int ready) {
    // The user and the descriptor limit change before the port is created, so both already apply
    // to its creation. A runAs of 0 keeps the current user.
    if (runAs != 0 && setuid(runAs) != 0) return 1;
    if (state.descriptorLimit > 0) {
        const rlimit limit{rlim_t(state.descriptorLimit), rlim_t(state.descriptorLimit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    }
    CFMessagePortContext context{0, const_cast<ServerState*>(&state), nullptr, nullptr, nullptr};
    // The port gets a duplicate, so closing its descriptor leaves the adopted one open.
    Held<CFMessagePortRef> port(
        state.adoptedSocket >= 0
            ? _CFMessagePortCreateLocalWithSocket(nullptr, qensub_test::cfString(name).get(),
                                                  dup(state.adoptedSocket), serve, &context, nullptr)
            : CFMessagePortCreateLocal(nullptr, qensub_test::cfString(name).get(), serve, &context, nullptr));
    if (port != nullptr) {
        // Limits and filter are set before the answer is written; a parent that has read 'y' can
        // rely on them.
        applyLimits(port.get(), state.limits);
        if (state.refusedUser != 0) _CFMessagePortSetSenderFilter(port.get(), senderFilter);
    }
    const char answer = port != nullptr ? 'y' : 'n';
    if (::write(ready, &answer, 1) != 1 || port == nullptr) return 2;
    close(ready);
    // The name is owned but no run loop runs, so serve is not called.
    if (state.behaviour == Behaviour::kStall) {
        for (;;)
            pause();
    }
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    CFRunLoopRun();
    return 0;
}

} // namespace

// Gives id, size and checksum: id 5 with no bytes yields "5 0 2166136261", the hash's starting
// value.
std::string recordLine(SInt32 msgid, const std::vector<uint8_t>& bytes) {
    return std::to_string(msgid) + " " + std::to_string(bytes.size()) + " " + std::to_string(checksum(bytes));
}

bool ServerProcess::start(const std::string& name, Behaviour behaviour, const std::string& recordFile,
                          uid_t runAs) {
    // Ends any earlier server first, so one object holds at most one child and one calls pipe.
    kill();
    int fds[2], calls[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (pipe2(calls, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    const ServerState state{behaviour, recordFile,   calls[1],      _descriptorLimit,
                            _limits,   _refusedUser, _adoptedSocket};
    _pid = fork();
    if (_pid == 0) {
        close(fds[0]);
        close(calls[0]);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(runServer(name, state, runAs, fds[1]));
    }
    // The parent must drop its write ends: if the child dies before answering, say because setuid
    // failed, the read below then returns 0 instead of blocking forever.
    close(fds[1]);
    close(calls[1]);
    _calls = calls[0];
    char answer = 'n';
    const bool owns = _pid > 0 && ::read(fds[0], &answer, 1) == 1 && answer == 'y';
    close(fds[0]);
    if (!owns) kill();
    return owns;
}

void ServerProcess::kill() {
    if (_calls >= 0) close(_calls);
    _calls = -1;
    // Besides making repeated calls harmless, this keeps -1 from ::kill, where it would signal
    // every process the caller may signal.
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    int status = 0;
    // Reaps the child, so no zombie remains and its pid is not reused before this point.
    waitpid(_pid, &status, 0);
    _pid = -1;
}

// Blocks until a hanging callback writes its byte, and consumes it. If the child ends first, the
// pipe closes and the result is false.
bool ServerProcess::waitUntilCalled() {
    char byte;
    return _calls >= 0 && ::read(_calls, &byte, 1) == 1;
}

long ServerProcess::processorTicks() const {
    std::ifstream in("/proc/" + std::to_string(_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses: state is field 3, utime 14, stime 15.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    // Searching for the last parenthesis copes with names that contain one; adding 2 skips it and
    // the space, so "7 (a) b) S 1" continues at "S", field 3.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int number = 3; fields >> field && number <= 15; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Takes a thread id of this process. The result is the number of the call the thread is blocked
// in, or -1 if it is running or the file cannot be read.
long currentSystemCall(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running") return -1;
    return std::stol(first);
}

long ServerProcess::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void MessagePortTest::SetUp() {
    // Must precede start, so that the forked child inherits the same folder root.
    _CFMessagePortSetFolderRoot(_folder.path().c_str());
}

void MessagePortTest::TearDown() {
    _CFMessagePortSetFolderRoot(nullptr);
}

std::string MessagePortTest::socketPath(const std::string& name) const {
    // Wherever the build puts the folder below the root: the socket of that name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(_folder.path())) {
        if (entry.is_socket() && entry.path().filename() == name) return entry.path().string();
    }
    return std::string();
}

std::vector<std::string> MessagePortTest::recorded() const {
    // A file that does not exist yet reads as no lines.
    std::ifstream in(recordFile());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

Held<CFDataRef> data(const std::vector<uint8_t>& bytes) {
    return Held<CFDataRef>(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
}

std::vector<uint8_t> bytesOf(CFDataRef data) {
    // Null and empty data both give an empty vector; otherwise the bytes are copied and outlive
    // the data object.
    if (data == nullptr) return {};
    const UInt8* bytes = CFDataGetBytePtr(data);
    return std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data));
}

// Repeatable for a given seed, and a shorter pattern is a prefix of a longer one. The top byte is
// used because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

RawClient::RawClient(const std::string& path) {
    _fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (_fd >= 0 && connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(_fd);
        _fd = -1;
    }
}

RawClient::~RawClient() {
    if (_fd >= 0) close(_fd);
}

bool RawClient::write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part, so the loop resumes at done. MSG_NOSIGNAL turns a closed peer
        // into a false result instead of a SIGPIPE that would end the test process.
        ssize_t count = send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count <= 0) return false;
        done += size_t(count);
    }
    return true;
}

bool RawClient::closedByServer() {
    uint8_t byte;
    for (;;) {
        ssize_t count = recv(_fd, &byte, 1, 0);
        // A reset counts as closing too: the peer may close while bytes sent to it are still
        // unread.
        if (count == 0 || (count < 0 && errno == ECONNRESET)) return true;
        if (count > 0) return false;
        if (errno != EINTR) return false;
    }
}

bool RawClient::openNow() const {
    pollfd entry{_fd, POLLIN, 0};
    // With a zero timeout, 0 means that nothing is pending; waiting data yields false just as a
    // hang-up does.
    return poll(&entry, 1, 0) == 0;
}

// Collects exactly the 16 bytes that frameHeader lays out (4+2+2+4+4) and leaves any body unread.
// A connection that ends early gives an empty vector.
std::vector<uint8_t> RawClient::readHeader() {
    std::vector<uint8_t> header(16);
    size_t got = 0;
    while (got < header.size()) {
        const ssize_t count = recv(_fd, header.data() + got, header.size() - got, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return {};
        got += size_t(count);
    }
    return header;
}

std::vector<uint8_t> frameHeader(uint32_t magic, uint16_t version, uint16_t type, int32_t msgid,
                                 uint32_t length) {
    std::vector<uint8_t> header;
    auto put = [&header](uint64_t value, int bytes) {
        // Lowest byte first whatever the host's order: 0x0102 in two bytes becomes 02 01.
        for (int i = 0; i < bytes; ++i)
            header.push_back(uint8_t(value >> (8 * i)));
    };
    put(magic, 4);
    put(version, 2);
    put(type, 2);
    put(uint32_t(msgid), 4);
    put(length, 4);
    return header;
}

} // namespace cfmp_test
