// The run loop object: one per thread, its modes and the items in them, stop and wake-up.
// The run itself is in CFRunLoopRun.cpp.
#include "CFRunLoopInternal.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
// Not a mode of its own but a name for the set of modes whose common flag is set. The functions
// below test for it before they look up or create a mode, so no mode is stored under it.
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

namespace {

void destroyRunLoop(CFTypeRef cf);

// Ties the type to destroyRunLoop, which is why that function is declared ahead of it.
__CFRuntimeClass gRunLoopClass = {0, "CFRunLoop", destroyRunLoop, nullptr, nullptr, nullptr};

// Gives nullptr for an object of another type, which the public functions turn into a no-op or an
// empty result.
__CFRunLoop* runLoopOf(CFRunLoopRef rl) {
    return _CFIsType(rl, CFRunLoopGetTypeID()) ? rl : nullptr;
}

__CFRunLoopSource* sourceOf(CFRunLoopSourceRef source) {
    return _CFIsType(source, CFRunLoopSourceGetTypeID()) ? source : nullptr;
}

__CFRunLoopTimer* timerOf(CFRunLoopTimerRef timer) {
    return _CFIsType(timer, CFRunLoopTimerGetTypeID()) ? timer : nullptr;
}

// Compares contents, so an equal string from elsewhere counts as well as the constant.
bool isCommon(CFStringRef mode) {
    return CFEqual(mode, kCFRunLoopCommonModes);
}

template <class T> bool contains(const std::vector<T*>& items, const T* item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The result tells the caller whether an entry was there, and so whether the reference that the
// list held must now be released. Removing one match is enough, because the functions that add
// check for duplicates first.
template <class T> bool erase(std::vector<T*>& items, const T* item) {
    auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) return false;
    items.erase(it);
    return true;
}

// Modes are held through owning pointers, so a mode's address stays valid when the vector grows;
// memberships and callers rely on that. The name is copied, so a mutable string changed later by
// the caller cannot rename the mode. Gives nullptr if the copy fails.
_CFRunLoopMode* findOrAddModeLocked(__CFRunLoop* rl, CFStringRef name) {
    if (_CFRunLoopMode* mode = _CFRunLoopFindModeLocked(rl, name)) return mode;
    auto mode = std::make_unique<_CFRunLoopMode>();
    mode->name.reset(CFStringCreateCopy(nullptr, name));
    if (mode->name == nullptr) return nullptr;
    rl->modes.push_back(std::move(mode));
    return rl->modes.back().get();
}

__CFRunLoop* createRunLoop() {
    // Called for its side effect: the class must be registered before an instance is created from
    // it.
    CFRunLoopGetTypeID();
    __CFRunLoop* rl = _CFRuntimeCreate<__CFRunLoop>(&gRunLoopClass, 0u);
    if (rl == nullptr) return nullptr;
    // Non-blocking, so that a wake-up written to a full counter returns at once instead of
    // stalling the caller.
    rl->wakeFD = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    _CFRunLoopMode* defaultMode = findOrAddModeLocked(rl, kCFRunLoopDefaultMode);
    if (rl->wakeFD < 0 || defaultMode == nullptr) {
        if (rl->wakeFD >= 0) close(rl->wakeFD);
        // Destroys the object directly. Going through destroyRunLoop would lock the graph lock a
        // second time while it is held here, and std::mutex is not recursive.
        _CFRuntimeDestroy<__CFRunLoop>(rl);
        return nullptr;
    }
    // The default mode belongs to the common modes from the start, so items added to the common
    // modes have at least this one to go to.
    defaultMode->common = true;
    return rl;
}

// Takes the loop out of its sources and timers under the graph lock, then ends the scope of the
// deferred list before closing the descriptor and destroying the object. The order matters, since
// cancel callouts receive rl and must find it intact.
void destroyRunLoop(CFTypeRef cf) {
    __CFRunLoop* rl = static_cast<__CFRunLoop*>(const_cast<void*>(cf));
    {
        // The loop is going: nothing may reach it through a source or timer from here on.
        _CFRunLoopDeferred deferred;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            for (auto& mode : rl->modes) {
                for (__CFRunLoopSource* source : mode->sources) {
                    // Drops the memberships of all modes of this loop at once; for a source in
                    // several modes, later rounds find nothing left to erase.
                    auto& list = source->memberships;
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const _CFRunLoopMembership& m) { return m.runLoop == rl; }),
                               list.end());
                    // Has to happen while wakeFD is still open, because the descriptor is used to
                    // undo the registration.
                    if (source->wakeLoop == rl) _CFRunLoopSourceDropWakeLocked(source);
                    deferred.cancel(source, rl, mode->name.get());
                    deferred.release(source);
                }
                for (__CFRunLoopTimer* timer : mode->timers) {
                    // Frees the timer to be added to another loop. A timer in two modes is cleared
                    // once, but its references are released once per mode.
                    if (timer->runLoop == rl) timer->runLoop = nullptr;
                    deferred.release(timer);
                }
                mode->sources.clear();
                mode->timers.clear();
            }
            // The common lists hold references of their own, besides those of the modes.
            for (__CFRunLoopSource* source : rl->commonSources)
                deferred.release(source);
            for (__CFRunLoopTimer* timer : rl->commonTimers) {
                if (timer->runLoop == rl) timer->runLoop = nullptr;
                deferred.release(timer);
            }
            rl->commonSources.clear();
            rl->commonTimers.clear();
        }
    }
    close(rl->wakeFD);
    _CFRuntimeDestroy<__CFRunLoop>(rl);
}

