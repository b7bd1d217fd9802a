// SubmissionQueue: the engine's durable queue of submissions, one SQLite database in WAL mode with
// synchronous=FULL, so that whatever a call has stored survives a kill or a power loss the moment the
// call returns.
//
// Each row is one submission in its serialized binary form with the delivery state the engine needs:
// when it was received, when it is due next, how many attempts it had (recorded before each attempt
// starts), how many of them the server rejected, and whether an attempt is in flight. Counters (by
// name: "delivered", "dropped.<reason>", "refused.<what>") and the last error per control ID are kept
// beside the rows for `qensub status`.
//
// Multi-statement operations are atomic (savepoints), alone or inside a batch.
// Threads: one object is used by one thread; several processes may open the same file (readers such
// as `qensub status` do not disturb the engine). Errors: operations return false (or an empty result)
// and leave the reason in lastError(); nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace qensub_engine {

struct QueuedSubmission {
    std::int64_t id = 0;
    std::string uuid;
    std::string controlId;
    std::vector<std::uint8_t> body; // the serialized binary form
    double received = 0;            // absolute times (seconds since the CF reference date)
    double due = 0;
    int attempts = 0;
    int rejects = 0;
};

struct QueueStatus {
    std::int64_t waiting = 0;
    std::int64_t inFlight = 0;
    std::map<std::string, std::int64_t> counters;  // "delivered", "dropped.consent", ...
    std::map<std::string, std::string> lastErrors; // control ID -> text of its last failed attempt
};

class SubmissionQueue {
public:
    enum class Stored { Yes, Duplicate, Failed };

    // Opens (and creates) the queue at path; NULL with error set when it cannot be opened.
    static std::unique_ptr<SubmissionQueue> open(const std::string& path, std::string& error);
    // Opens an existing queue for status() only, without changing the file.
    static std::unique_ptr<SubmissionQueue> openForReading(const std::string& path, std::string& error);
    ~SubmissionQueue();
    SubmissionQueue(const SubmissionQueue&) = delete;
    SubmissionQueue& operator=(const SubmissionQueue&) = delete;

    // Stores one submission, committed before it returns; a "uuid" already queued is not stored again.
    // Failed, too, when storing it would leave too little room to deliver what is queued.
    // retryMinimum is the least time between two attempts, which expedite keeps.
    Stored enqueue(const std::string& uuid, const std::string& controlId, const std::uint8_t* body,
                   std::size_t size, double received, double due, double retryMinimum);
    // Drops the oldest rows (counted as "dropped.queue full") until at most maxCount rows and
    // maxBytes bytes of bodies remain. Rows with an attempt in flight are kept.
    bool enforceLimits(std::int64_t maxCount, std::int64_t maxBytes);

    // Rows due by now without an attempt in flight, urgent ones first, then by due time; at most max.
    std::vector<QueuedSubmission> takeDue(double now, std::size_t max);
    // The earliest due time of a row without an attempt in flight.
    std::optional<double> nextDue();
    // Marks the row of uuid urgent and due now, or once the least time since its last attempt has
    // passed; false when no such row is queued.
    bool expedite(const std::string& uuid, double now);

    // Records an attempt before it starts: attempts + 1, in flight.
    bool recordAttempt(std::int64_t id, double now);
    // The attempt ended without delivery: no longer in flight, due again at due; rejected attempts
    // are counted in rejects. A non-empty error is kept as the control ID's last error.
    bool reschedule(std::int64_t id, double due, bool rejected, const std::string& controlId,
                    const std::string& error);
    // Removes the row and counts it under counter ("delivered", "dropped.<reason>").
    bool remove(std::int64_t id, const std::string& counter);
    // Removes every row, counting each under counter.
    bool removeAll(const std::string& counter);
    // Attempts left in flight by a process that ended: due again now.
    bool resetInFlight(double now);

    // Several changes committed together (one sync for all): the operations between the two calls
    // take effect at commitBatch, or not at all.
    bool beginBatch();
    bool commitBatch();

    bool bump(const std::string& counter);
    QueueStatus status();
    const std::string& lastError() const { return _error; }

private:
    explicit SubmissionQueue(sqlite3* db);
    bool exec(const char* sql);
    bool fail(const char* what);
    // Bytes the queue may still take: free in its folder plus free pages inside the database, less
    // what the write-ahead log holds (to be copied into the database).
    std::uint64_t room();
    // After the disk filled up: checkpoints the write-ahead log and truncates it.
    void reclaimLog();

    sqlite3* _db;
    std::string _error;
};

} // namespace qensub_engine
