// The HTTP read stream on libcurl's multi-socket interface (the only file that talks to curl): it
// turns the stream's request description (CFHTTPRequestDescription.h) into curl's options, drives the
// transfer, keeps the idle handles and the connection caches, and turns curl's callbacks into events.
//
// Every (run loop, mode) pair that has HTTP streams scheduled on it gets one Driver: a curl multi
// handle whose sockets are watched by CFFileDescriptor sources and whose time-outs come from one
// CFRunLoopTimer, all in that run loop and mode. curl never runs on a thread of its own: it runs
// inside those callbacks, or inside a read that has to wait for bytes. A stream opened without a run
// loop gets a private Driver that only its blocking reads drive.
//
// A stream that keeps its connection alive (the default until the client sets or clears the
// persistent-connection property) leaves it in the connection cache of the thread that drives it, so
// the thread's next streams to that server reuse it, whichever driver runs them.
//
// curl's callbacks only change the stream's state; the client hears of it through a run-loop source
// per stream (events are queued as flags and delivered when the source performs), so client code never
// runs inside curl and may close or release the stream from any of its callbacks.
//
// The body goes through a bounded buffer: when it holds kBufferLimit bytes the transfer is paused
// (CURL_WRITEFUNC_PAUSE) until reads bring it below half of that.
#include "CFHTTPMessageInternal.h"
#include "CFHTTPRequestDescription.h"
#include "CFHTTPStreamErrors.h"
#include "CFNetworkUtilities.h"

#include <CFNetwork/CFHTTPStream.h>
#include <CFNetwork/CFSocketStream.h>
#include <CoreFoundation/CFFileDescriptor.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFStreamAbstract.h>
#include <CoreFoundation/CFURL.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <vector>

using cfnetwork::ScopedRef;