// On Linux the thread id of a process's first thread equals the process id.
bool isMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Owns the thread's loop until the thread ends; the main thread's loop is never released.
struct ThreadRunLoop {
    __CFRunLoop* loop = nullptr;
    // Stays false on the main thread, whose loop belongs to the static in CFRunLoopGetMain, and
    // when creation failed, so the destructor does not release a null pointer.
    bool owned = false;
    ~ThreadRunLoop() {
        if (owned) CFRelease(loop);
    }
};

thread_local ThreadRunLoop tRunLoop;

// Links both ways: the mode retains the source, and the source records loop and mode in its
// memberships without retaining them. A source already in the mode is left as it is, so no second
// reference or schedule callout arises.
void addSourceToModeLocked(__CFRunLoop* rl, __CFRunLoopSource* source, _CFRunLoopMode* mode,
                           _CFRunLoopDeferred& deferred) {
    if (contains(mode->sources, source)) return;
    mode->sources.push_back(source);
    CFRetain(source);
    source->memberships.push_back({rl, mode});
    // A source can be in several loops, but wakeLoop names one. When a different loop joins, that
    // direct wake-up arrangement is undone.
    if (source->wakeLoop != nullptr && source->wakeLoop != rl) _CFRunLoopSourceDropWakeLocked(source);
    deferred.schedule(source, rl, mode->name.get());
}

void removeSourceFromModeLocked(__CFRunLoop* rl, __CFRunLoopSource* source, _CFRunLoopMode* mode,
                                _CFRunLoopDeferred& deferred) {
    if (!erase(mode->sources, source)) return;
    auto& list = source->memberships;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const _CFRunLoopMembership& m) { return m.runLoop == rl && m.mode == mode; }),
        list.end());
    // Checked after the membership is erased, so it sees what remains. A source in two modes of
    // this loop keeps its wake-up when it leaves the first and loses it when it leaves the second.
    if (source->wakeLoop == rl && std::none_of(list.begin(), list.end(), [&](const _CFRunLoopMembership& m) {
            return m.runLoop == rl;
        }))
        _CFRunLoopSourceDropWakeLocked(source);
    // Only queued here: the client's cancel function may call back into the run loop functions,
    // which would deadlock on the graph lock.
    deferred.cancel(source, rl, mode->name.get());
    deferred.release(source);
}

// Leaves timer->runLoop alone; it is up to the caller to have it set to the mode's loop.
void addTimerToModeLocked(__CFRunLoopTimer* timer, _CFRunLoopMode* mode) {
    if (contains(mode->timers, timer)) return;
    mode->timers.push_back(timer);
    CFRetain(timer);
}

void removeTimerFromModeLocked(__CFRunLoopTimer* timer, _CFRunLoopMode* mode, _CFRunLoopDeferred& deferred) {
    // The release is deferred because it may be the last one, and destroying the timer does not
    // belong under the lock.
    if (erase(mode->timers, timer)) deferred.release(timer);
}

// A timer leaves its loop when no mode of it holds the timer any more.
void releaseTimerLoopIfUnusedLocked(__CFRunLoop* rl, __CFRunLoopTimer* timer) {
    // Being in the common list counts as use by the loop, besides membership in a single mode.
    if (contains(rl->commonTimers, timer)) return;
    for (auto& mode : rl->modes) {
        if (contains(mode->timers, timer)) return;
    }
    timer->runLoop = nullptr;
}

} // namespace

