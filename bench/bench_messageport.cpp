// Message-port benchmark: one-way messages of a detection's size (8 KiB) sent with
// CFMessagePortSendRequest to a serving process that stores nothing, against a plain Unix-socket loop
// of our own that writes the same bytes and waits for a one-byte confirmation from a plain server
// (one thread, epoll, like the port's run-loop source). From one client and from eight client threads,
// each on its own connection. Both servers are forked before any thread starts, onto one processor. The
// ratios come from a benchmark that alternates blocks of messages between the two.
#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZStFileDescriptor.h>
#include <benchmark/benchmark.h>

#include "AlternatingBlocks.h"
#include "PinnedServer.h"
#include "RunTimesReporter.h"
#include "UnixSocket.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kPayload = 8192;
// The server registers the port under this name and each PortClient looks it up by the same one.
constexpr const char* kPortName = "bench.messageport";
struct Releaser {
    void operator()(CFTypeRef cf) const {
        if (cf != nullptr) CFRelease(cf);
    }
};
// CF references are pointers to opaque structs. Removing the pointer here makes unique_ptr store
// the reference type itself. A Holder expects a reference it owns, as the Create functions return.
template <class Ref> using Holder = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// Null means no reply data, which suits the clients, as they ask for none.
CFDataRef storeNothing(CFMessagePortRef, SInt32, CFDataRef, void*) {
    return nullptr;
}

void serveMessagePort(int ready) {
    Holder<CFStringRef> name(CFStringCreateWithCString(nullptr, kPortName, kCFStringEncodingUTF8));
    Holder<CFMessagePortRef> port(
        CFMessagePortCreateLocal(nullptr, name.get(), storeNothing, nullptr, nullptr));
    if (port == nullptr) _exit(1);
    Holder<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    // Written only once the port exists and its source is on the run loop, so that no client looks
    // for the port too early.
    if (write(ready, "y", 1) != 1) _exit(1);
    CFRunLoopRun();
    // _exit ends the forked child without running the exit handlers and static destructors it
    // inherited from the parent.
    _exit(0);
}

// The plain server: a 4-byte length, the bytes, then a one-byte confirmation.
struct PlainConnection {
    // Bytes received but not yet confirmed: part of a message, or more than one.
    std::vector<uint8_t> buffer;
    // Zero can safely mean "not known yet", because a known value includes the 4 bytes of the
    // length itself.
    size_t expected = 0; // 4 + length once the length is known
};

void servePlain(const std::string& path, int ready) {
    const int listener = listenOnUnixSocket(path, SOCK_NONBLOCK);
    if (listener < 0) _exit(1);
    int epoll = epoll_create1(0);
    // Reused for each accepted client: only the descriptor changes, and EPOLLIN stays set.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    if (write(ready, "y", 1) != 1) _exit(1);
    std::map<int, PlainConnection> connections;
    uint8_t chunk[64 * 1024];
    for (;;) {
        epoll_event events[64];
        int count = epoll_wait(epoll, events, 64, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                // One accept per event is enough: epoll is level-triggered here and reports the
                // listener again while connections are waiting. The same holds for the single recv
                // below.
                int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (client < 0) continue;
                event.data.fd = client;
                epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
                connections[client];
                continue;
            }
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client has closed, a negative result an error. The entry must go too,
            // because the system may give the same descriptor number to a later client, which has
            // to start with an empty buffer.
            if (got <= 0) {
                close(fd);
                connections.erase(fd);
                continue;
            }
            PlainConnection& connection = connections[fd];
            connection.buffer.insert(connection.buffer.end(), chunk, chunk + got);
            // Takes out as many complete messages as the buffer holds. A client's message is 4 +
            // 8192 = 8196 bytes: if 5000 arrive first, expected becomes 8196 and the loop breaks;
            // the next 3196 complete it, the bytes are erased and one confirmation goes out.
            for (;;) {
                if (connection.expected == 0 && connection.buffer.size() >= 4) {
                    uint32_t length;
                    std::memcpy(&length, connection.buffer.data(), 4);
                    connection.expected = 4 + length;
                }
                if (connection.expected == 0 || connection.buffer.size() < connection.expected) break;
                connection.buffer.erase(connection.buffer.begin(),
                                        connection.buffer.begin() + static_cast<long>(connection.expected));
                connection.expected = 0;
                if (send(fd, "k", 1, MSG_NOSIGNAL) != 1) break;
            }
        }
    }
}

