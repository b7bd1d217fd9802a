// Lets every thread of a multi-threaded benchmark wait for the others, so that blocks of two kinds
// of work alternate in step across all threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ThreadBarrier {
public:
    void wait(int parties) {
        std::unique_lock<std::mutex> lock(_mutex);
        const uint64_t generation = _generation;
        if (++_arrived == parties) {
            _arrived = 0;
            ++_generation;
            _changed.notify_all();
            return;
        }
        _changed.wait(lock, [&] { return _generation != generation; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _arrived = 0;
    uint64_t _generation = 0;
};
