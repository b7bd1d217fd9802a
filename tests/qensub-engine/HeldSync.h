// A sync function for the queue's syncer that waits until the test lets each call return, with the
// verdict the test gives, and notes which file each call was to sync.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace engine_test {

class HeldSync {
public:
    bool sync(int descriptor) {
        std::unique_lock<std::mutex> lock(_mutex);
        struct stat file {};
        _files.push_back(fstat(descriptor, &file) == 0 ? file.st_ino : 0);
        ++_entered;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _released >= _entered; });
        return _verdict;
    }
    // Waits until the calls so far number count.
    void waitUntilEntered(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _entered >= count; });
    }
    // Lets the oldest waiting call return verdict.
    void release(bool verdict) {
        std::lock_guard<std::mutex> lock(_mutex);
        _verdict = verdict;
        ++_released;
        _changed.notify_all();
    }
    // The file (inode) of each call's descriptor.
    std::vector<ino_t> files() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _files;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _entered = 0;
    int _released = 0;
    bool _verdict = true;
    std::vector<ino_t> _files;
};

} // namespace engine_test