namespace {

constexpr size_t kBufferLimit = 256 * 1024;
// The header blocks of one response (interim ones included) may total this much; beyond it the
// stream fails with kCFStreamErrorHTTPParseFailure. It lies below curl's own bound (300 KiB), so
// that the stream, not curl's wording, decides.
constexpr size_t kResponseHeaderLimit = 256 * 1024;
constexpr long kMaxRedirections = 10;
constexpr CFTimeInterval kFarFuture = 1.0e10;
constexpr CFTimeInterval kLinger = 30.0;

constexpr long kKeptConnectionLimit = 64;
constexpr size_t kIdleMultiLimit = 4;
constexpr size_t kIdleEasyLimit = 16;
constexpr size_t kParkedDriverLimit = 4;

struct Stream;

void ensureCurl() {
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

// Idle curl handles kept for the next transfer: making and destroying a multi handle (its caches)
// and an easy handle (its buffers) for every request costs more than the request's own work on a
// local peer. Only handles without open connections are kept, so nothing of one transfer reaches
// the next but curl's name cache. Defined before the drivers, so that drivers still alive at exit
// give their handles back before these are cleaned up.
struct IdleHandles {
    std::mutex lock;
    std::vector<CURLM*> multis;
    std::vector<CURL*> easies;

    IdleHandles() = default;
    IdleHandles(const IdleHandles&) = delete;
    IdleHandles& operator=(const IdleHandles&) = delete;
    ~IdleHandles() {
        for (CURLM* multi : multis)
            curl_multi_cleanup(multi);
        for (CURL* easy : easies)
            curl_easy_cleanup(easy);
    }

    template <class Handle> Handle take(std::vector<Handle>& idle) {
        std::lock_guard<std::mutex> hold(lock);
        if (idle.empty()) return nullptr;
        Handle handle = idle.back();
        idle.pop_back();
        return handle;
    }
    // False when the handle is not kept (the caller cleans it up).
    template <class Handle> bool keep(std::vector<Handle>& idle, Handle handle, size_t limit) {
        std::lock_guard<std::mutex> hold(lock);
        if (idle.size() >= limit) return false;
        try {
            idle.push_back(handle);
        } catch (...) {
            return false;
        }
        return true;
    }
};
IdleHandles gIdle;

CURLM* takeMulti() {
    CURLM* multi = gIdle.take(gIdle.multis);
    return multi != nullptr ? multi : curl_multi_init();
}

void giveBackMulti(CURLM* multi) {
    if (!gIdle.keep(gIdle.multis, multi, kIdleMultiLimit)) curl_multi_cleanup(multi);
}

CURL* takeEasy() {
    CURL* easy = gIdle.take(gIdle.easies);
    return easy != nullptr ? easy : curl_easy_init();
}

// The easy handle must be out of its multi handle; it leaves its connection cache and its options go
// back to curl's defaults.
void giveBackEasy(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_reset(easy);
    if (!gIdle.keep(gIdle.easies, easy, kIdleEasyLimit)) curl_easy_cleanup(easy);
}

// The kept-alive connections of the persistent streams one thread drives, in a curl share handle. Streams of
// every run-loop mode and blocking read of the thread take it, so a connection outlives its stream and its
// driver and the thread's next request to the same server reuses it. One per thread, since curl shares
// connections only between transfers of one thread; the connections close when the thread ends.
class ConnectionCache {
public:
    ConnectionCache() {
        ensureCurl();
        _share = curl_share_init();
        if (_share == nullptr) return;
        // Connections only: a handle that shared TLS sessions loses its own session table when it
        // leaves the share (curl 7.88), and names stay in each multi handle's cache.
        if (curl_share_setopt(_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            curl_share_cleanup(_share);
            _share = nullptr;
        }
    }
    // A stream still open at the thread's end keeps the share (curl refuses to clean up one in use).
    ~ConnectionCache() {
        if (_share != nullptr) curl_share_cleanup(_share);
    }
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    CURLSH* share() const { return _share; }

private:
    CURLSH* _share = nullptr;
};

// NULL when curl cannot make one: the stream's connections then stay with its driver.
CURLSH* threadConnectionCache() {
    thread_local ConnectionCache cache;
    return cache.share();
}

// One curl multi handle and the run-loop sources that drive it.
struct Driver {
    CURLM* multi = nullptr;
    CFRunLoopRef runLoop = nullptr; // retained; NULL for a private driver
    ScopedRef<CFStringRef> mode;
    ScopedRef<CFRunLoopTimerRef> timer;
    long timeoutMs = -1;     // what curl asked for last (blocking reads use it)
    unsigned timerCalls = 0; // counts curl's timer requests
    struct Watch {
        int what = 0;
        ScopedRef<CFFileDescriptorRef> descriptor;
    };
    std::map<curl_socket_t, Watch> sockets;
    int users = 0;
    // A driver whose streams kept their connections in it (not in a thread's connection cache)
    // outlives them for a while, so that the next stream on the run loop can reuse a connection.
    bool keepsConnections = false;
    ScopedRef<CFRunLoopTimerRef> lingerTimer;
    // A driver without streams or sockets is parked for the run loop's next stream: its timer is out
    // of the run loop, so nothing of it is left scheduled there.
    bool parked = false;

    Driver(CFRunLoopRef rl, CFStringRef m);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void action(curl_socket_t socket, int events);
    void finishTransfers();
    void arm(curl_socket_t socket);
    void driveOnce(); // waits for the next socket event or time-out, without the run loop
};

// Drivers by run loop and mode, counted by the streams scheduled there. A thread has a few at most:
// they are found by a look at each, with no key to build.
std::mutex gDriversLock;
std::vector<std::unique_ptr<Driver>> gDrivers;

std::vector<std::unique_ptr<Driver>>::iterator findDriver(CFRunLoopRef runLoop, CFStringRef mode) {
    return std::find_if(gDrivers.begin(), gDrivers.end(), [&](const std::unique_ptr<Driver>& driver) {
        return driver->runLoop == runLoop && CFEqual(driver->mode.get(), mode);
    });
}

Driver* acquireDriver(CFRunLoopRef runLoop, CFStringRef mode) {
    std::lock_guard<std::mutex> lock(gDriversLock);
    auto found = findDriver(runLoop, mode);
    Driver* driver = found != gDrivers.end() ? found->get() : nullptr;
    if (driver != nullptr && driver->parked) {
        // Back without a time-out: curl asks for one when a transfer is added.
        driver->parked = false;
        driver->timeoutMs = -1;
        CFRunLoopTimerSetNextFireDate(driver->timer.get(), CFAbsoluteTimeGetCurrent() + kFarFuture);
        CFRunLoopAddTimer(runLoop, driver->timer.get(), mode);
    }
    if (driver == nullptr) {
        std::unique_ptr<Driver> made;
        try {
            made = std::make_unique<Driver>(runLoop, mode);
            if (made->multi == nullptr || !made->timer) return nullptr;
            gDrivers.push_back(std::move(made));
        } catch (...) {
            return nullptr;
        }
        driver = gDrivers.back().get();
    }
    ++driver->users;
    if (driver->lingerTimer) {
        CFRunLoopTimerInvalidate(driver->lingerTimer.get());
        driver->lingerTimer.reset();
    }
    return driver;
}

// Takes the driver out of the registry (the caller destroys it once the lock is let go).
std::unique_ptr<Driver> unregisterDriver(Driver* driver) {
    auto found = std::find_if(gDrivers.begin(), gDrivers.end(),
                              [&](const std::unique_ptr<Driver>& each) { return each.get() == driver; });
    if (found == gDrivers.end()) return nullptr;
    std::unique_ptr<Driver> last = std::move(*found);
    gDrivers.erase(found);
    return last;
}

void onLingerEnded(CFRunLoopTimerRef, void* info);

void releaseDriver(Driver* driver) {
    if (driver == nullptr) return;
    std::unique_ptr<Driver> last; // destroyed after the lock is let go
    std::lock_guard<std::mutex> lock(gDriversLock);
    if (--driver->users > 0) return;
    if (driver->keepsConnections && !driver->lingerTimer) {
        CFRunLoopTimerContext context = {0, driver, nullptr, nullptr, nullptr};
        driver->lingerTimer.reset(CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kLinger, 0, 0, 0,
                                                       onLingerEnded, &context));
        if (driver->lingerTimer) {
            CFRunLoopAddTimer(driver->runLoop, driver->lingerTimer.get(), driver->mode.get());
            return;
        }
    }
    if (!driver->keepsConnections && driver->sockets.empty()) {
        // Made again for the next stream, a driver costs more than that stream's own work on a
        // local peer: it is parked, and the oldest parked one beyond the limit goes.
        CFRunLoopRemoveTimer(driver->runLoop, driver->timer.get(), driver->mode.get());
        driver->parked = true;
        size_t parked = 0;
        for (const std::unique_ptr<Driver>& each : gDrivers)
            parked += each->parked ? 1 : 0;
        if (parked <= kParkedDriverLimit) return;
        auto oldest = std::find_if(gDrivers.begin(), gDrivers.end(),
                                   [](const std::unique_ptr<Driver>& each) { return each->parked; });
        driver = oldest->get();
    }
    last = unregisterDriver(driver);
}

// The linger time is over: the driver goes unless a stream came back to it meanwhile.
void onLingerEnded(CFRunLoopTimerRef, void* info) {
    Driver* driver = static_cast<Driver*>(info);
    std::unique_ptr<Driver> last;
    std::lock_guard<std::mutex> lock(gDriversLock);
    driver->lingerTimer.reset(); // the run loop holds the timer for this call
    if (driver->users > 0) return;
    last = unregisterDriver(driver);
}

// The state of one HTTP read stream (the info of its generic stream).
struct Stream {
    CFReadStreamRef stream = nullptr;
    // The request, as copied at creation, and what the properties ask for, read at open.
    cfnetwork::RequestDescription request;
    // Properties set by the client.
    ScopedRef<CFMutableDictionaryRef> properties;
    // Whether the client set or cleared the persistent-connection property; until then the stream
    // keeps its connection alive.
    bool persistenceChosen = false;
    // Scheduling and transfer.
    Driver* home = nullptr;   // the run loop's driver (counted)
    Driver* driver = nullptr; // the driver the transfer runs on: home or privateDriver
    std::unique_ptr<Driver> privateDriver;
    ScopedRef<CFRunLoopSourceRef> events;
    CURL* easy = nullptr;
    // The request's URL as parsed at open (shared with the thread's other streams to it, or its own
    // when a peer name changes its host), which the transfer reads until it ends.
    std::shared_ptr<CURLU> url;
    // Lines of our own beside the request's (empty fields that keep curl's defaults out, a Host field
    // for a peer name), and the list handed to curl: nodes over the request's field lines and these,
    // linked when the transfer starts (our storage, not curl_slist_append's).
    const char* defaultLines[3] = {};
    size_t defaultLineCount = 0;
    std::vector<std::string> extraLines;
    std::vector<curl_slist> headerList;
    curl_slist* connectTo = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    bool opened = false, finished = false, failed = false, paused = false, endQueued = false;
    CFStreamError error = {0, 0};
    bool ownFailure = false;
    cfnetwork::TransferFailure::Kind ownFailureKind = cfnetwork::TransferFailure::Kind::Other;
    std::vector<UInt8> buffer;
    size_t readPosition = 0;
    // The response: the header block being received, the last complete one, the published one.
    ScopedRef<CFHTTPMessageRef> receiving, candidate, response;
    ScopedRef<CFURLRef> finalURL;
    size_t headerBytes = 0;
    CFOptionFlags pending = 0;

    size_t buffered() const { return buffer.size() - readPosition; }
    CFTypeRef property(CFStringRef key) const { return CFDictionaryGetValue(properties.get(), key); }

    void queue(CFStreamEventType event);
    void publish();
    void finish(CURLcode result);
    void fail(CFStreamError e);
    void teardown();
    bool start(CFStreamError* e);
};

// Driver.

int onSocket(CURL*, curl_socket_t socket, int what, void* userp, void*);
int onTimer(CURLM*, long timeoutMs, void* userp);

void armTimer(Driver* driver, long timeoutMs);

// curl asks for a new time-out only when its earliest one changes. A timer that fired a little
// before curl's own clock reached that time leaves it unchanged, so curl says nothing: then the
// time-out it still wants is asked for, or its transfers would wait for socket activity forever.
void onTimerFired(CFRunLoopTimerRef, void* info) {
    Driver* driver = static_cast<Driver*>(info);
    const unsigned calls = driver->timerCalls;
    driver->action(CURL_SOCKET_TIMEOUT, 0);
    long timeoutMs = -1;
    if (driver->timerCalls == calls && curl_multi_timeout(driver->multi, &timeoutMs) == CURLM_OK &&
        timeoutMs >= 0)
        armTimer(driver, timeoutMs);
}

void onDescriptor(CFFileDescriptorRef f, CFOptionFlags types, void* info) {
    Driver* driver = static_cast<Driver*>(info);
    curl_socket_t socket = CFFileDescriptorGetNativeDescriptor(f);
    int events = ((types & kCFFileDescriptorReadCallBack) ? CURL_CSELECT_IN : 0) |
                 ((types & kCFFileDescriptorWriteCallBack) ? CURL_CSELECT_OUT : 0);
    driver->action(socket, events);
    // One-shot callbacks: watch again, unless curl let go of the socket meanwhile.
    auto it = driver->sockets.find(socket);
    if (it != driver->sockets.end() && it->second.descriptor.get() == f) driver->arm(socket);
}

Driver::Driver(CFRunLoopRef rl, CFStringRef m) : runLoop(rl) {
    ensureCurl();
    multi = takeMulti();
    if (multi == nullptr) return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Idle connections kept (in the thread's cache or this handle's) before the oldest is closed;
    // curl's default counts the transfers of this handle alone.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnectionLimit);
    if (runLoop == nullptr) return;
    CFRetain(runLoop);
    mode.reset(CFStringCreateCopy(nullptr, m));
    CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
    // Re-armed by SetNextFireDate, so it repeats (a one-shot timer would be invalidated after firing).
    timer.reset(CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kFarFuture, kFarFuture, 0, 0,
                                     onTimerFired, &context));
    if (timer) CFRunLoopAddTimer(runLoop, timer.get(), mode.get());
}

Driver::~Driver() {
    const bool quiet = sockets.empty();
    for (auto& entry : sockets)
        if (entry.second.descriptor) CFFileDescriptorInvalidate(entry.second.descriptor.get());
    sockets.clear();
    if (timer) CFRunLoopTimerInvalidate(timer.get());
    if (lingerTimer) CFRunLoopTimerInvalidate(lingerTimer.get());
    if (multi != nullptr) {
        // A multi handle whose streams kept their connections closes them; any other has none left.
        if (keepsConnections || !quiet) {
            curl_multi_cleanup(multi);
        } else {
            curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, nullptr);
            curl_multi_setopt(multi, CURLMOPT_TIMERDATA, nullptr);
            giveBackMulti(multi);
        }
    }
    if (runLoop != nullptr) CFRelease(runLoop);
}

