// The serving half of a message port: the listening socket, its connections and the run-loop source
// that drives them.
//
// The listener and every connection sit in one epoll set; the run-loop source polls the epoll
// descriptor, so a thousand idle senders cost the run loop nothing per pass. Each ready connection is
// read without blocking, its bytes go through its frame reader, and each complete frame is handed to
// the callback (with the port lock let go), then answered; with a commit callback, the answers of a
// pass are written only once it has accepted them. While an answer cannot be written at once,
// the connection is not read any further: a sender that does not read its answers only stalls itself.
// Memory per connection is what its sender has really sent of one frame, at most the message limit.
#include "CFMessagePortInternal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kListenerID = 0;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerEvent = 16; // a large message is read in big steps, others still get their turn
constexpr int kEventsPerPass = 64;
constexpr int kAcceptsPerPass = 64;

using Connection = _CFMessagePortConnection;
using ConnectionRef = std::shared_ptr<Connection>;

// The sender of the message whose callback runs on this thread.
struct SenderScope {
    SenderScope(const __CFMessagePort* servingPort, const Connection& connection)
        : port(servingPort), pid(connection.pid), uid(connection.uid), gid(connection.gid), outer(current) {
        current = this;
    }
    ~SenderScope() { current = outer; }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;

    const __CFMessagePort* port;
    pid_t pid;
    uid_t uid;
    gid_t gid;
    bool declined = false; // _CFMessagePortDeclineMessage: close the connection without confirming
    SenderScope* outer;
    static thread_local SenderScope* current;
};

thread_local SenderScope* SenderScope::current = nullptr;

// The frame's body as data, without copying it.
CFDataRef takeBody(_CFMessagePortFrameReader& reader) {
    const CFIndex size = static_cast<CFIndex>(reader.bodySize());
    uint8_t* bytes = reader.takeBody();
    if (bytes == nullptr) return CFDataCreate(nullptr, nullptr, 0);
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, bytes, size, kCFAllocatorMalloc);
    if (data == nullptr) std::free(bytes);
    return data;
}

bool makeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

class Server {
public:
    Server(__CFMessagePort* port, std::unique_lock<std::mutex>& lock)
        : _port(port), _local(*port->local), _lock(lock) {}

    // Handles what epoll reports now; true when a callback ran.
    bool serve() {
        epoll_event events[kEventsPerPass];
        int count = epoll_wait(_local.epollFD, events, kEventsPerPass, 0);
        bool ran = false;
        for (int i = 0; i < count && _port->valid.load(); ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenerID) {
                acceptAll();
                continue;
            }
            auto found = _local.connections.find(id);
            if (found == _local.connections.end()) continue;
            ConnectionRef connection = found->second; // kept while its callback runs
            if (connection->busy) {
                // Served by an outer call on this thread or by another run loop: look again later.
                setInterest(*connection, 0);
                continue;
            }
            if (!connection->output.empty()) {
                if (flush(*connection) && connection->output.empty()) ran = resume(connection) || ran;
            } else {
                ran = readFrom(connection) || ran;
            }
        }
        return settle() || ran;
    }

