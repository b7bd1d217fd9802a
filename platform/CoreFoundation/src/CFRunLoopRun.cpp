// Running a run loop in a mode. Each pass waits in ppoll(2) on the mode's descriptor sources and the
// loop's wake-up descriptor (not at all when a timer is due or a source is signalled), handles the ready
// descriptors, fires the due timers in fire-date order and performs the signalled sources in source order.
// Everything a pass calls out to is retained for the call and looked up again just before it, so that
// earlier callouts of the pass may remove, invalidate or release it.
#include "CFRunLoopInternal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Releaser {
    std::vector<CFTypeRef> items;
    ~Releaser() {
        for (CFTypeRef cf : items)
            CFRelease(cf);
    }
};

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
        Releaser hold;
        _polled.clear();
        _fds.assign(1, pollfd{_rl->wakeFD, POLLIN, 0});
        double sleep;
        {
            std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
            for (__CFRunLoopSource* source : _mode->sources) {
                if (source->hooks == nullptr || !source->valid) continue;
                short events = 0;
                int fd = source->hooks->events(source->context.info, &events);
                if (events == 0) continue;
                _fds.push_back(pollfd{fd, events, 0});
                _polled.push_back(source);
                hold.items.push_back(CFRetain(source));
            }
            sleep = sleepTimeLocked();
            // Set under the lock, so that an edit made after the snapshot above wakes the loop.
            if (sleep > 0) _rl->waiting.store(true);
        }
        // Long waits are cut into slices of at most a day; the run then simply goes round again.
        sleep = std::fmin(sleep, 86400.0);
        timespec timeout;
        timeout.tv_sec = static_cast<time_t>(sleep);
        timeout.tv_nsec = static_cast<long>((sleep - std::floor(sleep)) * 1e9);
        int ready = ppoll(_fds.data(), _fds.size(), &timeout, nullptr);
        _rl->waiting.store(false);
        if (ready <= 0) return false;
        if (_fds[0].revents != 0) {
            uint64_t count;
            while (read(_rl->wakeFD, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        bool handled = false;
        for (size_t i = 1; i < _fds.size(); ++i) {
            if (_fds[i].revents == 0) continue;
            __CFRunLoopSource* source = _polled[i - 1];
            {
                std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
                if (!source->valid || !_CFRunLoopSourceIsInModeLocked(source, _rl, _mode)) continue;
            }
            handled = source->hooks->ready(source->context.info, _fds[i].revents) || handled;
        }
        return handled;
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