void Driver::arm(curl_socket_t socket) {
    auto it = sockets.find(socket);
    if (it == sockets.end() || !it->second.descriptor) return;
    CFOptionFlags wanted = 0;
    if (it->second.what & CURL_POLL_IN) wanted |= kCFFileDescriptorReadCallBack;
    if (it->second.what & CURL_POLL_OUT) wanted |= kCFFileDescriptorWriteCallBack;
    CFOptionFlags all = kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack;
    if ((all & ~wanted) != 0) CFFileDescriptorDisableCallBacks(it->second.descriptor.get(), all & ~wanted);
    if (wanted != 0) CFFileDescriptorEnableCallBacks(it->second.descriptor.get(), wanted);
}

int onSocket(CURL*, curl_socket_t socket, int what, void* userp, void*) {
    Driver* driver = static_cast<Driver*>(userp);
    if (driver == nullptr) return 0; // an idle multi handle being cleaned up
    if (what == CURL_POLL_REMOVE) {
        auto it = driver->sockets.find(socket);
        if (it == driver->sockets.end()) return 0;
        if (it->second.descriptor) CFFileDescriptorInvalidate(it->second.descriptor.get());
        driver->sockets.erase(it);
        return 0;
    }
    Driver::Watch& watch = driver->sockets[socket];
    watch.what = what;
    if (driver->runLoop != nullptr && !watch.descriptor) {
        CFFileDescriptorContext context = {0, driver, nullptr, nullptr, nullptr};
        watch.descriptor.reset(CFFileDescriptorCreate(nullptr, socket, false, onDescriptor, &context));
        if (!watch.descriptor) return -1;
        ScopedRef<CFRunLoopSourceRef> source(
            CFFileDescriptorCreateRunLoopSource(nullptr, watch.descriptor.get(), 0));
        if (!source) return -1;
        CFRunLoopAddSource(driver->runLoop, source.get(), driver->mode.get());
    }
    driver->arm(socket);
    return 0;
}

