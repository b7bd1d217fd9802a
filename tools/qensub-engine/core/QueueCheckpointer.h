// QueueCheckpointer: copies the queue's write-ahead log into the database file on a thread of its
// own, so that the thread that commits never waits for a checkpoint's writes and syncs.
//
// The queue's connection asks for a checkpoint once its log holds kCheckpointPages pages (in place of
// SQLite's own automatic checkpoint, which runs inside the commit), and makes one itself past
// kLongestLogPages. The thread, started at the first
// request, opens a connection of its own to the file for each checkpoint (a passive one: it waits for
// no writer and blocks none) and closes it again, so that it always works on the file at the path.
// hold() keeps it from starting one while the file is replaced or closed.
//
// Threads: request() and hold() may be called from any thread; the destructor stops and joins the
// thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qensub_engine {

constexpr int kCheckpointPages = 1000;
// A log this long is copied in by the committing connection itself: the thread copies what the log
// held as it began, and under writes that never pause it does not catch up, so the log would not be
// used again from its start.
constexpr int kLongestLogPages = 4 * kCheckpointPages;

class QueueCheckpointer {
public:
    explicit QueueCheckpointer(std::string path) : _path(std::move(path)) {}
    ~QueueCheckpointer();
    QueueCheckpointer(const QueueCheckpointer&) = delete;
    QueueCheckpointer& operator=(const QueueCheckpointer&) = delete;

    // A checkpoint soon (several requests before it starts make one).
    void request();
    // No checkpoint runs while the lock is held.
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(_file); }

private:
    void run();

    const std::string _path;
    std::mutex _file; // held for each checkpoint, and by hold()
    std::mutex _state;
    std::condition_variable _wake;
    bool _wanted = false;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace qensub_engine
