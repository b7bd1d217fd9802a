// Private parts of the run loop, its sources and timers, shared by their source files and by
// CFFileDescriptor.
//
// One process-wide lock (the graph lock) guards which items are in which run loop modes: the modes'
// item lists, the sources' memberships, the timers' run loop, fire date and firing flag, and the run
// loops' stacks of running modes. It is never held while calling out to a client or releasing an object,
// since either may come back into the run loop; work of that kind is collected in a _CFRunLoopDeferred
// and done after the lock is let go.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CFScopedRef.h"

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

std::mutex& _CFRunLoopGraphLock();

// Retains cf unless its last reference is already gone (its destruction is under way); for objects
// reached through a pointer that does not own them.
bool _CFTryRetain(CFTypeRef cf);

// What a descriptor source (CFFileDescriptor) polls for and does when its descriptor is ready.
struct _CFRunLoopDescriptorHooks {
    // The descriptor and the poll(2) events wanted now (0: none). Called with the graph lock held.
    int (*events)(void* info, short* events);
    // poll(2) reported revents; true when a client callback ran. Called without the lock.
    bool (*ready)(void* info, short revents);
    // The source is being destroyed: forget it. Called without the lock, before info is released.
    void (*detach)(void* info, CFRunLoopSourceRef source);
    // Optional: the descriptor is an epoll set whose events the source handles itself. A pass that
    // polls only this source waits in epoll_wait(2) on the set, the loop's wake-up descriptor added to it
    // under _CFRunLoopWakeEvent, and hands the other events here; true when a client callback ran.
    // Called without the lock.
    bool (*epollReady)(void* info, const epoll_event* events, int count);
};

// The event data of a run loop's wake-up descriptor in a source's epoll set; the source ignores it.
constexpr uint64_t _CFRunLoopWakeEvent = UINT64_MAX - 1;
// The most events one pass takes from an epoll set.
constexpr int _CFRunLoopEpollEventsPerPass = 64;

struct _CFRunLoopMode {
    _CFScopedRef<CFStringRef> name;
    bool common = false;
    std::vector<__CFRunLoopSource*> sources; // one reference each
    std::vector<__CFRunLoopTimer*> timers;   // one reference each
};

struct __CFRunLoop : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    int wakeFD = -1;                                    // eventfd: written to wake the loop
    std::vector<std::unique_ptr<_CFRunLoopMode>> modes; // only grows, so mode pointers stay valid
    std::vector<__CFRunLoopSource*> commonSources;      // one reference each
    std::vector<__CFRunLoopTimer*> commonTimers;        // one reference each
    std::vector<const _CFRunLoopMode*> runningModes;    // innermost run last
    std::atomic<bool> waiting{false};
    __CFRunLoopSource* waitingInEpollSet = nullptr; // the source whose set it waits in; under the graph lock
    std::atomic<bool> stopped{false};
};

struct _CFRunLoopMembership {
    __CFRunLoop* runLoop;
    const _CFRunLoopMode* mode;
};

struct __CFRunLoopSource : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    CFIndex order = 0;
    CFRunLoopSourceContext context{};
    const _CFRunLoopDescriptorHooks* hooks = nullptr; // descriptor sources only; context.info is theirs
    bool valid = true;                                // under the graph lock
    std::atomic<bool> signalled{false};
    std::vector<_CFRunLoopMembership> memberships;
    // The one loop whose wake-up descriptor is in the source's epoll set (epollReady sources): a loop
    // that holds the source alone. Cleared, and the descriptor taken out, as soon as the source leaves
    // that loop or joins another, so no other loop polling the set sees that loop's wake-ups.
    __CFRunLoop* wakeLoop = nullptr;
};

struct __CFRunLoopTimer : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    CFTimeInterval interval = 0;
    CFIndex order = 0;
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    bool valid = true;
    CFAbsoluteTime fireDate = 0;
    __CFRunLoop* runLoop = nullptr; // the loop whose modes hold it
    bool firing = false;
};

// Callouts and releases collected under the graph lock, done (callouts first) by run() or at scope
// end. Declare it before the lock guard so that the guard goes first.
class _CFRunLoopDeferred {
public:
    _CFRunLoopDeferred() = default;
    _CFRunLoopDeferred(const _CFRunLoopDeferred&) = delete;
    _CFRunLoopDeferred& operator=(const _CFRunLoopDeferred&) = delete;
    ~_CFRunLoopDeferred() { run(); }

    void schedule(__CFRunLoopSource* source, __CFRunLoop* rl, CFStringRef mode);
    void cancel(__CFRunLoopSource* source, __CFRunLoop* rl, CFStringRef mode);
    void release(CFTypeRef cf) { _releases.push_back(cf); }
    void run();

private:
    struct Callout {
        __CFRunLoopSource* source;
        __CFRunLoop* runLoop;
        CFStringRef mode;
        bool schedule;
    };
    std::vector<Callout> _callouts;
    std::vector<CFTypeRef> _releases;
};

// Lookups and edits under the graph lock.
_CFRunLoopMode* _CFRunLoopFindModeLocked(__CFRunLoop* rl, CFStringRef name);
bool _CFRunLoopModeHasTimerLocked(const _CFRunLoopMode* mode, const __CFRunLoopTimer* timer);
bool _CFRunLoopSourceIsInModeLocked(const __CFRunLoopSource* source, const __CFRunLoop* rl,
                                    const _CFRunLoopMode* mode);
void _CFRunLoopRemoveSourceLocked(__CFRunLoop* rl, __CFRunLoopSource* source, CFStringRef mode,
                                  _CFRunLoopDeferred& deferred);
void _CFRunLoopRemoveTimerLocked(__CFRunLoop* rl, __CFRunLoopTimer* timer, CFStringRef mode,
                                 _CFRunLoopDeferred& deferred);
// Writes to the loop's wake-up descriptor when it sleeps, so that it looks at its items again.
void _CFRunLoopWakeIfWaitingLocked(__CFRunLoop* rl);
void _CFRunLoopSourceWakeLoopsLocked(__CFRunLoopSource* source);
// Takes the wake-up descriptor of source->wakeLoop out of the source's epoll set. A loop waiting in
// that set now is woken instead and takes it out itself once its wait has ended, since one taken out
// under a waiting epoll_wait(2) could leave the loop asleep through later wake-ups.
void _CFRunLoopSourceDropWakeLocked(__CFRunLoopSource* source);

// A source driven by a descriptor; context holds the hooks' info with its retain and release.
CFRunLoopSourceRef _CFRunLoopSourceCreateForDescriptor(CFIndex order, const _CFRunLoopDescriptorHooks* hooks,
                                                       const CFRunLoopSourceContext* context);

// The calling thread's loop, made on first use.
__CFRunLoop* _CFRunLoopCurrent();