int onTimer(CURLM*, long timeoutMs, void* userp) {
    Driver* driver = static_cast<Driver*>(userp);
    if (driver == nullptr) return 0;
    ++driver->timerCalls;
    armTimer(driver, timeoutMs);
    return 0;
}

void armTimer(Driver* driver, long timeoutMs) {
    driver->timeoutMs = timeoutMs;
    if (driver->timer) {
        CFAbsoluteTime fire = timeoutMs < 0
                                  ? CFAbsoluteTimeGetCurrent() + kFarFuture
                                  : CFAbsoluteTimeGetCurrent() + static_cast<double>(timeoutMs) / 1000.0;
        CFRunLoopTimerSetNextFireDate(driver->timer.get(), fire);
    }
}

void Driver::action(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    finishTransfers();
}

void Driver::finishTransfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Stream* s = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
        CURLcode result = message->data.result;
        curl_multi_remove_handle(multi, message->easy_handle);
        if (s != nullptr) s->finish(result);
    }
}

void Driver::driveOnce() {
    std::vector<pollfd> fds;
    for (const auto& entry : sockets) {
        short events = static_cast<short>(((entry.second.what & CURL_POLL_IN) ? POLLIN : 0) |
                                          ((entry.second.what & CURL_POLL_OUT) ? POLLOUT : 0));
        fds.push_back(pollfd{entry.first, events, 0});
    }
    int wait = timeoutMs < 0 || timeoutMs > 1000 ? 1000 : static_cast<int>(timeoutMs);
    int ready = poll(fds.data(), fds.size(), wait);
    if (ready <= 0) {
        action(CURL_SOCKET_TIMEOUT, 0);
        return;
    }
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        int events = ((p.revents & (POLLIN | POLLHUP)) ? CURL_CSELECT_IN : 0) |
                     ((p.revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                     ((p.revents & POLLERR) ? CURL_CSELECT_ERR : 0);
        action(p.fd, events);
    }
}

// Stream: events.

void performEvents(void* info) {
    Stream* s = static_cast<Stream*>(info);
    CFReadStreamRef stream = s->stream;
    CFRetain(stream); // the client may release the stream from a callback; s lives while it does
    CFOptionFlags events = s->pending;
    s->pending = 0;
    if (events & kCFStreamEventOpenCompleted)
        _CFReadStreamSignalEvent(stream, kCFStreamEventOpenCompleted, nullptr);
    if (s->failed) {
        if (events & kCFStreamEventErrorOccurred)
            _CFReadStreamSignalEvent(stream, kCFStreamEventErrorOccurred, &s->error);
    } else {
        if ((events & kCFStreamEventHasBytesAvailable) && s->buffered() > 0)
            _CFReadStreamSignalEvent(stream, kCFStreamEventHasBytesAvailable, nullptr);
        if (events & kCFStreamEventEndEncountered)
            _CFReadStreamSignalEvent(stream, kCFStreamEventEndEncountered, nullptr);
    }
    CFRelease(stream);
}

void Stream::queue(CFStreamEventType event) {
    if (events) {
        pending |= event;
        CFRunLoopSourceSignal(events.get());
        // On the loop's own thread (curl runs in its callouts) the loop sees the signal before it
        // sleeps again; only a loop on another thread needs waking.
        if (CFRunLoopGetCurrent() != home->runLoop) CFRunLoopWakeUp(home->runLoop);
    } else if (event != kCFStreamEventHasBytesAvailable) {
        // Not scheduled: only the status changes (the caller is inside a read).
        _CFReadStreamSignalEvent(stream, event, failed ? &error : nullptr);
    }
}

// Stream: curl callbacks.

size_t onBody(char* data, size_t size, size_t count, void* userp) {
    Stream* s = static_cast<Stream*>(userp);
    size_t length = size * count;
    if (!s->response) s->publish(); // body bytes belong to the final response
    if (s->buffered() >= kBufferLimit) {
        s->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (s->readPosition > 0 && s->readPosition >= s->buffer.size() / 2) {
        s->buffer.erase(s->buffer.begin(), s->buffer.begin() + static_cast<std::ptrdiff_t>(s->readPosition));
        s->readPosition = 0;
    }
    try {
        s->buffer.insert(s->buffer.end(), data, data + length);
    } catch (...) {
        s->ownFailure = true;
        s->ownFailureKind = cfnetwork::TransferFailure::Kind::OutOfMemory;
        return 0;
    }
    s->queue(kCFStreamEventHasBytesAvailable);
    return length;
}

bool hasField(CFHTTPMessageRef message, const char* name) {
    ScopedRef<CFStringRef> key(CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII));
    ScopedRef<CFStringRef> value(CFHTTPMessageCopyHeaderFieldValue(message, key.get()));
    return value != nullptr;
}

size_t onHeader(char* data, size_t size, size_t count, void* userp) {
    Stream* s = static_cast<Stream*>(userp);
    size_t length = size * count;
    s->headerBytes += length;
    if (!s->receiving) s->receiving.reset(CFHTTPMessageCreateEmpty(nullptr, false));
    if (s->headerBytes > kResponseHeaderLimit || !s->receiving ||
        !CFHTTPMessageAppendBytes(s->receiving.get(), reinterpret_cast<const UInt8*>(data),
                                  static_cast<CFIndex>(length))) {
        s->ownFailure = true;
        s->ownFailureKind = s->receiving ? cfnetwork::TransferFailure::Kind::BadResponse
                                         : cfnetwork::TransferFailure::Kind::OutOfMemory;
        return 0;
    }
    if (!CFHTTPMessageIsHeaderComplete(s->receiving.get())) return length;
    ScopedRef<CFHTTPMessageRef> block(s->receiving.release());
    CFIndex status = CFHTTPMessageGetResponseStatusCode(block.get());
    if (status < 200) return length; // an interim answer (100 Continue)
    bool followed = s->request.followRedirects && status >= 300 && status < 400 && status != 304 &&
                    hasField(block.get(), "Location");
    s->candidate = std::move(block);
    if (followed) {
        s->headerBytes = 0; // the next request's response starts afresh
    } else {
        s->publish();
    }
    return length;
}

int onConnected(void* userp, char*, char*, int, int) {
    Stream* s = static_cast<Stream*>(userp);
    if (!s->opened) {
        s->opened = true;
        s->queue(kCFStreamEventOpenCompleted);
    }
    return CURL_PREREQFUNC_OK;
}

void Stream::publish() {
    if (response || !candidate) return;
    response.reset(static_cast<CFHTTPMessageRef>(const_cast<void*>(CFRetain(candidate.get()))));
    char* effective = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective) {
        // Without a redirection the final URL is the request's own, already parsed.
        if (request.url == effective) {
            finalURL.reset(static_cast<CFURLRef>(CFRetain(request.absoluteURL.get())));
            return;
        }
        ScopedRef<CFStringRef> text(cfnetwork::createString(effective, std::strlen(effective)));
        if (text) finalURL.reset(CFURLCreateWithString(nullptr, text.get(), nullptr));
    }
}