// One lock guards the modes, items and memberships of all loops, since a source may link several
// of them. It is allocated and not freed, so threads that end during process exit can still lock
// it.
std::mutex& _CFRunLoopGraphLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Takes a reference unless the object is already on its way out. A plain retain could raise the
// count from 0 and revive an object being destroyed.
bool _CFTryRetain(CFTypeRef cf) {
    const __CFRuntimeBase* base = _CFBase(cf);
    if ((base->_cfFlags & _kCFRuntimeFlagImmortal) != 0) return true;
    CFIndex count = base->_cfRetainCount.load(std::memory_order_relaxed);
    while (count > 0) {
        // On failure the exchange reloads count. If another thread drops the last reference in
        // between, count becomes 0, the loop ends and the result is false.
        if (base->_cfRetainCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Queues the callout with the loop and mode it concerns; sources without a schedule function add
// nothing.
void _CFRunLoopDeferred::schedule(__CFRunLoopSource* source, __CFRunLoop* rl, CFStringRef mode) {
    if (source->context.schedule != nullptr) _callouts.push_back({source, rl, mode, true});
}

void _CFRunLoopDeferred::cancel(__CFRunLoopSource* source, __CFRunLoop* rl, CFStringRef mode) {
    if (source->context.cancel != nullptr) _callouts.push_back({source, rl, mode, false});
}

// Makes the collected callouts in the order they were queued, then drops the references. It must
// be called without the graph lock, as client code runs here.
void _CFRunLoopDeferred::run() {
    // Callouts may add more work to a deferred list of their own, never to this one.
    std::vector<Callout> callouts;
    callouts.swap(_callouts);
    for (const Callout& c : callouts) {
        if (c.schedule) {
            c.source->context.schedule(c.source->context.info, c.runLoop, c.mode);
        } else {
            c.source->context.cancel(c.source->context.info, c.runLoop, c.mode);
        }
    }
    // Releases come last because a removal queues both a cancel and a release for the same source,
    // and the source must still exist when its cancel function runs.
    std::vector<CFTypeRef> releases;
    releases.swap(_releases);
    for (CFTypeRef cf : releases)
        CFRelease(cf);
}

// Compares names by content. The graph lock must be held, and the result is nullptr for a name the
// loop has no mode for.
_CFRunLoopMode* _CFRunLoopFindModeLocked(__CFRunLoop* rl, CFStringRef name) {
    for (auto& mode : rl->modes) {
        if (CFEqual(mode->name.get(), name)) return mode.get();
    }
    return nullptr;
}

bool _CFRunLoopModeHasTimerLocked(const _CFRunLoopMode* mode, const __CFRunLoopTimer* timer) {
    return contains(mode->timers, timer);
}

bool _CFRunLoopSourceIsInModeLocked(const __CFRunLoopSource* source, const __CFRunLoop* rl,
                                    const _CFRunLoopMode* mode) {
    // Asks the source's own list, and needs both loop and mode to match, as a source may be in
    // other loops.
    for (const _CFRunLoopMembership& m : source->memberships) {
        if (m.runLoop == rl && m.mode == mode) return true;
    }
    return false;
}

void _CFRunLoopRemoveSourceLocked(__CFRunLoop* rl, __CFRunLoopSource* source, CFStringRef mode,
                                  _CFRunLoopDeferred& deferred) {
    if (isCommon(mode)) {
        // A source not in the common list is left alone, even if it was added by name to a mode
        // that is common. In the opposite case it leaves all common modes, including one it was
        // also added to by name.
        if (!erase(rl->commonSources, source)) return;
        deferred.release(source);
        for (auto& m : rl->modes) {
            if (m->common) removeSourceFromModeLocked(rl, source, m.get(), deferred);
        }
    } else if (_CFRunLoopMode* m = _CFRunLoopFindModeLocked(rl, mode)) {
        removeSourceFromModeLocked(rl, source, m, deferred);
    }
}

void _CFRunLoopRemoveTimerLocked(__CFRunLoop* rl, __CFRunLoopTimer* timer, CFStringRef mode,
                                 _CFRunLoopDeferred& deferred) {
    // A timer belongs to one loop at a time, so one tied elsewhere, or to none, has nothing to
    // remove here.
    if (timer->runLoop != rl) return;
    if (isCommon(mode)) {
        if (erase(rl->commonTimers, timer)) {
            deferred.release(timer);
            for (auto& m : rl->modes) {
                if (m->common) removeTimerFromModeLocked(timer, m.get(), deferred);
            }
        }
    } else if (_CFRunLoopMode* m = _CFRunLoopFindModeLocked(rl, mode)) {
        removeTimerFromModeLocked(timer, m, deferred);
    }
    // Runs after the removal to see what is left. The timer can still be touched here because its
    // references are released later, through the deferred list.
    releaseTimerLoopIfUnusedLocked(rl, timer);
}

// Skips the write to the descriptor when the loop is not waiting.
void _CFRunLoopWakeIfWaitingLocked(__CFRunLoop* rl) {
    if (rl->waiting.load(std::memory_order_relaxed)) CFRunLoopWakeUp(rl);
}

// Undoes the registration of the loop's wakeFD in the source's epoll set. The source's wakeLoop
// must not be null; callers test it first.
void _CFRunLoopSourceDropWakeLocked(__CFRunLoopSource* source) {
    __CFRunLoop* rl = source->wakeLoop;
    source->wakeLoop = nullptr;
    // A loop waiting in this very set is woken instead. Taking its wakeFD out of the set during
    // the wait would cut it off from later wake-ups.
    if (rl->waitingInEpollSet == source) {
        CFRunLoopWakeUp(rl);
    } else {
        // Filled by the hook but not used; the call is made for the descriptor it returns.
        // EPOLL_CTL_DEL needs no event, hence the nullptr.
        short events = 0;
        epoll_ctl(source->hooks->events(source->context.info, &events), EPOLL_CTL_DEL, rl->wakeFD, nullptr);
    }
}

void _CFRunLoopSourceWakeLoopsLocked(__CFRunLoopSource* source) {
    // A loop that holds the source in several modes may be woken more than once, which merely adds
    // to its eventfd counter.
    for (const _CFRunLoopMembership& m : source->memberships)
        _CFRunLoopWakeIfWaitingLocked(m.runLoop);
}

// Creates the thread's loop on first use and caches it. If creation fails the cached pointer stays
// null, so the next call tries again.
__CFRunLoop* _CFRunLoopCurrent() {
    if (tRunLoop.loop == nullptr) {
        if (isMainThread()) {
            // Goes through the shared static, so the main thread gets the same loop that other
            // threads get from CFRunLoopGetMain.
            tRunLoop.loop = CFRunLoopGetMain();
        } else {
            tRunLoop.loop = createRunLoop();
            tRunLoop.owned = tRunLoop.loop != nullptr;
        }
    }
    return tRunLoop.loop;
}

CFTypeID CFRunLoopGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gRunLoopClass);
    return typeID;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    return _CFRunLoopCurrent();
}

CFRunLoopRef CFRunLoopGetMain(void) {
    // Initialised once, by whichever thread asks first; the language makes concurrent first calls
    // wait for it.
    static __CFRunLoop* const mainLoop = createRunLoop();
    return mainLoop;
}

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (loop->runningModes.empty()) return nullptr;
    // The last entry is the innermost run when runs are nested. The name is retained for the
    // caller, who must release it; a loop that is not running gives nullptr.
    return static_cast<CFStringRef>(CFRetain(loop->runningModes.back()->name.get()));
}

