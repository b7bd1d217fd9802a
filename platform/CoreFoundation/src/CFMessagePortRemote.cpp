// The sending half of a message port: one connection to the serving process, checked to belong to an
// accepted user, on which each send writes one frame and waits for its answer.
//
// Writes never block (MSG_DONTWAIT, then ppoll(2) until the deadline when the socket is full); the
// answer is read with blocking reads bounded by SO_RCVTIMEO, which is set again only when the time left
// differs from it by more than a millisecond, so that the usual send costs two system calls. A serving
// process that stops reading or never returns from its callback costs the sender its time-out and no
// more. A send that timed out leaves the stream in an unknown state, so its connection is closed and
// the next send connects again. Invalidation shuts the socket down, which wakes a waiting send at once.
// A send whose first write finds that the server has closed the connection since the last answer (it
// ended, or closed the connection as idle) has put nothing out yet, so it connects again and writes
// the frame once more; the port becomes invalid only when that fails. A refusal frame from the
// server ends the send with a transport error, however far the send got.
#include "CFMessagePortInternal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

enum class Outcome { kDone, kTimedOut, kPeerGone, kBroken, kRefused };

Clock::time_point deadlineAfter(CFTimeInterval seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    seconds = std::fmin(seconds, 1.0e9);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool peerGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ESHUTDOWN;
}

// Waits until fd is ready for events or the deadline passes.
Outcome waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Outcome::kTimedOut;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                         static_cast<long>(nanoseconds % 1000000000)};
        pollfd entry{fd, events, 0};
        int ready = ppoll(&entry, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Outcome::kBroken;
        if (ready > 0) return Outcome::kDone;
    }
}

// *wrote: whether any byte went out (a peer found gone before that has seen nothing of the frame).
Outcome writeAll(int fd, iovec* parts, int count, Clock::time_point deadline, bool* wrote) {
    *wrote = false;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (peerGone(errno)) return Outcome::kPeerGone;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Outcome::kBroken;
            Outcome waited = waitFor(fd, POLLOUT, deadline);
            if (waited != Outcome::kDone) return waited;
            continue;
        }
        *wrote = *wrote || written > 0;
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return Outcome::kDone;
}

// Bounds the next blocking read by the time left; false when none is left.
bool boundReads(_CFMessagePortRemote& remote, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto difference =
        left > remote.receiveTimeout ? left - remote.receiveTimeout : remote.receiveTimeout - left;
    if (remote.receiveTimeout.count() > 0 && difference <= std::chrono::milliseconds(1)) return true;
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    if (setsockopt(remote.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return false;
    remote.receiveTimeout = left;
    return true;
}

// Reads exactly size bytes.
Outcome readAll(_CFMessagePortRemote& remote, uint8_t* buffer, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!boundReads(remote, deadline)) return Outcome::kTimedOut;
        ssize_t count = recv(remote.fd, buffer, size, 0);
        if (count == 0) return Outcome::kPeerGone;
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue; // time is looked at above
            return peerGone(errno) ? Outcome::kPeerGone : Outcome::kBroken;
        }
        buffer += count;
        size -= static_cast<size_t>(count);
    }
    return Outcome::kDone;
}

// Reads one answer frame of the expected type into reader.
Outcome readAnswer(_CFMessagePortRemote& remote, _CFMessagePortFrameReader& reader,
                   Clock::time_point deadline) {
    uint8_t header[_CFMessagePortFrameHeader::kSize];
    Outcome outcome = readAll(remote, header, sizeof header, deadline);
    if (outcome != Outcome::kDone) return outcome;
    size_t used = 0;
    _CFMessagePortFrameReader::Status status = reader.feed(header, sizeof header, &used);
    uint8_t chunk[64 * 1024];
    while (status == _CFMessagePortFrameReader::Status::kNeedMore) {
        const size_t left = reader.header().length - reader.bodySize();
        const size_t step = left < sizeof chunk ? left : sizeof chunk;
        outcome = readAll(remote, chunk, step, deadline);
        if (outcome != Outcome::kDone) return outcome;
        status = reader.feed(chunk, step, &used);
    }
    if (status != _CFMessagePortFrameReader::Status::kFrame) return Outcome::kBroken;
    return reader.header().type == static_cast<uint16_t>(_CFMessagePortFrameType::kRefusal)
               ? Outcome::kRefused
               : Outcome::kDone;
}