cfnetwork::TransferFailure::Kind kindOf(CURLcode result) {
    using Kind = cfnetwork::TransferFailure::Kind;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Kind::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return Kind::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return Kind::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
        return Kind::TLSHandshake;
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return Kind::TLSCipher;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Kind::PeerNotVerified;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return Kind::TLSCAUnusable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Kind::ConnectionLost;
    case CURLE_GOT_NOTHING:
        return Kind::NoResponse;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked before: here it is an HTTP/0.9 answer
    case CURLE_BAD_CONTENT_ENCODING:
        return Kind::BadResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return Kind::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
        return Kind::BadURL;
    case CURLE_OUT_OF_MEMORY:
        return Kind::OutOfMemory;
    default:
        return Kind::Other;
    }
}

void Stream::finish(CURLcode result) {
    if (result == CURLE_OK) {
        finished = true;
        publish();
        if (buffered() == 0) {
            endQueued = true;
            queue(kCFStreamEventEndEncountered);
        }
        return;
    }
    cfnetwork::TransferFailure failure;
    failure.kind = ownFailure ? ownFailureKind : kindOf(result);
    // curl refuses a single header line beyond its own bound (100 KiB) as if out of memory, and
    // header blocks beyond its total bound as a receive error: both are oversized responses.
    const bool awaitingHeader = opened && !response && !ownFailure;
    if ((result == CURLE_OUT_OF_MEMORY && awaitingHeader) ||
        (result == CURLE_RECV_ERROR && std::strstr(errorText, "Too large") != nullptr))
        failure.kind = cfnetwork::TransferFailure::Kind::BadResponse;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    failure.osErrno = static_cast<int>(osErrno);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &failure.verifyResult);
    failure.detail = errorText;
    fail(cfnetwork::streamErrorForFailure(failure));
}

