// A mutex whose lock can give up at a deadline. It replaces std::timed_mutex, whose steady-clock wait
// (pthread_mutex_clocklock) GCC's ThreadSanitizer does not intercept: that lock is invisible to it, so
// it reports the unlock as bad and every section the mutex guards as a race.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class _CFDeadlineMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(_mutex);
        _released.wait(guard, [this] { return !_held; });
        _held = true;
    }

    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(_mutex);
        if (!_released.wait_until(guard, deadline, [this] { return !_held; })) return false;
        _held = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _held = false;
        }
        _released.notify_one();
    }

private:
    std::mutex _mutex;
    std::condition_variable _released;
    bool _held = false;
};
