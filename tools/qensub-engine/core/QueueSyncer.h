// QueueSyncer: syncs the queue's write-ahead log on a thread of its own, so that the thread that
// commits goes on with its next batch while the disk catches up.
//
// A batch committed without waiting for the disk (SubmissionQueue::beginBatch(false)) is in the log
// but maybe not yet on the disk. request() after such a commit asks for a sync; the thread syncs the
// log file (fdatasync of a descriptor of the file flushes what any connection wrote to it) and then
// reports that every commit made before that sync began is on disk. Requests that come while a sync
// runs share the next one. A failed sync reports its commits as not synced; they stay committed.
//
// Threads: request(), drain() and stop() are called by the thread that commits, take() by any; the
// notification runs on the syncer's thread after each sync (it may call take()). The destructor
// stops the syncer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qensub_engine {

// Syncs the open file descriptor to disk; false when it could not.
using SyncFunction = std::function<bool(int descriptor)>;
// fdatasync(2), again after an interruption.
bool syncToDisk(int descriptor);

// What one sync covered: every request numbered up to through.
struct SyncOutcome {
    std::uint64_t through = 0;
    bool synced = false;
};

class QueueSyncer {
public:
    // logPath: the write-ahead log. synced: called on the thread after each sync returns.
    QueueSyncer(std::string logPath, std::function<void()> synced, SyncFunction sync = syncToDisk);
    ~QueueSyncer();
    QueueSyncer(const QueueSyncer&) = delete;
    QueueSyncer& operator=(const QueueSyncer&) = delete;

    // Asks for a sync of everything committed so far; its number, which an outcome's through covers.
    std::uint64_t request();
    // The outcomes of the syncs that returned since the last call, oldest first.
    std::vector<SyncOutcome> take();
    // Waits until every request so far has its outcome, then closes the log's descriptor, so that
    // the next sync opens the file at the path again (the queue file is being replaced).
    void drain();
    // Finishes the syncs requested so far and joins the thread; later requests are not synced.
    void stop();

private:
    void run();

    const std::string _logPath;
    const std::function<void()> _synced;
    const SyncFunction _sync;
    std::mutex _state;
    std::condition_variable _wake;     // the thread: a request or the end
    std::condition_variable _answered; // drain: an outcome
    std::uint64_t _requested = 0;
    std::uint64_t _answeredThrough = 0;
    std::vector<SyncOutcome> _outcomes;
    bool _stopping = false;
    int _descriptor = -1; // the log's, opened by the thread; closed by drain under _state
    std::thread _thread;
};

} // namespace qensub_engine
