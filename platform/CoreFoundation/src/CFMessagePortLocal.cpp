// The serving half of a message port: the listening socket, its connections and the run-loop source
// that drives them.
//
// The listener and every connection sit in one epoll set; the run-loop source polls the epoll
// descriptor (or the run loop waits in it, when the port is its only descriptor source), so a thousand
// idle senders cost the run loop nothing per pass. Each ready connection is
// read without blocking, its bytes go through its frame reader, and each complete frame is handed to
// the callback (with the port lock let go), then answered; with a commit callback, the answers of a
// pass are written only once it has accepted them. While an answer cannot be written at once,
// the connection is not read any further: a sender that does not read its answers only stalls itself.
// Memory per connection is what its sender has really sent of one frame, at most the message limit,
// and all connections together hold at most the port's partial-bytes bound.
//
// Each connection is checked as it is accepted: the count bounds, then the sender filter with the
// kernel's credentials; a refused one is answered with a refusal frame and closed unread. A timer
// descriptor in the epoll set closes connections that completed no frame within the frame time-out,
// oldest first (the connections are kept in the order of their last frame).
#include "CFMessagePortInternal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr uint64_t kListenerID = 0;
constexpr uint64_t kTimerID = UINT64_MAX;
constexpr CFIndex kDescriptorReserve = 64; // kept for the serving process's own files and sends
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerEvent = 16; // a large message is read in big steps, others still get their turn
constexpr int kAcceptsPerPass = 64;
constexpr int kGatherRounds = 8; // polls of the set after the first, while frames keep arriving

using Connection = _CFMessagePortConnection;
using ConnectionRef = std::shared_ptr<Connection>;
using Clock = std::chrono::steady_clock;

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
        epoll_event events[_CFRunLoopEpollEventsPerPass];
        const int count = epoll_wait(_local.epollFD, events, _CFRunLoopEpollEventsPerPass, 0);
        return serve(events, count < 0 ? 0 : count);
    }

    // Handles events of the epoll set; true when a callback ran. With a commit callback, what arrives
    // while the pass's callbacks run joins the pass: the set is polled again, without waiting, as long
    // as the last round handed a frame over, for at most kGatherRounds rounds and only while the run
    // loop is not woken (a stop, a signalled source, a timer added), before the one commit.
    bool serve(const epoll_event* events, int count) {
        bool ran = handle(events, count);
        bool handedOver = ran;
        for (int round = 0; round < kGatherRounds && handedOver && _uncommitted && _port->valid.load() &&
                            _local.gathers.load(std::memory_order_relaxed);
             ++round) {
            epoll_event more[_CFRunLoopEpollEventsPerPass];
            const int found = epoll_wait(_local.epollFD, more, _CFRunLoopEpollEventsPerPass, 0);
            // The set is level-triggered: what a round leaves is reported again to the loop's next pass.
            if (found <= 0 || loopWoken(more, found)) break;
            handedOver = handle(more, found);
            ran = ran || handedOver;
        }
        const bool settled = settle();
        if (_port->valid.load()) setTimer();
        return settled || ran;
    }