CFArrayRef CFRunLoopCopyAllModes(CFRunLoopRef rl) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    std::vector<const void*> names;
    // Lists modes in order of creation, so the default mode comes first. The array's callbacks
    // retain the names, which keeps them valid after the lock is gone.
    for (auto& mode : loop->modes)
        names.push_back(mode->name.get());
    return CFArrayCreate(nullptr, names.data(), static_cast<CFIndex>(names.size()), &kCFTypeArrayCallBacks);
}

void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr || mode == nullptr || isCommon(mode)) return;
    // Declared before the lock guard and therefore destroyed after it, when the graph lock is free
    // again. The other functions with a deferred list keep the same order.
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    _CFRunLoopMode* m = findOrAddModeLocked(loop, mode);
    if (m == nullptr || m->common) return;
    m->common = true;
    // Items added to the common modes earlier must appear in the new one too. Those already in it
    // by name are skipped by the add functions.
    for (__CFRunLoopSource* source : loop->commonSources)
        addSourceToModeLocked(loop, source, m, deferred);
    // The timers in this list already have runLoop set to this loop, so adding them to the mode is
    // enough.
    for (__CFRunLoopTimer* timer : loop->commonTimers)
        addTimerToModeLocked(timer, m);
    _CFRunLoopWakeIfWaitingLocked(loop);
}

CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr || mode == nullptr) return 0;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    const _CFRunLoopMode* m = _CFRunLoopFindModeLocked(loop, mode);
    if (m == nullptr) return 0;
    // Zero stands for "none yet" in the search and for "no timer" in the result. Fire dates 50, 20
    // and 30 take next through 50, 20 and 20. Invalid timers are passed over.
    CFAbsoluteTime next = 0;
    for (const __CFRunLoopTimer* timer : m->timers) {
        if (timer->valid && (next == 0 || timer->fireDate < next)) next = timer->fireDate;
    }
    return next;
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
    __CFRunLoop* loop = runLoopOf(rl);
    // Reads the atomic flag without the graph lock, so the answer may be out of date by the time
    // the caller uses it.
    return loop != nullptr && loop->waiting.load();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr) return;
    // An eventfd takes writes of eight bytes, which are added to its counter; several wake-ups
    // before the loop reads it merge into one.
    uint64_t one = 1;
    // A full counter (EAGAIN) already means a wake-up is pending.
    while (write(loop->wakeFD, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    __CFRunLoop* loop = runLoopOf(rl);
    if (loop == nullptr) return;
    // Set before the wake-up, so that a loop woken by it finds the flag.
    loop->stopped.store(true);
    CFRunLoopWakeUp(loop);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopSource* s = sourceOf(source);
    if (loop == nullptr || s == nullptr || mode == nullptr) return false;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // Answers from the common list itself. A source added by name to a common mode is not reported
    // here.
    if (isCommon(mode)) return contains(loop->commonSources, s);
    const _CFRunLoopMode* m = _CFRunLoopFindModeLocked(loop, mode);
    return m != nullptr && contains(m->sources, s);
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopSource* s = sourceOf(source);
    if (loop == nullptr || s == nullptr || mode == nullptr) return;
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (!s->valid) return;
    if (isCommon(mode)) {
        // Already common means already in all common modes, so there is nothing to add.
        if (contains(loop->commonSources, s)) return;
        loop->commonSources.push_back(s);
        // The common list takes one reference and each mode another: with two common modes a newly
        // added source is retained three times.
        CFRetain(s);
        for (auto& m : loop->modes) {
            if (m->common) addSourceToModeLocked(loop, s, m.get(), deferred);
        }
    } else if (_CFRunLoopMode* m = findOrAddModeLocked(loop, mode)) {
        // A mode named for the first time is created by the condition above.
        addSourceToModeLocked(loop, s, m, deferred);
    }
    // Lets a loop that is already waiting take notice of the new source.
    _CFRunLoopWakeIfWaitingLocked(loop);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopSource* s = sourceOf(source);
    if (loop == nullptr || s == nullptr || mode == nullptr) return;
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    _CFRunLoopRemoveSourceLocked(loop, s, mode, deferred);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopTimer* t = timerOf(timer);
    if (loop == nullptr || t == nullptr || mode == nullptr) return false;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (isCommon(mode)) return contains(loop->commonTimers, t);
    const _CFRunLoopMode* m = _CFRunLoopFindModeLocked(loop, mode);
    return m != nullptr && contains(m->timers, t);
}

// Needs no deferred list, since adding a timer makes no callouts and releases nothing.
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopTimer* t = timerOf(timer);
    if (loop == nullptr || t == nullptr || mode == nullptr) return;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // Refuses a timer tied to another loop, but lets the same loop add it to further modes.
    if (!t->valid || (t->runLoop != nullptr && t->runLoop != loop)) return;
    if (isCommon(mode)) {
        if (contains(loop->commonTimers, t)) return;
        loop->commonTimers.push_back(t);
        CFRetain(t);
        for (auto& m : loop->modes) {
            if (m->common) addTimerToModeLocked(t, m.get());
        }
    } else if (_CFRunLoopMode* m = findOrAddModeLocked(loop, mode)) {
        addTimerToModeLocked(t, m);
    } else {
        // The mode could not be created. Leaving here keeps runLoop from naming a loop that does
        // not hold the timer.
        return;
    }
    t->runLoop = loop;
    _CFRunLoopWakeIfWaitingLocked(loop);
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
    __CFRunLoop* loop = runLoopOf(rl);
    __CFRunLoopTimer* t = timerOf(timer);
    if (loop == nullptr || t == nullptr || mode == nullptr) return;
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // Also clears the timer's loop once no mode or common list of it holds the timer, after which
    // it can be added to another loop.
    _CFRunLoopRemoveTimerLocked(loop, t, mode, deferred);
}