private:
    void acceptAll() {
        for (int i = 0; i < kAcceptsPerPass; ++i) {
            int fd = accept4(_local.listenFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    pauseListener();
                return;
            }
            addConnection(fd);
        }
    }

    void addConnection(int fd) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            close(fd);
            return;
        }
        try {
            auto connection = std::make_shared<Connection>();
            connection->id = _local.nextID++;
            connection->fd = fd;
            connection->pid = credentials.pid;
            connection->uid = credentials.uid;
            connection->gid = credentials.gid;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = connection->id;
            if (epoll_ctl(_local.epollFD, EPOLL_CTL_ADD, fd, &event) != 0) {
                close(fd);
                return;
            }
            _local.connections.emplace(connection->id, connection);
        } catch (...) {
            close(fd);
        }
    }

    // Out of descriptors: stop polling the listener (it would stay ready) until a connection closes.
    void pauseListener() {
        epoll_event event{};
        event.data.u64 = kListenerID;
        if (epoll_ctl(_local.epollFD, EPOLL_CTL_MOD, _local.listenFD, &event) == 0)
            _local.listenerPaused = true;
    }

    // After a pass in which a callback ran: the answers held go out once the commit callback
    // accepts them, or their connections are closed unconfirmed. Bytes read past a held frame are
    // served next, as a pass of their own.
    bool settle() {
        bool ran = false;
        while (_uncommitted) {
            _uncommitted = false;
            std::vector<ConnectionRef> held;
            held.swap(_held);
            const _CFMessagePortCommitCallBack commit = _local.commit;
            void* info = _local.commitInfo;
            _lock.unlock();
            const bool committed = commit == nullptr || commit(_port, info);
            _lock.lock();
            for (const ConnectionRef& connection : held) {
                connection->busy = false;
                if (connection->fd < 0 || !_port->valid.load()) continue;
                if (!committed) {
                    drop(*connection);
                } else if (flush(*connection) && connection->output.empty()) {
                    ran = resume(connection) || ran;
                }
            }
        }
        return ran;
    }

    void drop(Connection& connection) {
        if (connection.fd < 0) return;
        close(connection.fd);
        connection.fd = -1;
        _local.connections.erase(connection.id);
        if (_local.listenerPaused) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenerID;
            if (epoll_ctl(_local.epollFD, EPOLL_CTL_MOD, _local.listenFD, &event) == 0)
                _local.listenerPaused = false;
        }
    }

    void setInterest(Connection& connection, uint32_t events) {
        if (connection.interest == events) return;
        connection.interest = events;
        epoll_event event{};
        event.events = events;
        event.data.u64 = connection.id;
        epoll_ctl(_local.epollFD, EPOLL_CTL_MOD, connection.fd, &event);
    }

    bool readFrom(const ConnectionRef& connection) {
        uint8_t buffer[kReadChunk];
        bool ran = false;
        for (int i = 0; i < kReadsPerEvent; ++i) {
            ssize_t count = recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (count <= 0) {
                drop(*connection);
                break;
            }
            ran = process(connection, buffer, static_cast<size_t>(count)) || ran;
            if (static_cast<size_t>(count) < sizeof buffer || connection->fd < 0 ||
                !connection->output.empty() || !_port->valid.load())
                break;
        }
        return ran;
    }

    // The answer has gone out: carry on with the bytes that came after the frame.
    bool resume(const ConnectionRef& connection) {
        std::vector<uint8_t> input;
        input.swap(connection->input);
        return process(connection, input.data(), input.size());
    }

    bool process(const ConnectionRef& connection, const uint8_t* data, size_t size) {
        bool ran = false;
        while (size > 0) {
            size_t used = 0;
            _CFMessagePortFrameReader::Status status;
            try {
                status = connection->reader.feed(data, size, &used);
            } catch (...) {
                status = _CFMessagePortFrameReader::Status::kBad;
            }
            data += used;
            size -= used;
            if (status == _CFMessagePortFrameReader::Status::kBad) {
                drop(*connection);
                return ran;
            }
            if (status == _CFMessagePortFrameReader::Status::kNeedMore) return ran;
            ran = true;
            if (!dispatch(connection)) return ran;
            if (!connection->output.empty()) {
                try {
                    connection->input.assign(data, data + size);
                } catch (...) {
                    drop(*connection);
                }
                return ran;
            }
        }
        return ran;
    }

    // Calls back for the frame just read and answers it; false when the connection or port is gone.
    bool dispatch(const ConnectionRef& connection) {
        const _CFMessagePortFrameHeader header = connection->reader.header();
        _CFScopedRef<CFDataRef> data(takeBody(connection->reader));
        connection->reader.next();
        if (data == nullptr) {
            drop(*connection);
            return false;
        }
        connection->busy = true;
        // Whatever the callback did (declined messages too) is the receiver's to commit.
        _uncommitted = _uncommitted || _local.commit != nullptr;
        _lock.unlock();
        CFDataRef rawReply;
        bool declined;
        {
            SenderScope sender(_port, *connection);
            rawReply = _port->callout(_port, header.msgid, data.get(), _port->context.info);
            declined = sender.declined;
        }
        _CFScopedRef<CFDataRef> reply(rawReply);
        data.reset();
        _lock.lock();
        connection->busy = false;
        if (!_port->valid.load() || connection->fd < 0) return false;
        if (declined) {
            drop(*connection);
            return false;
        }
        return answer(connection, header, reply.get());
    }

    bool answer(const ConnectionRef& held, const _CFMessagePortFrameHeader& request, CFDataRef reply) {
        Connection& connection = *held;
        const bool wantsReply = request.type == static_cast<uint16_t>(_CFMessagePortFrameType::kRequest);
        const CFIndex length = wantsReply && reply != nullptr ? CFDataGetLength(reply) : 0;
        if (length < 0 || static_cast<uint64_t>(length) > _CFMessagePortMaxLength()) {
            drop(connection);
            return false;
        }
        _CFMessagePortFrameHeader header;
        header.type = static_cast<uint16_t>(wantsReply ? _CFMessagePortFrameType::kReply
                                                       : _CFMessagePortFrameType::kConfirmation);
        header.msgid = request.msgid;
        header.length = static_cast<uint32_t>(length);
        try {
            connection.output.resize(_CFMessagePortFrameHeader::kSize + static_cast<size_t>(length));
        } catch (...) {
            drop(connection);
            return false;
        }
        header.encode(connection.output.data());
        if (length > 0) {
            std::memcpy(connection.output.data() + _CFMessagePortFrameHeader::kSize, CFDataGetBytePtr(reply),
                        static_cast<size_t>(length));
        }
        connection.outputSent = 0;
        if (_local.commit == nullptr) return flush(connection);
        // Kept from other run loops serving the port until the pass is committed.
        connection.busy = true;
        _held.push_back(held);
        return true;
    }

    // Writes what it can of the answer; false when the connection broke.
    bool flush(Connection& connection) {
        while (connection.outputSent < connection.output.size()) {
            ssize_t count =
                send(connection.fd, connection.output.data() + connection.outputSent,
                     connection.output.size() - connection.outputSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                setInterest(connection, EPOLLOUT);
                return true;
            }
            if (count <= 0) {
                drop(connection);
                return false;
            }
            connection.outputSent += static_cast<size_t>(count);
        }
        connection.output.clear();
        connection.outputSent = 0;
        setInterest(connection, EPOLLIN);
        return true;
    }

    __CFMessagePort* _port;
    _CFMessagePortLocal& _local;
    std::unique_lock<std::mutex>& _lock;
    std::vector<ConnectionRef> _held; // answered in this pass, waiting for the commit
    bool _uncommitted = false;        // a callback ran in this pass since the last commit
};