private:
    // Whether the run loop's wake-up descriptor is among the events: the loop has other work.
    static bool loopWoken(const epoll_event* events, int count) {
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == _CFRunLoopWakeEvent) return true;
        }
        return false;
    }

    // One round of events; true when a callback ran.
    bool handle(const epoll_event* events, int count) {
        bool ran = false;
        for (int i = 0; i < count && _port->valid.load(); ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == _CFRunLoopWakeEvent) continue; // the run loop's, when it polls the set itself
            if (id == kListenerID) {
                acceptAll();
                continue;
            }
            if (id == kTimerID) {
                expire();
                continue;
            }
            auto found = _local.connections.find(id);
            if (found == _local.connections.end()) continue;
            ConnectionRef connection = found->second; // kept while its callback runs
            if (connection->pending && (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                // Its sender went away while its answer waits for a pending pass: nobody to answer.
                drop(*connection);
                continue;
            }
            if (connection->busy) {
                // Served by an outer call on this thread or by another run loop, or its answer waits
                // for this pass's commit: look again later.
                setInterest(*connection, 0);
                continue;
            }
            if (!connection->output.empty()) {
                if (flush(*connection) && connection->output.empty()) ran = resume(connection) || ran;
            } else {
                ran = readFrom(connection) || ran;
            }
        }
        return ran;
    }

    void acceptAll() {
        for (int i = 0; i < kAcceptsPerPass; ++i) {
            // At the bound, new senders wait in the backlog until a connection closes.
            if (static_cast<CFIndex>(_local.connections.size()) >= _local.limits.connections) {
                pauseListener();
                return;
            }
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
        // Root is not bounded: its processes could stop the server anyway, and many products run as root.
        if (credentials.uid != 0 && countOfUser(credentials.uid) >= _local.limits.connectionsPerUser) {
            close(fd);
            return;
        }
        // The filter may record what it refuses: a commit follows it as it follows a callback.
        if (_local.filter != nullptr) _uncommitted = _uncommitted || committing();
        if (_local.filter != nullptr &&
            !_local.filter(credentials.pid, credentials.uid, credentials.gid, _port->context.info)) {
            refuse(fd);
            return;
        }
        try {
            auto connection = std::make_shared<Connection>();
            connection->id = _local.nextID++;
            connection->fd = fd;
            connection->pid = credentials.pid;
            connection->uid = credentials.uid;
            connection->gid = credentials.gid;
            connection->lastFrame = Clock::now();
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = connection->id;
            _local.byLastFrame.push_back(connection->id);
            connection->byLastFrame = std::prev(_local.byLastFrame.end());
            if (epoll_ctl(_local.epollFD, EPOLL_CTL_ADD, fd, &event) != 0) {
                _local.byLastFrame.pop_back();
                close(fd);
                return;
            }
            _local.connections.emplace(connection->id, connection);
            ++_local.connectionsOfUser[connection->uid];
        } catch (...) {
            close(fd);
        }
    }

    CFIndex countOfUser(uid_t uid) const {
        const auto found = _local.connectionsOfUser.find(uid);
        return found == _local.connectionsOfUser.end() ? 0 : found->second;
    }

    // Tells a sender that it is not served, without reading anything of it, and closes its connection.
    static void refuse(int fd) {
        _CFMessagePortFrameHeader header;
        header.type = static_cast<uint16_t>(_CFMessagePortFrameType::kRefusal);
        uint8_t bytes[_CFMessagePortFrameHeader::kSize];
        header.encode(bytes);
        (void)send(fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
    }

    // Closes the connections that completed no frame within the time-out, oldest first.
    void expire() {
        uint64_t expirations = 0;
        (void)read(_local.timerFD, &expirations, sizeof expirations);
        _local.timerSetFor = {};
        const Clock::time_point now = Clock::now();
        const auto timeout = frameTimeout();
        while (!_local.byLastFrame.empty()) {
            auto found = _local.connections.find(_local.byLastFrame.front());
            if (found == _local.connections.end()) {
                _local.byLastFrame.pop_front();
                continue;
            }
            ConnectionRef connection = found->second;
            if (connection->lastFrame + timeout > now) break;
            if (connection->busy) {
                touch(*connection, now); // its callback runs: its sender is not the one waiting
                continue;
            }
            drop(*connection);
        }
    }

    Clock::duration frameTimeout() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(_local.limits.frameTimeout));
    }

    // Sets the timer for the connection that has waited longest, unless it is set for that time or
    // earlier already: a timer that fires early finds nothing to close and is set again, which costs
    // less than setting it again for every frame.
    void setTimer() {
        if (_local.byLastFrame.empty()) return;
        auto found = _local.connections.find(_local.byLastFrame.front());
        if (found == _local.connections.end()) return;
        const Clock::time_point deadline = found->second->lastFrame + frameTimeout();
        if (_local.timerSetFor != Clock::time_point{} && _local.timerSetFor <= deadline) return;
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        if (timerfd_settime(_local.timerFD, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
            _local.timerSetFor = deadline;
    }

    void touch(Connection& connection, Clock::time_point now) {
        connection.lastFrame = now;
        _local.byLastFrame.splice(_local.byLastFrame.end(), _local.byLastFrame, connection.byLastFrame);
    }

    // Accounts for what the connection's reader holds of an incomplete frame; false (the connection
    // is dropped) when its growth takes all connections over the bound.
    bool charge(Connection& connection) {
        const size_t now = connection.reader.inFrame() ? connection.reader.bodyCapacity() : 0;
        const size_t before = connection.partialBytes;
        _local.partialBytes = _local.partialBytes - before + now;
        connection.partialBytes = now;
        if (now > before && _local.partialBytes > static_cast<size_t>(_local.limits.partialBytes)) {
            drop(connection);
            return false;
        }
        return true;
    }

    // Out of descriptors or at the bound: stop polling the listener (it would stay ready) until a
    // connection closes.
    void pauseListener() {
        epoll_event event{};
        event.data.u64 = kListenerID;
        if (epoll_ctl(_local.epollFD, EPOLL_CTL_MOD, _local.listenFD, &event) == 0)
            _local.listenerPaused = true;
    }

public:
    // Settles a pending pass, on any thread: its held answers are written now (confirmed) or their
    // connections closed unconfirmed. A connection with bytes read past its held frame, or whose answer
    // does not fit in its socket now, is left to the serving thread (asked to write it), which serves
    // what follows. A pass whose commit callback still runs takes the verdict when it returns. False
    // when no pass has the token.
    bool settlePending(_CFMessagePortPassToken token, bool confirmed) {
        const auto found = _local.pending.find(token);
        if (found == _local.pending.end()) return false;
        if (found->second.inCallback) {
            found->second.earlyVerdict = confirmed ? 1 : 0;
            return true;
        }
        std::vector<ConnectionRef> held;
        held.swap(found->second.held);
        _local.pending.erase(found);
        for (const ConnectionRef& connection : held) {
            connection->busy = false;
            connection->pending = false;
            if (connection->fd < 0) continue;
            if (!confirmed) {
                drop(*connection);
            } else if (!connection->input.empty()) {
                setInterest(*connection, EPOLLOUT); // the serving thread writes it, then reads on
            } else {
                flush(*connection);
            }
        }
        return true;
    }

private:
    bool committing() const { return _local.commit != nullptr || _local.deferredCommit != nullptr; }

    // After a pass in which a callback or the sender filter ran: the answers held go out once the commit
    // callback accepts them, or their connections are closed unconfirmed; a deferred commit may keep them
    // pending under the pass's token instead. Bytes read past a held frame are served next, as a pass of
    // their own.
    bool settle() {
        bool ran = false;
        while (_uncommitted) {
            _uncommitted = false;
            std::vector<ConnectionRef> held;
            held.swap(_held);
            const _CFMessagePortCommitCallBack commit = _local.commit;
            const _CFMessagePortDeferredCommitCallBack deferred = _local.deferredCommit;
            void* info = _local.commitInfo;
            const _CFMessagePortPassToken token = _local.nextPass++;
            if (deferred != nullptr) {
                try {
                    _local.pending.emplace(token, _CFMessagePortLocal::PendingPass{});
                } catch (...) {
                    release(held, false); // nowhere to note the pass: not confirmed
                    continue;
                }
            }
            _lock.unlock();
            _CFMessagePortPassVerdict verdict = _kCFMessagePortPassConfirmed;
            if (deferred != nullptr)
                verdict = deferred(_port, token, info);
            else if (commit != nullptr && !commit(_port, info))
                verdict = _kCFMessagePortPassDeclined;
            _lock.lock();
            const auto noted = _local.pending.find(token); // gone when the port was invalidated
            if (noted != _local.pending.end()) {
                if (verdict == _kCFMessagePortPassPending && noted->second.earlyVerdict >= 0)
                    verdict = noted->second.earlyVerdict == 1 ? _kCFMessagePortPassConfirmed
                                                              : _kCFMessagePortPassDeclined;
                if (verdict == _kCFMessagePortPassPending) {
                    // Kept until the token is settled; the connections stay busy (unread) meanwhile.
                    for (const ConnectionRef& connection : held)
                        connection->pending = true;
                    noted->second.held.swap(held);
                    noted->second.inCallback = false;
                    continue;
                }
                _local.pending.erase(noted);
            }
            ran = release(held, verdict == _kCFMessagePortPassConfirmed) || ran;
        }
        return ran;
    }

    // Sends the held answers, or closes their connections unconfirmed; true when a callback ran.
    bool release(const std::vector<ConnectionRef>& held, bool confirmed) {
        bool ran = false;
        for (const ConnectionRef& connection : held) {
            connection->busy = false;
            connection->pending = false;
            if (connection->fd < 0 || !_port->valid.load()) continue;
            if (!confirmed) {
                drop(*connection);
            } else if (flush(*connection) && connection->output.empty()) {
                ran = resume(connection) || ran;
            }
        }
        return ran;
    }

    void drop(Connection& connection) {
        if (connection.fd < 0) return;
        close(connection.fd);
        connection.fd = -1;
        _local.partialBytes -= connection.partialBytes;
        connection.partialBytes = 0;
        _local.byLastFrame.erase(connection.byLastFrame);
        auto ofUser = _local.connectionsOfUser.find(connection.uid);
        if (ofUser != _local.connectionsOfUser.end() && --ofUser->second <= 0)
            _local.connectionsOfUser.erase(ofUser);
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
            if (status == _CFMessagePortFrameReader::Status::kNeedMore) {
                charge(*connection);
                return ran;
            }
            // The whole frame goes to the callback: it is no longer a partial one.
            _local.partialBytes -= connection->partialBytes;
            connection->partialBytes = 0;
            touch(*connection, Clock::now());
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
        _uncommitted = _uncommitted || committing();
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
        if (!committing()) return flush(connection);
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

bool portEventsReady(void* info, const epoll_event* events, int count) {
    __CFMessagePort* port = static_cast<__CFMessagePort*>(info);
    std::unique_lock<std::mutex> lock(port->lock);
    if (!port->valid.load()) return false;
    return Server(port, lock).serve(events, count);
}

void detachSource(void* info, CFRunLoopSourceRef source) {
    __CFMessagePort* port = static_cast<__CFMessagePort*>(info);
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (port->local->source == source) port->local->source = nullptr;
}

const _CFRunLoopDescriptorHooks kHooks = {pollEvents, portReady, detachSource, portEventsReady};

const void* retainPort(const void* info) {
    return CFRetain(info);
}
void releasePort(const void* info) {
    CFRelease(info);
}

} // namespace

namespace {

// Binds fd to folder/name with the given mode, never reachable under that name with another mode: it
// is bound in a private folder of this process inside folder, given its mode there (where no one else
// can put anything in its place) and renamed into place, replacing a stale socket.
bool bindPrivately(int fd, const std::string& folder, const std::string& name, mode_t mode) {
    const int folderFD = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFD < 0) return false;
    bool bound = false;
    for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random) break;
        char privateName[40];
        std::snprintf(privateName, sizeof privateName, ".bind-%016llx",
                      static_cast<unsigned long long>(random));
        if (mkdirat(folderFD, privateName, 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        const int privateFD = openat(folderFD, privateName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat made {};
        if (privateFD >= 0 && fstat(privateFD, &made) == 0 && made.st_uid == geteuid() &&
            (made.st_mode & 077) == 0) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/s", privateFD);
            bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    fchmodat(privateFD, "s", mode, 0) == 0 &&
                    renameat(privateFD, "s", folderFD, name.c_str()) == 0;
            if (!bound) unlinkat(privateFD, "s", 0);
        }
        if (privateFD >= 0) close(privateFD);
        unlinkat(folderFD, privateName, AT_REMOVEDIR);
        if (!bound) break;
    }
    close(folderFD);
    return bound;
}

// A listening Unix stream socket, made non-blocking and closed on exec.
bool isListeningStream(int fd) {
    int type = 0, domain = 0, listening = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
    size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return false;
    size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

_CFMessagePortLimits defaultLimits() {
    _CFMessagePortLimits limits{};
    limits.connectionsPerUser = 64;
    rlimit descriptors{};
    CFIndex available = 1024;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        available = static_cast<CFIndex>(descriptors.rlim_cur);
    else if (descriptors.rlim_cur == RLIM_INFINITY)
        available = 1 << 20;
    limits.connections = available > 2 * kDescriptorReserve ? available - kDescriptorReserve : available / 2;
    limits.frameTimeout = 10.0;
    limits.partialBytes = 64 << 20;
    return limits;
}

} // namespace

bool _CFMessagePortLocalOpen(__CFMessagePort* port, const std::string& path, int listenFD) {
    _CFMessagePortLocal& local = *port->local;
    local.path = path;
    local.limits = defaultLimits();
    local.listenFD = listenFD;
    local.ownsSocketFile = listenFD < 0;
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && !makeFolders(folder)) return false;
    if (!local.ownsSocketFile && !isListeningStream(listenFD)) return false;

    // The lock file says which process owns the name; a socket left by a process that died is stale.
    const std::string lockPath = path + ".lock";
    local.lockFD = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (local.lockFD < 0 || flock(local.lockFD, LOCK_EX | LOCK_NB) != 0) return false;

    if (local.ownsSocketFile) {
        local.listenFD = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (local.listenFD < 0) return false;
        if (!bindPrivately(local.listenFD, folder, path.substr(slash + 1), _CFMessagePortSocketMode()) ||
            listen(local.listenFD, SOMAXCONN) != 0)
            return false;
    }

    local.epollFD = epoll_create1(EPOLL_CLOEXEC);
    local.timerFD = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (local.epollFD < 0 || local.timerFD < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kTimerID;
    if (epoll_ctl(local.epollFD, EPOLL_CTL_ADD, local.timerFD, &event) != 0) return false;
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
    local.pending.clear(); // their connections are closed above: never confirmed
    local.byLastFrame.clear();
    local.connectionsOfUser.clear();
    local.partialBytes = 0;
    if (local.listenFD >= 0) {
        close(local.listenFD);
        local.listenFD = -1;
        // Still ours (the lock is held until just below); a handed-over socket stays its owner's.
        if (local.ownsSocketFile) unlink(local.path.c_str());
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
    if (port->local->timerFD >= 0) close(port->local->timerFD);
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

namespace {

bool isLocalPort(CFMessagePortRef port) {
    return port != nullptr && CFGetTypeID(port) == CFMessagePortGetTypeID() && port->local != nullptr;
}

} // namespace

Boolean _CFMessagePortSetCommitCallBack(CFMessagePortRef local, _CFMessagePortCommitCallBack commit,
                                        void* info) {
    if (!isLocalPort(local)) return false;
    std::lock_guard<std::mutex> lock(local->lock);
    local->local->commit = commit;
    local->local->deferredCommit = nullptr;
    local->local->commitInfo = info;
    return true;
}

Boolean _CFMessagePortSetDeferredCommitCallBack(CFMessagePortRef local,
                                                _CFMessagePortDeferredCommitCallBack commit, void* info) {
    if (!isLocalPort(local)) return false;
    std::lock_guard<std::mutex> lock(local->lock);
    local->local->deferredCommit = commit;
    local->local->commit = nullptr;
    local->local->commitInfo = info;
    return true;
}

void _CFMessagePortSetGathersFrames(CFMessagePortRef local, Boolean gather) {
    if (isLocalPort(local)) local->local->gathers.store(gather != 0, std::memory_order_relaxed);
}

Boolean _CFMessagePortSettlePass(CFMessagePortRef local, _CFMessagePortPassToken pass, Boolean confirmed) {
    if (!isLocalPort(local)) return false;
    std::unique_lock<std::mutex> lock(local->lock);
    if (!local->valid.load()) return false;
    return Server(local, lock).settlePending(pass, confirmed);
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
