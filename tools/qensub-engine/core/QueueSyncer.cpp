// Syncs of the queue's write-ahead log on a thread of their own.
#include "QueueSyncer.h"

#include "SignalFreeThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qensub_engine {

bool syncToDisk(int descriptor) {
    int result;
    do {
        result = fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

QueueSyncer::QueueSyncer(std::string logPath, std::function<void()> synced, SyncFunction sync)
    : _logPath(std::move(logPath)), _synced(std::move(synced)), _sync(std::move(sync)) {
    _thread = signalFreeThread(&QueueSyncer::run, this);
}

QueueSyncer::~QueueSyncer() {
    stop();
    if (_descriptor >= 0) close(_descriptor);
}

void QueueSyncer::stop() {
    {
        std::lock_guard<std::mutex> lock(_state);
        _stopping = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) _thread.join();
}

std::uint64_t QueueSyncer::request() {
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(_state);
        if (_stopping) return 0; // never synced: covered by no outcome
        number = ++_requested;
    }
    _wake.notify_one();
    return number;
}

std::vector<SyncOutcome> QueueSyncer::take() {
    std::lock_guard<std::mutex> lock(_state);
    std::vector<SyncOutcome> outcomes;
    outcomes.swap(_outcomes);
    return outcomes;
}

void QueueSyncer::drain() {
    std::unique_lock<std::mutex> lock(_state);
    _answered.wait(lock, [this] { return _answeredThrough >= _requested; });
    if (_descriptor >= 0) close(_descriptor);
    _descriptor = -1;
}

void QueueSyncer::run() {
    std::unique_lock<std::mutex> lock(_state);
    for (;;) {
        _wake.wait(lock, [this] { return _requested > _answeredThrough || _stopping; });
        // Requests made before stopping are still synced: their commits wait for it.
        if (_requested == _answeredThrough) return;
        const std::uint64_t through = _requested;
        if (_descriptor < 0) _descriptor = open(_logPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const int descriptor = _descriptor;
        // drain() closes the descriptor only once every request is answered, so not during this sync.
        lock.unlock();
        const bool synced = descriptor >= 0 && _sync(descriptor);
        lock.lock();
        _answeredThrough = through;
        _outcomes.push_back({through, synced});
        _answered.notify_all();
        if (_synced) {
            lock.unlock();
            _synced();
            lock.lock();
        }
    }
}

} // namespace qensub_engine