// What the server left unread on the connection, without waiting: kRefused when it is a refusal,
// kPeerGone when the server has closed the connection, kDone when nothing is there (still open),
// kBroken for anything else.
Outcome pendingOnConnection(int fd) {
    uint8_t bytes[_CFMessagePortFrameHeader::kSize];
    const ssize_t count = recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::kDone;
        return peerGone(errno) ? Outcome::kPeerGone : Outcome::kBroken;
    }
    if (count == 0) return Outcome::kPeerGone;
    if (static_cast<size_t>(count) < sizeof bytes) return Outcome::kBroken;
    const _CFMessagePortFrameHeader header = _CFMessagePortFrameHeader::decode(bytes);
    return header.magic == _CFMessagePortFrameHeader::kMagic &&
                   header.type == static_cast<uint16_t>(_CFMessagePortFrameType::kRefusal)
               ? Outcome::kRefused
               : Outcome::kBroken;
}

// A connected socket to the server at path, or -1 when nothing serves it or its user is not accepted.
int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ucred server{};
    socklen_t size = sizeof server;
    // The listening process's credentials, as the kernel recorded them: not the file's owner, which a
    // process could have made without serving anything.
    // Connecting without blocking: a server whose backlog is full does not serve now. Reads block after.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 ||
        !_CFMessagePortServerUserIsAccepted(server.uid) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes the connection after a send that left it unusable. Called with the send lock held.
void dropConnection(__CFMessagePort* port) {
    std::lock_guard<std::mutex> lock(port->lock);
    if (port->remote->fd >= 0) close(port->remote->fd);
    port->remote->fd = -1;
}

} // namespace

bool _CFMessagePortRemoteConnect(__CFMessagePort* port, const std::string& path) {
    port->remote->path = path;
    port->remote->fd = connectTo(path);
    return port->remote->fd >= 0;
}

void _CFMessagePortRemoteShutdownLocked(__CFMessagePort* port) {
    if (port->remote->fd >= 0) shutdown(port->remote->fd, SHUT_RDWR);
}

void _CFMessagePortRemoteClose(__CFMessagePort* port) {
    std::lock_guard<_CFDeadlineMutex> sending(port->remote->sendLock);
    dropConnection(port);
}

