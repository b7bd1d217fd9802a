// Private parts of CFMessagePort, shared by its source files: the port object, its local (serving) and
// remote (sending) halves, and the paths and settings of the transport.
#pragma once

#include "CFDeadlineMutex.h"
#include "CFMessagePortFrame.h"
#include "CFRunLoopInternal.h"

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The largest body of a frame (a build setting).
constexpr uint32_t _CFMessagePortMaxLength() {
    return QENSUB_MESSAGEPORT_MAX_LENGTH;
}

// The socket path of a port name; empty when the name is refused.
std::string _CFMessagePortPathForName(CFStringRef name);
// Whether a serving process running as uid may be sent to: root, this process's user or the engine's.
bool _CFMessagePortServerUserIsAccepted(uid_t uid);
// The mode that sockets bound from now on get (_CFMessagePortSetSocketMode).
mode_t _CFMessagePortSocketMode();

// One sender's connection to a local port.
struct _CFMessagePortConnection {
    uint64_t id = 0;
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    _CFMessagePortFrameReader reader{
        _CFMessagePortMaxLength(), _CFMessagePortFrameReader::typeBit(_CFMessagePortFrameType::kMessage) |
                                       _CFMessagePortFrameReader::typeBit(_CFMessagePortFrameType::kRequest)};
    std::vector<uint8_t> input;  // bytes read past a frame while its answer waits to be written
    std::vector<uint8_t> output; // the answer not yet written
    size_t outputSent = 0;
    uint32_t interest = EPOLLIN;                     // the epoll events asked for
    bool busy = false;                               // its callback runs now, or its answer is held
    bool pending = false;                            // its answer waits for a pending pass's settle
    std::chrono::steady_clock::time_point lastFrame; // accepted, or its last frame complete
    std::list<uint64_t>::iterator byLastFrame;       // its place in _CFMessagePortLocal::byLastFrame
    size_t partialBytes = 0;                         // what its reader holds of an incomplete frame
};

struct _CFMessagePortLocal {
    int listenFD = -1;
    int epollFD = -1; // the listener, the frame timer and every connection; what the run loop polls
    int lockFD = -1;  // flock(2)ed while the port owns its name
    int timerFD = -1; // expires when the connection that has waited longest for a frame times out
    std::string path;
    bool ownsSocketFile = true;  // false for a socket handed over by a service manager
    bool listenerPaused = false; // out of descriptors: accepting waits until a connection closes
    uint64_t nextID = 1;
    std::map<uint64_t, std::shared_ptr<_CFMessagePortConnection>> connections;
    std::list<uint64_t> byLastFrame; // connection IDs, the one whose last frame is oldest first
    std::chrono::steady_clock::time_point timerSetFor{};
    std::map<uid_t, CFIndex> connectionsOfUser;
    size_t partialBytes = 0; // held for incomplete frames, all connections together
    _CFMessagePortSenderFilter filter = nullptr;
    _CFMessagePortLimits limits{};
    __CFRunLoopSource* source = nullptr;                           // not retained; under the graph lock
    _CFMessagePortCommitCallBack commit = nullptr;                 // answers of a pass wait for it (when set)
    _CFMessagePortDeferredCommitCallBack deferredCommit = nullptr; // or for it and maybe a settle
    void* commitInfo = nullptr;
    _CFMessagePortPassToken nextPass = 1;
    std::atomic<bool> gathers{true}; // _CFMessagePortSetGathersFrames
    // Passes of a deferred commit, by token, from the moment its callback is called until they are
    // settled: their held answers, and a verdict that came while the callback still ran.
    struct PendingPass {
        std::vector<std::shared_ptr<_CFMessagePortConnection>> held;
        bool inCallback = true;
        int earlyVerdict = -1; // -1: none yet; else confirmed (1) or declined (0)
    };
    std::map<_CFMessagePortPassToken, PendingPass> pending;
};

struct _CFMessagePortRemote {
    _CFDeadlineMutex sendLock; // one send at a time on the connection
    int fd = -1;               // -1 after a time-out dropped the connection; changed under both locks
    std::chrono::microseconds receiveTimeout{0}; // SO_RCVTIMEO of fd now (0: none)
    // A send found the server gone; the port is being invalidated, so later sends must not connect
    // again under it. Changed under sendLock.
    bool serverGone = false;
    std::string path;
};

struct __CFMessagePort : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    _CFScopedRef<CFStringRef> name;
    CFMessagePortCallBack callout = nullptr;
    CFMessagePortContext context{};
    std::atomic<CFMessagePortInvalidationCallBack> invalidationCallout{nullptr};
    std::mutex lock; // valid, the descriptors and the connections
    std::atomic<bool> valid{true};
    std::atomic<bool> invalidationDelivered{false};
    std::unique_ptr<_CFMessagePortLocal> local;
    std::unique_ptr<_CFMessagePortRemote> remote;
};

// Local half (CFMessagePortLocal.cpp). listenFD: a listening socket to adopt, or -1 to bind path.
bool _CFMessagePortLocalOpen(__CFMessagePort* port, const std::string& path, int listenFD);
// Closes the listener and every connection and gives up the name. Called with port->lock held.
void _CFMessagePortLocalCloseLocked(__CFMessagePort* port);
void _CFMessagePortLocalDestroy(__CFMessagePort* port);
CFRunLoopSourceRef _CFMessagePortLocalCreateRunLoopSource(__CFMessagePort* port, CFIndex order);
void _CFMessagePortLocalInvalidateSource(__CFMessagePort* port);

// Remote half (CFMessagePortRemote.cpp).
bool _CFMessagePortRemoteConnect(__CFMessagePort* port, const std::string& path);
// Wakes a send in progress. Called with port->lock held.
void _CFMessagePortRemoteShutdownLocked(__CFMessagePort* port);
// Closes the connection once no send uses it.
void _CFMessagePortRemoteClose(__CFMessagePort* port);
SInt32 _CFMessagePortRemoteSend(__CFMessagePort* port, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout, bool wantsReply,
                                CFDataRef* returnData);