void Stream::fail(CFStreamError e) {
    failed = true;
    error = e;
    buffer.clear();
    buffer.shrink_to_fit();
    readPosition = 0;
    queue(kCFStreamEventErrorOccurred);
}

// Stream: building the transfer.

// The header lines for curl: the request's own (but "Content-Length", which curl writes from the true
// body), then the extra lines, in one list.
void linkHeaderList(Stream& s) {
    cfnetwork::RequestDescription& r = s.request;
    s.headerList.clear();
    s.headerList.reserve(r.fields.size() + s.defaultLineCount + s.extraLines.size());
    for (const cfnetwork::RequestDescription::FieldLine& f : r.fields) {
        if (f.nameLength == 14 &&
            cfnetwork::equalIgnoringASCIICase(r.fieldLines.data() + f.start, "Content-Length", 14))
            continue;
        s.headerList.push_back({&r.fieldLines[f.start], nullptr});
    }
    // curl only reads the lines it is given.
    for (size_t i = 0; i < s.defaultLineCount; ++i)
        s.headerList.push_back({const_cast<char*>(s.defaultLines[i]), nullptr});
    for (std::string& line : s.extraLines)
        s.headerList.push_back({&line[0], nullptr});
    for (size_t i = 1; i < s.headerList.size(); ++i)
        s.headerList[i - 1].next = &s.headerList[i];
}

// The TLS checks the request asks for; a peer name is checked (and named in SNI) while the transfer
// connects to the URL's host.
void applyTLS(Stream& s, CURLU* url) {
    const cfnetwork::RequestDescription& r = s.request;
    curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYPEER, r.verifyPeer ? 1L : 0L);
    curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYHOST, r.verifyHost ? 2L : 0L);
    if (r.hasCAFile) curl_easy_setopt(s.easy, CURLOPT_CAINFO, r.caFile.c_str());
    if (r.hasCAPath) curl_easy_setopt(s.easy, CURLOPT_CAPATH, r.caPath.c_str());
    if (r.peerName.empty()) return;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(url, CURLUPART_HOST, &host, 0);
    curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (host != nullptr && port != nullptr) {
        std::string rule = r.peerName + ":" + port + ":" + host + ":" + port;
        s.connectTo = curl_slist_append(s.connectTo, rule.c_str());
        curl_easy_setopt(s.easy, CURLOPT_CONNECT_TO, s.connectTo);
        if (!r.hasField("Host")) {
            char* explicitPort = nullptr;
            std::string hostField = std::string("Host: ") + host;
            if (curl_url_get(url, CURLUPART_PORT, &explicitPort, 0) == CURLUE_OK && explicitPort != nullptr)
                hostField += std::string(":") + explicitPort;
            curl_free(explicitPort);
            s.extraLines.push_back(hostField);
        }
        curl_url_set(url, CURLUPART_HOST, r.peerName.c_str(), 0);
    }
    curl_free(host);
    curl_free(port);
}

// A URL parsed for curl: NULL when it is not an http or https URL (or memory ran out).
struct ParsedURL {
    std::shared_ptr<CURLU> handle;
    bool https = false;
};

