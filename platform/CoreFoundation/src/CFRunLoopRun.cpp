// Running a run loop in a mode. Each pass waits in ppoll(2) on the mode's descriptor sources and the
// loop's wake-up descriptor (not at all when a timer is due or a source is signalled), handles the ready
// descriptors, fires the due timers in fire-date order and performs the signalled sources in source order.
// A pass whose only descriptor source is an epoll set held by this loop alone (a message port) waits in
// that set itself, with the wake-up descriptor added to it: one system call instead of ppoll(2) and then
// epoll_wait(2) by the source.
// Everything a pass calls out to is retained for the call and looked up again just before it, so that
// earlier callouts of the pass may remove, invalidate or release it.
#include "CFRunLoopInternal.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace {

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Releaser {
    std::vector<CFTypeRef> items;
    ~Releaser() { releaseAll(); }
    void releaseAll() {
        for (CFTypeRef cf : items)
            CFRelease(cf);
        items.clear();
    }
};

timespec timeoutFor(double seconds) {
    // Long waits are cut into slices of at most a day; the run then simply goes round again.
    seconds = std::fmin(seconds, 86400.0);
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    return timeout;
}

// epoll_wait(2) with a timeout in nanoseconds where the kernel has epoll_pwait2, else in milliseconds
// rounded up (a timer fires no earlier than it is due).
int waitInEpollSet(int epollFD, epoll_event* events, int capacity, const timespec& timeout) {
    static std::atomic<bool> milliseconds{false};
    if (!milliseconds.load(std::memory_order_relaxed)) {
        const int count = epoll_pwait2(epollFD, events, capacity, &timeout, nullptr);
        if (count >= 0 || errno != ENOSYS) return count;
        milliseconds.store(true, std::memory_order_relaxed);
    }
    const long long ms = static_cast<long long>(timeout.tv_sec) * 1000 + (timeout.tv_nsec + 999999) / 1000000;
    return epoll_wait(epollFD, events, capacity, static_cast<int>(std::min<long long>(ms, 86400000)));
}

class Run {
public:
    Run(__CFRunLoop* rl, const _CFRunLoopMode* mode, double deadline)
        : _rl(rl), _mode(mode), _deadline(deadline) {}

    CFRunLoopRunResult loop(bool returnAfterSourceHandled) {
        for (;;) {
            bool handled = waitAndHandleDescriptors();
            fireDueTimers();
            handled = performSignalledSources() || handled;
            if (handled && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
            if (_rl->stopped.exchange(false)) return kCFRunLoopRunStopped;
            if (monotonicNow() >= _deadline) return kCFRunLoopRunTimedOut;
            if (modeIsEmpty()) return kCFRunLoopRunFinished;
        }
    }

private:
    bool modeIsEmpty() {
        std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
        return _mode->sources.empty() && _mode->timers.empty();
    }

    static bool timerIsDue(const __CFRunLoopTimer* timer, CFAbsoluteTime now) {
        return timer->valid && !timer->firing && timer->fireDate <= now;
    }

    static bool sourceIsSignalled(const __CFRunLoopSource* source) {
        return source->valid && source->hooks == nullptr && source->context.perform != nullptr &&
               source->signalled.load();
    }

    // Seconds to sleep: 0 when there is work now, else until the earliest timer or the deadline.
    double sleepTimeLocked() const {
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        double sleep = _deadline - monotonicNow();
        for (const __CFRunLoopTimer* timer : _mode->timers) {
            if (!timer->valid || timer->firing) continue;
            sleep = std::fmin(sleep, timer->fireDate - now);
        }
        for (const __CFRunLoopSource* source : _mode->sources) {
            if (sourceIsSignalled(source)) return 0;
        }
        return std::fmax(sleep, 0.0);
    }

    bool waitAndHandleDescriptors() {
        _polled.clear();
        _fds.assign(1, pollfd{_rl->wakeFD, POLLIN, 0});
        double sleep;
        bool inEpollSet;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            for (__CFRunLoopSource* source : _mode->sources) {
                if (source->hooks == nullptr || !source->valid) continue;
                short events = 0;
                int fd = source->hooks->events(source->context.info, &events);
                if (events == 0) continue;
                _fds.push_back(pollfd{fd, events, 0});
                _polled.push_back(source);
                _held.items.push_back(CFRetain(source));
            }
            inEpollSet = _polled.size() == 1 && waitsInEpollSetLocked(_polled[0], _fds[1].fd);
            if (inEpollSet) _rl->waitingInEpollSet = _polled[0];
            sleep = sleepTimeLocked();
            // Set under the lock, so that an edit made after the snapshot above wakes the loop.
            if (sleep > 0) _rl->waiting.store(true);
        }
        const bool handled = inEpollSet ? waitInSourceEpollSet(sleep) : waitInPoll(sleep);
        _held.releaseAll();
        return handled;
    }

