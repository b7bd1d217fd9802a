// Checkpoints of the queue's write-ahead log on a thread of their own.
#include "QueueCheckpointer.h"

#include "QueueStatements.h"
#include "SignalFreeThread.h"

#include <sqlite3.h>

namespace qensub_engine {

QueueCheckpointer::~QueueCheckpointer() {
    {
        std::lock_guard<std::mutex> lock(_state);
        _stopping = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) _thread.join();
}

void QueueCheckpointer::request() {
    {
        std::lock_guard<std::mutex> lock(_state);
        if (_stopping) return;
        _wanted = true;
        if (!_thread.joinable()) _thread = signalFreeThread(&QueueCheckpointer::run, this);
    }
    _wake.notify_one();
}

void QueueCheckpointer::run() {
    std::unique_lock<std::mutex> state(_state);
    for (;;) {
        _wake.wait(state, [this] { return _wanted || _stopping; });
        if (_stopping) return;
        _wanted = false;
        state.unlock();
        {
            std::lock_guard<std::mutex> file(_file);
            std::string error;
            // Never creates the file: a queue being replaced is left alone.
            if (sqlite3* db = openQueueConnection(_path, SQLITE_OPEN_READWRITE, error)) {
                // The connection learns that the file is in WAL mode as it first reads it.
                if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK)
                    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                sqlite3_close(db);
            }
        }
        state.lock();
    }
}

} // namespace qensub_engine