int pollEvents(void* info, short* events) {
    const __CFMessagePort* port = static_cast<const __CFMessagePort*>(info);
    *events = port->valid.load() ? POLLIN : 0;
    return port->local->epollFD;
}

bool portReady(void* info, short) {
    __CFMessagePort* port = static_cast<__CFMessagePort*>(info);
    std::unique_lock<std::mutex> lock(port->lock);
    if (!port->valid.load()) return false;
    return Server(port, lock).serve();
}

void detachSource(void* info, CFRunLoopSourceRef source) {
    __CFMessagePort* port = static_cast<__CFMessagePort*>(info);
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (port->local->source == source) port->local->source = nullptr;
}

const _CFRunLoopDescriptorHooks kHooks = {pollEvents, portReady, detachSource};

const void* retainPort(const void* info) {
    return CFRetain(info);
}
void releasePort(const void* info) {
    CFRelease(info);
}

} // namespace

bool _CFMessagePortLocalOpen(__CFMessagePort* port, const std::string& path) {
    _CFMessagePortLocal& local = *port->local;
    local.path = path;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && !makeFolders(folder)) return false;

    // The lock file says which process owns the name; a socket left by a process that died is stale.
    const std::string lockPath = path + ".lock";
    local.lockFD = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (local.lockFD < 0 || flock(local.lockFD, LOCK_EX | LOCK_NB) != 0) return false;
    unlink(path.c_str());

    local.listenFD = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (local.listenFD < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(local.listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // Every user may connect; the server decides whom it serves by the sender's credentials.
    if (chmod(path.c_str(), 0666) != 0 || listen(local.listenFD, SOMAXCONN) != 0) return false;

    local.epollFD = epoll_create1(EPOLL_CLOEXEC);
    if (local.epollFD < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerID;
    return epoll_ctl(local.epollFD, EPOLL_CTL_ADD, local.listenFD, &event) == 0;
}

void _CFMessagePortLocalCloseLocked(__CFMessagePort* port) {
    _CFMessagePortLocal& local = *port->local;
    for (auto& entry : local.connections) {
        close(entry.second->fd);
        entry.second->fd = -1;
    }
    local.connections.clear();
    if (local.listenFD >= 0) {
        close(local.listenFD);
        local.listenFD = -1;
        unlink(local.path.c_str()); // still ours: the lock is held until just below
    }
    if (local.lockFD >= 0) {
        close(local.lockFD);
        local.lockFD = -1;
    }
}

void _CFMessagePortLocalDestroy(__CFMessagePort* port) {
    // A port that failed to open was never valid to anyone; close whatever it opened.
    _CFMessagePortLocalCloseLocked(port);
    if (port->local->epollFD >= 0) close(port->local->epollFD);
}

CFRunLoopSourceRef _CFMessagePortLocalCreateRunLoopSource(__CFMessagePort* port, CFIndex order) {
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    _CFMessagePortLocal& local = *port->local;
    if (local.source != nullptr && _CFTryRetain(local.source)) return local.source;
    CFRunLoopSourceContext context{};
    context.info = port;
    context.retain = retainPort;
    context.release = releasePort;
    local.source =
        static_cast<__CFRunLoopSource*>(_CFRunLoopSourceCreateForDescriptor(order, &kHooks, &context));
    return local.source;
}

void _CFMessagePortLocalInvalidateSource(__CFMessagePort* port) {
    __CFRunLoopSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
        _CFMessagePortLocal& local = *port->local;
        if (local.source != nullptr && _CFTryRetain(local.source)) source = local.source;
        local.source = nullptr;
    }
    if (source != nullptr) {
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
}

Boolean _CFMessagePortSetCommitCallBack(CFMessagePortRef local, _CFMessagePortCommitCallBack commit,
                                        void* info) {
    if (local == nullptr || CFGetTypeID(local) != CFMessagePortGetTypeID() || local->local == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(local->lock);
    local->local->commit = commit;
    local->local->commitInfo = info;
    return true;
}

Boolean _CFMessagePortDeclineMessage(CFMessagePortRef local) {
    SenderScope* sender = SenderScope::current;
    if (sender == nullptr || local == nullptr || sender->port != local) return false;
    sender->declined = true;
    return true;
}

Boolean _CFMessagePortGetSenderCredentials(CFMessagePortRef local, pid_t* pid, uid_t* uid, gid_t* gid) {
    const SenderScope* sender = SenderScope::current;
    if (sender == nullptr || local == nullptr || sender->port != local) return false;
    if (pid != nullptr) *pid = sender->pid;
    if (uid != nullptr) *uid = sender->uid;
    if (gid != nullptr) *gid = sender->gid;
    return true;
}