    // Whether the loop may wait in the source's epoll set: its wake-up descriptor is there, and no
    // other loop holds the source.
    bool waitsInEpollSetLocked(__CFRunLoopSource* source, int epollFD) {
        if (source->hooks->epollReady == nullptr) return false;
        if (source->wakeLoop == _rl) return true;
        if (source->wakeLoop != nullptr) return false;
        for (const _CFRunLoopMembership& m : source->memberships) {
            if (m.runLoop != _rl) return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = _CFRunLoopWakeEvent;
        if (epoll_ctl(epollFD, EPOLL_CTL_ADD, _rl->wakeFD, &event) != 0 && errno != EEXIST) return false;
        source->wakeLoop = _rl;
        return true;
    }

    void drainWakeUps() {
        uint64_t count;
        while (read(_rl->wakeFD, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    bool stillServedLocked(const __CFRunLoopSource* source) const {
        return source->valid && _CFRunLoopSourceIsInModeLocked(source, _rl, _mode);
    }

    bool waitInPoll(double sleep) {
        const timespec timeout = timeoutFor(sleep);
        int ready = ppoll(_fds.data(), _fds.size(), &timeout, nullptr);
        _rl->waiting.store(false);
        if (ready <= 0) return false;
        if (_fds[0].revents != 0) drainWakeUps();
        bool handled = false;
        for (size_t i = 1; i < _fds.size(); ++i) {
            if (_fds[i].revents == 0) continue;
            __CFRunLoopSource* source = _polled[i - 1];
            {
                std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
                if (!stillServedLocked(source)) continue;
            }
            handled = source->hooks->ready(source->context.info, _fds[i].revents) || handled;
        }
        return handled;
    }

    bool waitInSourceEpollSet(double sleep) {
        __CFRunLoopSource* source = _polled[0];
        epoll_event events[_CFRunLoopEpollEventsPerPass];
        int count = waitInEpollSet(_fds[1].fd, events, _CFRunLoopEpollEventsPerPass, timeoutFor(sleep));
        _rl->waiting.store(false);
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == _CFRunLoopWakeEvent) {
                drainWakeUps();
            } else {
                events[kept++] = events[i];
            }
        }
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            _rl->waitingInEpollSet = nullptr;
            // Dropped during the wait: the wake-up descriptor comes out now.
            if (source->wakeLoop != _rl) epoll_ctl(_fds[1].fd, EPOLL_CTL_DEL, _rl->wakeFD, nullptr);
            if (kept == 0 || !stillServedLocked(source)) return false;
        }
        return source->hooks->epollReady(source->context.info, events, kept);
    }

    void fireDueTimers() {
        Releaser hold;
        std::vector<std::pair<CFAbsoluteTime, __CFRunLoopTimer*>> due;
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            for (__CFRunLoopTimer* timer : _mode->timers) {
                if (!timerIsDue(timer, now)) continue;
                due.emplace_back(timer->fireDate, timer);
                hold.items.push_back(CFRetain(timer));
            }
        }
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second->order < b.second->order;
        });
        for (const auto& entry : due)
            fire(entry.second, now);
    }

    void fire(__CFRunLoopTimer* timer, CFAbsoluteTime now) {
        CFAbsoluteTime firedDate;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            if (!timerIsDue(timer, now) || timer->runLoop != _rl ||
                !_CFRunLoopModeHasTimerLocked(_mode, timer)) {
                return;
            }
            timer->firing = true;
            firedDate = timer->fireDate;
        }
        timer->callout(timer, timer->context.info);
        bool oneShot = timer->interval <= 0;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            timer->firing = false;
            // A callout that moved the fire date later has rescheduled the timer itself.
            if (!oneShot && timer->fireDate <= firedDate) {
                CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
                double missed = std::floor((after - firedDate) / timer->interval);
                timer->fireDate = firedDate + timer->interval * (std::fmax(missed, 0.0) + 1);
            }
        }
        if (oneShot) CFRunLoopTimerInvalidate(timer);
    }

    bool performSignalledSources() {
        Releaser hold;
        std::vector<__CFRunLoopSource*> signalled;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            for (__CFRunLoopSource* source : _mode->sources) {
                if (!sourceIsSignalled(source)) continue;
                signalled.push_back(source);
                hold.items.push_back(CFRetain(source));
            }
        }
        std::stable_sort(
            signalled.begin(), signalled.end(),
            [](const __CFRunLoopSource* a, const __CFRunLoopSource* b) { return a->order < b->order; });
        bool performed = false;
        for (__CFRunLoopSource* source : signalled) {
            {
                std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
                if (!source->valid || !_CFRunLoopSourceIsInModeLocked(source, _rl, _mode)) continue;
            }
            // Another loop holding the same source may have taken the signal first.
            if (!source->signalled.exchange(false)) continue;
            source->context.perform(source->context.info);
            performed = true;
        }
        return performed;
    }

    __CFRunLoop* _rl;
    const _CFRunLoopMode* _mode;
    double _deadline;
    std::vector<pollfd> _fds;
    std::vector<__CFRunLoopSource*> _polled;
    Releaser _held; // the polled sources, during the wait and their callouts
};

} // namespace

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    __CFRunLoop* rl = _CFRunLoopCurrent();
    if (rl == nullptr || mode == nullptr) return kCFRunLoopRunFinished;
    if (rl->stopped.exchange(false)) return kCFRunLoopRunStopped;
    const _CFRunLoopMode* m;
    {
        std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
        m = _CFRunLoopFindModeLocked(rl, mode);
        if (m == nullptr || (m->sources.empty() && m->timers.empty())) return kCFRunLoopRunFinished;
        rl->runningModes.push_back(m);
    }
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    seconds = std::fmin(seconds, 1.0e12);
    CFRunLoopRunResult result = Run(rl, m, monotonicNow() + seconds).loop(returnAfterSourceHandled);
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    rl->runningModes.pop_back();
    return result;
}

void CFRunLoopRun(void) {
    CFRunLoopRunResult result;
    do {
        result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
    } while (result != kCFRunLoopRunStopped && result != kCFRunLoopRunFinished);
}