namespace {

// Replaces the connection with a new one to the same path. Called with the send lock held.
SInt32 reconnect(__CFMessagePort* port) {
    _CFMessagePortRemote& remote = *port->remote;
    if (remote.fd >= 0) dropConnection(port);
    const int fd = connectTo(remote.path);
    if (fd < 0) return kCFMessagePortIsInvalid;
    std::lock_guard<std::mutex> lock(port->lock);
    if (!port->valid.load()) {
        close(fd);
        return kCFMessagePortBecameInvalidError;
    }
    remote.fd = fd;
    remote.receiveTimeout = std::chrono::microseconds(0);
    return kCFMessagePortSuccess;
}

// One send on the connection, with the send lock held.
SInt32 sendLocked(__CFMessagePort* port, SInt32 msgid, CFDataRef data, CFIndex length,
                  Clock::time_point sendDeadline, CFTimeInterval rcvTimeout, bool wantsReply,
                  CFDataRef* returnData) {
    _CFMessagePortRemote& remote = *port->remote;

    if (remote.fd < 0) {
        const SInt32 connected = reconnect(port);
        if (connected != kCFMessagePortSuccess) return connected;
    }
    // The caller's invalidation between the checks above and the waits below shuts the socket down,
    // which the waits notice.
    const auto failed = [port](Outcome outcome, SInt32 timedOut) -> SInt32 {
        if (!port->valid.load()) return kCFMessagePortBecameInvalidError;
        // A server that refused this sender may have closed before the message was written.
        if (outcome == Outcome::kPeerGone && pendingOnConnection(port->remote->fd) == Outcome::kRefused)
            outcome = Outcome::kRefused;
        if (outcome == Outcome::kPeerGone) return kCFMessagePortIsInvalid;
        dropConnection(port);
        return outcome == Outcome::kTimedOut ? timedOut : kCFMessagePortTransportError;
    };

    _CFMessagePortFrameHeader header;
    header.type = static_cast<uint16_t>(wantsReply ? _CFMessagePortFrameType::kRequest
                                                   : _CFMessagePortFrameType::kMessage);
    header.msgid = msgid;
    header.length = static_cast<uint32_t>(length);
    uint8_t headerBytes[_CFMessagePortFrameHeader::kSize];
    header.encode(headerBytes);
    iovec parts[2] = {
        {headerBytes, sizeof headerBytes},
        {const_cast<UInt8*>(length > 0 ? CFDataGetBytePtr(data) : nullptr), static_cast<size_t>(length)}};
    bool wrote = false;
    Outcome outcome = writeAll(remote.fd, parts, length > 0 ? 2 : 1, sendDeadline, &wrote);
    // The server closed the connection since the last answer (it ended, or closed it as idle) and has
    // seen nothing of this frame: the frame goes once more on a new connection.
    if (outcome == Outcome::kPeerGone && !wrote && pendingOnConnection(remote.fd) != Outcome::kRefused) {
        const SInt32 connected = reconnect(port);
        if (connected != kCFMessagePortSuccess) return connected;
        outcome = writeAll(remote.fd, parts, length > 0 ? 2 : 1, sendDeadline, &wrote);
    }
    if (outcome != Outcome::kDone) return failed(outcome, kCFMessagePortSendTimeout);

    const _CFMessagePortFrameType answerType =
        wantsReply ? _CFMessagePortFrameType::kReply : _CFMessagePortFrameType::kConfirmation;
    _CFMessagePortFrameReader reader(
        _CFMessagePortMaxLength(), _CFMessagePortFrameReader::typeBit(answerType) |
                                       _CFMessagePortFrameReader::typeBit(_CFMessagePortFrameType::kRefusal));
    try {
        outcome = readAnswer(remote, reader, wantsReply ? deadlineAfter(rcvTimeout) : sendDeadline);
    } catch (...) {
        outcome = Outcome::kBroken;
    }
    if (outcome == Outcome::kDone && reader.header().msgid != msgid) outcome = Outcome::kBroken;
    if (outcome != Outcome::kDone) {
        return failed(outcome, wantsReply ? kCFMessagePortReceiveTimeout : kCFMessagePortSendTimeout);
    }
    if (wantsReply && returnData != nullptr) {
        // The reply's bytes become the data without a copy.
        const CFIndex size = static_cast<CFIndex>(reader.bodySize());
        uint8_t* body = reader.takeBody();
        *returnData = body == nullptr ? CFDataCreate(nullptr, nullptr, 0)
                                      : CFDataCreateWithBytesNoCopy(nullptr, body, size, kCFAllocatorMalloc);
        if (*returnData == nullptr) std::free(body);
    }
    return kCFMessagePortSuccess;
}

} // namespace

SInt32 _CFMessagePortRemoteSend(__CFMessagePort* port, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout, bool wantsReply,
                                CFDataRef* returnData) {
    const CFIndex length = data != nullptr ? CFDataGetLength(data) : 0;
    if (length < 0 || static_cast<uint64_t>(length) > _CFMessagePortMaxLength())
        return kCFMessagePortTransportError;
    const Clock::time_point sendDeadline = deadlineAfter(sendTimeout);
    _CFMessagePortRemote& remote = *port->remote;
    std::unique_lock<_CFDeadlineMutex> sending(remote.sendLock, sendDeadline);
    if (!sending.owns_lock()) return kCFMessagePortSendTimeout;
    if (!port->valid.load() || remote.serverGone) return kCFMessagePortBecameInvalidError;
    const SInt32 result =
        sendLocked(port, msgid, data, length, sendDeadline, rcvTimeout, wantsReply, returnData);
    if (result == kCFMessagePortIsInvalid) remote.serverGone = true;
    return result;
}