ParsedURL parse(const std::string& text) {
    ParsedURL result;
    std::shared_ptr<CURLU> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return result;
    char* schemeText = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &schemeText, 0);
    const std::string scheme = schemeText != nullptr ? schemeText : "";
    curl_free(schemeText);
    if (scheme != "http" && scheme != "https") return result;
    // Port 0 cannot be connected to: it stands for the scheme's default port.
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr &&
        std::strcmp(port, "0") == 0)
        curl_url_set(parsed.get(), CURLUPART_PORT, nullptr, 0);
    curl_free(port);
    result.handle = std::move(parsed);
    result.https = scheme == "https";
    return result;
}

// The URL parsed, shared with the thread's last stream to the same URL: curl only reads the handle
// (a transfer works on a copy of its own), so streams that send to one server parse its URL once.
ParsedURL parsedURL(const std::string& text) {
    struct Last {
        std::string text;
        ParsedURL parsed;
    };
    thread_local Last last;
    if (last.parsed.handle && last.text == text) return last.parsed;
    ParsedURL parsed = parse(text);
    if (parsed.handle) {
        last.parsed = ParsedURL();
        last.text = text;
        last.parsed = parsed;
    }
    return parsed;
}

bool Stream::start(CFStreamError* e) {
    *e = {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
    ParsedURL parsed;
    try {
        parsed = parsedURL(request.url);
        if (!parsed.handle) return false;
        request.applyProperties(properties.get(), persistenceChosen, parsed.https);
        // A peer name replaces the host in this stream's URL alone.
        if (!request.peerName.empty())
            parsed.handle.reset(curl_url_dup(parsed.handle.get()), curl_url_cleanup);
    } catch (...) {
        parsed.handle.reset();
    }
    if (!parsed.handle) {
        *e = {kCFStreamErrorDomainPOSIX, ENOMEM};
        return false;
    }
    const cfnetwork::RequestDescription& r = request;

    *e = {kCFStreamErrorDomainPOSIX, ENOMEM};
    easy = takeEasy();
    if (easy == nullptr) return false;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     r.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

    // Method and body.
    if (r.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || r.body) {
        if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (r.body || r.method == "POST") {
            CFIndex length = r.body ? CFDataGetLength(r.body.get()) : 0;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             r.body ? reinterpret_cast<const char*>(CFDataGetBytePtr(r.body.get())) : "");
        }
    }

    // Header fields: the request's own, and none of curl's defaults that it did not ask for.
    defaultLineCount = r.suppressedDefaults(defaultLines);

    // Redirections, connection reuse, time-out.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirections);
    const bool persistent = r.persistent;
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, persistent ? 0L : 1L);
    // The thread's connection cache, when this thread drives the transfer (a stream scheduled on
    // another thread's run loop keeps its connections in that run loop's driver).
    CURLSH* cache = nullptr;
    if (persistent && (home == nullptr || home->runLoop == CFRunLoopGetCurrent()))
        cache = threadConnectionCache();
    if (cache != nullptr && curl_easy_setopt(easy, CURLOPT_SHARE, cache) != CURLE_OK) cache = nullptr;
    const double seconds = r.timeoutSeconds;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(seconds * 1000.0)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(seconds)));

    // Proxy: only the one the stream was given (an empty proxy keeps curl off the environment's).
    curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());
    if (!r.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, r.noProxy.c_str());

    applyTLS(*this, parsed.handle.get());
    linkHeaderList(*this);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.empty() ? nullptr : headerList.data());

    // The parsed URL itself, so that curl does not write it out and parse it again.
    if (curl_easy_setopt(easy, CURLOPT_CURLU, parsed.handle.get()) != CURLE_OK) return false;
    url = std::move(parsed.handle);

    if (home == nullptr) {
        try {
            privateDriver = std::make_unique<Driver>(nullptr, nullptr);
        } catch (...) {
            return false;
        }
        if (privateDriver->multi == nullptr) return false;
    }
    driver = home != nullptr ? home : privateDriver.get();
    if (persistent && cache == nullptr) driver->keepsConnections = true;
    return curl_multi_add_handle(driver->multi, easy) == CURLM_OK;
}

void Stream::teardown() {
    if (easy != nullptr) {
        if (driver != nullptr) curl_multi_remove_handle(driver->multi, easy);
        giveBackEasy(easy);
        easy = nullptr;
    }
    url.reset();
    headerList.clear();
    curl_slist_free_all(connectTo);
    connectTo = nullptr;
    if (events) {
        CFRunLoopSourceInvalidate(events.get());
        events.reset();
    }
    driver = nullptr;
    privateDriver.reset();
    releaseDriver(home);
    home = nullptr;
    buffer.clear();
    buffer.shrink_to_fit();
    readPosition = 0;
}

// The generic stream's callbacks.

Stream* stateOf(void* info) {
    return static_cast<Stream*>(info);
}

Boolean streamOpen(CFReadStreamRef, CFStreamError* error, Boolean* openComplete, void* info) {
    Stream* s = stateOf(info);
    *openComplete = false;
    if (!s->start(error)) {
        s->teardown();
        return false;
    }
    return true;
}

