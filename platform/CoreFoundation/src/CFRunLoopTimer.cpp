// Run-loop timers. Firing is done by the run (CFRunLoopRun.cpp); this file holds the object and its
// fire date.
#include "CFRunLoopInternal.h"

#include <cmath>

namespace {

// Runs when the last reference goes. The context's release callback comes first because its info
// pointer is read from the timer that the next call destroys.
void destroyTimer(CFTypeRef cf) {
    __CFRunLoopTimer* timer = static_cast<__CFRunLoopTimer*>(const_cast<void*>(cf));
    if (timer->context.release != nullptr) timer->context.release(timer->context.info);
    _CFRuntimeDestroy<__CFRunLoopTimer>(timer);
}

__CFRuntimeClass gTimerClass = {0, "CFRunLoopTimer", destroyTimer, nullptr, nullptr, nullptr};

__CFRunLoopTimer* timerOf(CFRunLoopTimerRef timer) {
    return _CFIsType(timer, CFRunLoopTimerGetTypeID()) ? timer : nullptr;
}

// Keeps fire dates within what the run's arithmetic handles (about 31,000 years either way).
CFAbsoluteTime boundedDate(CFAbsoluteTime date) {
    constexpr CFAbsoluteTime kLimit = 1.0e12;
    // NaN lands on the far-future limit. Infinities are clamped to the limit of their sign, so
    // minus infinity becomes -1.0e12.
    if (std::isnan(date)) return kLimit;
    return std::fmax(-kLimit, std::fmin(kLimit, date));
}

} // namespace

CFTypeID CFRunLoopTimerGetTypeID(void) {
    // The function-local static registers the class once, even when threads race here. Until then
    // gTimerClass holds type ID 0, which is why CFRunLoopTimerCreate calls this before it makes an
    // object.
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gTimerClass);
    return typeID;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    if (callout == nullptr) return nullptr;
    CFRunLoopTimerGetTypeID();
    __CFRunLoopTimer* timer = _CFRuntimeCreate<__CFRunLoopTimer>(&gTimerClass, 0u);
    if (timer == nullptr) return nullptr;
    timer->fireDate = boundedDate(fireDate);
    // Zero marks a one-shot timer, so a negative, infinite or NaN interval makes a timer that
    // CFRunLoopTimerDoesRepeat reports as not repeating.
    timer->interval = std::isfinite(interval) && interval > 0 ? interval : 0;
    timer->order = order;
    timer->callout = callout;
    if (context != nullptr) {
        timer->context = *context;
        // The pointer that retain returns replaces info, and it is the one destroyTimer later
        // passes to release. Without a retain callback the caller's pointer is kept as it is.
        if (context->retain != nullptr)
            timer->context.info = const_cast<void*>(context->retain(context->info));
    }
    return timer;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    if (t == nullptr) return 0;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    return t->fireDate;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    __CFRunLoopTimer* t = timerOf(timer);
    if (t == nullptr) return;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // An invalidated timer keeps its last fire date, which the getter still returns.
    if (!t->valid) return;
    t->fireDate = boundedDate(fireDate);
    // The new date is stored before the wake, and both happen under the graph lock, so a woken run
    // cannot see the old date.
    if (t->runLoop != nullptr) _CFRunLoopWakeIfWaitingLocked(t->runLoop);
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    return t == nullptr ? 0 : t->interval;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    return t != nullptr && t->interval > 0;
}

CFIndex CFRunLoopTimerGetOrder(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    return t == nullptr ? 0 : t->order;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    if (t == nullptr) return;
    CFRetain(t);
    // Takes over the reference from CFRetain. Locals are destroyed in reverse order: the lock is
    // released first, then deferred, then this reference. A final release here can therefore run
    // the context's release callback without the graph lock held, and that callback may call
    // functions that take the lock.
    _CFScopedRef<CFRunLoopTimerRef> keep(t);
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (!t->valid) return;
    // Cleared before the removals, and even for a timer that is on no run loop; a second call
    // stops at the check above.
    t->valid = false;
    __CFRunLoop* rl = t->runLoop;
    if (rl == nullptr || !_CFTryRetain(rl)) return;
    _CFRunLoopRemoveTimerLocked(rl, t, kCFRunLoopCommonModes, deferred);
    for (auto& mode : rl->modes)
        _CFRunLoopRemoveTimerLocked(rl, t, mode->name.get(), deferred);
    deferred.release(rl);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = timerOf(timer);
    if (t == nullptr) return false;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    return t->valid;
}

void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context) {
    __CFRunLoopTimer* t = timerOf(timer);
    // The info pointer is handed out without a retain, so it is good only while the timer keeps
    // it.
    if (t != nullptr && context != nullptr) *context = t->context;
}