class Servers {
public:
    Servers() {
        char folder[] = "/tmp/bench_messageport.XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        _folder = folder;
        // Set before the servers are forked, so that the serving child and the clients in this
        // process agree on the folder.
        _CFMessagePortSetFolderRoot(folder);
        _plainPath = _folder + "/plain.sock";
        _pids.push_back(startPinnedServer(serveMessagePort));
        // A local copy, so that the lambda holds the path itself and not a pointer to this object.
        const std::string plainPath = _plainPath;
        _pids.push_back(startPinnedServer([plainPath](int ready) { servePlain(plainPath, ready); }));
    }
    ~Servers() {
        // The servers are stopped before the folder with their sockets is removed.
        for (pid_t pid : _pids)
            stopPinnedServer(pid);
        std::system(("rm -rf " + _folder).c_str());
    }
    const std::string& plainPath() const { return _plainPath; }

private:
    std::string _folder;
    std::string _plainPath;
    std::vector<pid_t> _pids;
};

// Points to the object in main, which sets it before the benchmarks run; PlainClient reads the
// socket path through it.
Servers* gServers = nullptr;

const std::vector<uint8_t>& payload() {
    // Built on first use and then shared; the language makes this initialization safe when several
    // client threads arrive at once. The bytes begin 7, 138, 13 (269 - 256) and repeat only after
    // 256, as 131 is odd.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> made(kPayload);
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<uint8_t>(i * 131 + 7);
        return made;
    }();
    return bytes;
}

// One client of each kind, on its own connection.
class PortClient {
public:
    PortClient() {
        Holder<CFStringRef> name(CFStringCreateWithCString(nullptr, kPortName, kCFStringEncodingUTF8));
        _port.reset(CFMessagePortCreateRemote(nullptr, name.get()));
        _data.reset(CFDataCreate(nullptr, payload().data(), static_cast<CFIndex>(payload().size())));
    }
    bool ready() const { return _port != nullptr && _data != nullptr; }
    bool send() {
        // Up to ten seconds to send. With a null reply mode the call returns once the message is
        // sent and waits for no answer.
        return CFMessagePortSendRequest(_port.get(), 1, _data.get(), 10.0, 0.0, nullptr, nullptr) ==
               kCFMessagePortSuccess;
    }

private:
    Holder<CFMessagePortRef> _port;
    Holder<CFDataRef> _data;
};

class PlainClient {
public:
    PlainClient() : _fd(connectToUnixSocket(gServers->plainPath(), 0)) {}
    bool ready() const { return _fd.Get() >= 0; }
    bool send() {
        uint32_t length = static_cast<uint32_t>(payload().size());
        // The length and the payload go out in one system call without being copied together
        // first. The length is in host byte order, which the server on the same machine reads back
        // as it is.
        iovec parts[2] = {{&length, sizeof length},
                          {const_cast<uint8_t*>(payload().data()), payload().size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        char confirmation;
        // A short write counts as a failure and is not continued. Waiting for the confirmation
        // keeps one message at most under way per connection.
        return sendmsg(_fd.Get(), &message, MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(sizeof length + payload().size()) &&
               recv(_fd.Get(), &confirmation, 1, 0) == 1;
    }

private:
    ZStFileDescriptor _fd;
};

void BM_MessagePortSendRequest(benchmark::State& state) {
    sendInALoop<PortClient>(state);
}
// Wall-clock time is used because much of the work happens in the server process, which the
// client's CPU time would not show.
BENCHMARK(BM_MessagePortSendRequest)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainSocketWriteAndConfirm(benchmark::State& state) {
    sendInALoop<PlainClient>(state);
}
BENCHMARK(BM_PlainSocketWriteAndConfirm)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Shared by the benchmark's threads and by main, which prints its ratios at the end. Its two
// numbers equal the thread counts registered below.
AlternatingBlocks gAlternating{1, 8};

void BM_AlternatingMessagePortAndPlainSocket(benchmark::State& state) {
    gAlternating.run<PortClient, PlainClient>(state);
}
BENCHMARK(BM_AlternatingMessagePortAndPlainSocket)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Created after the arguments are checked, so a wrong flag starts no server, and before the
    // benchmarks start their threads. It lives until main returns, so the clients have their
    // servers throughout.
    Servers servers;
    gServers = &servers;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The port's rate is on top: 40,000 messages a second against 50,000 for the plain loop would
    // give 0.8.
    gAlternating.printRatios("8 KiB one-way messages", "messages per second through the message port / plain "
                                                       "socket loop, in alternating blocks, target >= 0.8");
    benchmark::Shutdown();
    return 0;
}