CFIndex streamRead(CFReadStreamRef, UInt8* buffer, CFIndex length, CFStreamError* error, Boolean* atEOF,
                   void* info) {
    Stream* s = stateOf(info);
    while (s->buffered() == 0 && !s->finished && !s->failed && s->driver != nullptr)
        s->driver->driveOnce();
    if (s->failed) {
        *error = s->error;
        return -1;
    }
    size_t count = std::min(s->buffered(), static_cast<size_t>(length));
    if (count > 0) std::memcpy(buffer, s->buffer.data() + s->readPosition, count);
    s->readPosition += count;
    if (s->buffered() == 0) {
        s->buffer.clear();
        s->readPosition = 0;
    }
    if (s->paused && s->buffered() < kBufferLimit / 2 && s->easy != nullptr) {
        s->paused = false;
        curl_easy_pause(s->easy, CURLPAUSE_CONT); // may deliver bytes at once
    }
    if (s->finished && s->buffered() == 0) {
        *atEOF = true;
        if (!s->endQueued && s->events) {
            s->endQueued = true;
            s->queue(kCFStreamEventEndEncountered);
        }
    }
    return static_cast<CFIndex>(count);
}

Boolean streamCanRead(CFReadStreamRef, void* info) {
    Stream* s = stateOf(info);
    return !s->failed && (s->buffered() > 0 || s->finished);
}

void streamClose(CFReadStreamRef, void* info) {
    stateOf(info)->teardown();
}

CFTypeRef streamCopyProperty(CFReadStreamRef, CFStringRef name, void* info) {
    Stream* s = stateOf(info);
    CFTypeRef value = nullptr;
    if (cfnetwork::sameName(name, kCFStreamPropertyHTTPResponseHeader)) {
        value = s->response.get();
    } else if (cfnetwork::sameName(name, kCFStreamPropertyHTTPFinalURL)) {
        value = s->finalURL.get();
    } else {
        value = s->property(name);
    }
    return value != nullptr ? CFRetain(value) : nullptr;
}

Boolean streamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value, void* info) {
    Stream* s = stateOf(info);
    if (CFReadStreamGetStatus(stream) != kCFStreamStatusNotOpen) return false;
    if (!cfnetwork::acceptsProperty(name, value)) return false;
    if (cfnetwork::sameName(name, kCFStreamPropertyHTTPAttemptPersistentConnection))
        s->persistenceChosen = true;
    if (value == nullptr) {
        CFDictionaryRemoveValue(s->properties.get(), name);
    } else {
        CFDictionarySetValue(s->properties.get(), name, value);
    }
    return true;
}

void streamRequestEvents(CFReadStreamRef, CFOptionFlags events, void* info) {
    Stream* s = stateOf(info);
    if ((events & kCFStreamEventHasBytesAvailable) && s->buffered() > 0 && s->events)
        s->queue(kCFStreamEventHasBytesAvailable);
}

void streamSchedule(CFReadStreamRef, CFRunLoopRef runLoop, CFStringRef mode, void* info) {
    Stream* s = stateOf(info);
    if (s->home != nullptr || s->driver != nullptr || runLoop == nullptr || mode == nullptr) return;
    s->home = acquireDriver(runLoop, mode);
    if (s->home == nullptr) return;
    CFRunLoopSourceContext context = {0,       s,       nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, performEvents};
    s->events.reset(CFRunLoopSourceCreate(nullptr, 0, &context));
    if (s->events) CFRunLoopAddSource(runLoop, s->events.get(), mode);
}

void streamUnschedule(CFReadStreamRef, CFRunLoopRef runLoop, CFStringRef mode, void* info) {
    Stream* s = stateOf(info);
    if (s->home == nullptr || s->home->runLoop != runLoop || !CFEqual(s->home->mode.get(), mode)) return;
    if (s->events) CFRunLoopRemoveSource(runLoop, s->events.get(), mode);
}

void streamFinalize(CFReadStreamRef, void* info) {
    Stream* s = stateOf(info);
    if (s == nullptr) return;
    s->teardown();
    delete s; // made in CFReadStreamCreateForHTTPRequest
}

const _CFReadStreamCallBacks kHTTPStreamCallBacks = {
    0,
    streamOpen,
    streamRead,
    nullptr,
    streamCanRead,
    streamClose,
    streamCopyProperty,
    streamSetProperty,
    streamRequestEvents,
    streamSchedule,
    streamUnschedule,
    nullptr,
    streamFinalize,
};

} // namespace

CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFAllocatorRef alloc, CFHTTPMessageRef request) {
    __CFHTTPMessage* m = cfnetwork::httpMessageOf(request);
    if (m == nullptr || !m->isRequest || !m->url) return nullptr;
    std::unique_ptr<Stream> s;
    try {
        s = std::make_unique<Stream>();
    } catch (...) {
        return nullptr;
    }
    if (!s->request.copyRequest(*m)) return nullptr;
    // Room for the properties a client usually sets.
    s->properties.reset(CFDictionaryCreateMutable(nullptr, 8, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
    if (!s->properties) return nullptr;
    // The generic stream owns the state from here on: streamFinalize deletes it, also on failure.
    Stream* state = s.release();
    CFReadStreamRef stream = _CFReadStreamCreate(alloc, &kHTTPStreamCallBacks, state);
    if (stream != nullptr) state->stream = stream;
    return stream;
}
