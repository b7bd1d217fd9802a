// CFRunLoop: one event loop per thread, with sources, timers and modes.
//
// CFRunLoopGetCurrent makes the calling thread's run loop on first use and keeps it until the thread
// ends (the main thread's loop lives as long as the process); neither Get function retains. A run loop
// runs only on its own thread, in one mode at a time (runs may nest, each in its own mode); while it
// waits it sleeps in poll(2) on its descriptor sources and a wake-up descriptor, until the earliest timer
// of the mode is due or the run's time limit comes. Sources and timers can be added to and removed from
// any run loop from any thread; CFRunLoopWakeUp, CFRunLoopStop and CFRunLoopSourceSignal are safe from
// any thread (a source signalled from another thread is noticed once the loop wakes: call
// CFRunLoopWakeUp after CFRunLoopSourceSignal). Callbacks run on the run loop's thread without any
// lock held, with their source or timer retained for the call, so they may add or remove sources and
// timers, invalidate themselves, release their last reference or run the loop again in another mode.
//
// kCFRunLoopCommonModes names the set of common modes (the default mode and those added with
// CFRunLoopAddCommonMode): an item added to it is in every common mode, now and later.
// Invalid arguments (NULL objects, a NULL mode, invalid sources or timers) are ignored.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef CFStringRef CFRunLoopMode;

CF_EXPORT const CFRunLoopMode kCFRunLoopDefaultMode;
CF_EXPORT const CFRunLoopMode kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
enum : CFRunLoopRunResult {
    kCFRunLoopRunFinished = 1,      // the mode has no sources and no timers
    kCFRunLoopRunStopped = 2,       // CFRunLoopStop
    kCFRunLoopRunTimedOut = 3,      // the time limit passed
    kCFRunLoopRunHandledSource = 4, // a source was handled and returnAfterSourceHandled was true
};

CF_EXPORT CFTypeID CFRunLoopGetTypeID(void);
CF_EXPORT CFRunLoopRef CFRunLoopGetCurrent(void);
CF_EXPORT CFRunLoopRef CFRunLoopGetMain(void);

// The mode of the innermost run in progress (create rule), NULL when the loop is not running.
CF_EXPORT CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl);
// Every mode the loop knows (create rule), as an array of strings.
CF_EXPORT CFArrayRef CFRunLoopCopyAllModes(CFRunLoopRef rl);
CF_EXPORT void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode);
// The earliest fire date of the valid timers of the mode; 0 when it has none.
CF_EXPORT CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFRunLoopMode mode);

// Runs the current thread's loop in the default mode until it is stopped or the mode is empty.
CF_EXPORT void CFRunLoopRun(void);
// Runs the current thread's loop in the mode for at most seconds (0: one pass without waiting).
// Finished at once when the mode has no source and no timer; Stopped at once when a stop is pending
// (CFRunLoopStop while the loop was not running). Timers do not count as handled sources.
CF_EXPORT CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                Boolean returnAfterSourceHandled);
// True while the loop sleeps waiting for an event.
CF_EXPORT Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
CF_EXPORT void CFRunLoopWakeUp(CFRunLoopRef rl);
// Ends the innermost run in progress (or the next one) with kCFRunLoopRunStopped.
CF_EXPORT void CFRunLoopStop(CFRunLoopRef rl);

CF_EXPORT Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
// The loop retains the source while it is in a mode; the source's schedule callback runs for every mode
// it joins, cancel for every mode it leaves (also when it is invalidated or the loop goes away).
CF_EXPORT void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CF_EXPORT void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);

CF_EXPORT Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
// A timer belongs to one run loop (in any number of its modes); adding it to another loop is ignored.
CF_EXPORT void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
CF_EXPORT void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);

// Sources (version 0): performed on a run loop after CFRunLoopSourceSignal, in the order of their
// order value (lower first). The signal is cleared just before perform is called.
typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*perform)(void* info);
} CFRunLoopSourceContext;

CF_EXPORT CFTypeID CFRunLoopSourceGetTypeID(void);
// The context is copied and its info retained (context->retain); NULL unless version is 0.
CF_EXPORT CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                                   CFRunLoopSourceContext* context);
CF_EXPORT CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);
// Removes the source from every run loop and mode; it is never performed again.
CF_EXPORT void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
CF_EXPORT Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
CF_EXPORT void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context);
CF_EXPORT void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

// Timers: fire once at their fire date, then (interval > 0) every interval, skipping the firings that
// were missed. A one-shot timer (interval <= 0) is invalidated when its callback returns, even if the
// callback set a new fire date: a timer meant to be re-armed is made with an interval.
typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;

typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

CF_EXPORT CFTypeID CFRunLoopTimerGetTypeID(void);
// flags: 0. context may be NULL; its info is retained. NULL without a callout.
CF_EXPORT CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                                 CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                                 CFRunLoopTimerCallBack callout,
                                                 CFRunLoopTimerContext* context);
CF_EXPORT CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
CF_EXPORT void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CF_EXPORT CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
CF_EXPORT Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);
CF_EXPORT CFIndex CFRunLoopTimerGetOrder(CFRunLoopTimerRef timer);
// Removes the timer from its run loop; it never fires again.
CF_EXPORT void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
CF_EXPORT Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CF_EXPORT void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context);
