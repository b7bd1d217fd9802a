// SubmissionQueue: the engine's durable queue of submissions, one SQLite database in WAL mode with
// synchronous=FULL, so that whatever a call has stored survives a kill or a power loss once it is
// committed (at the call's return, or at commitBatch); a batch begun unsynced survives a kill, and a
// power loss only once a later synced commit has returned.
//
// The lifecycle of a queued submission:
//
//   enqueue ──> waiting ──startAttempt──> in flight ──retryAt──> waiting
//                  │                          │
//                  └──drop(reason)──> gone <──┴──delivered / drop(reason)
//
// A row is in flight from the moment its attempt is recorded (before the send starts) until its
// outcome is recorded; attempts left in flight by an engine that ended are waiting again at the next
// start (resetInFlight). Every way out is counted under one name: "delivered", "dropped.<reason>";
// messages turned away before anything is queued are counted as "refused.<what>". The last error per
// control ID is kept for `qensub status` until a submission of it is delivered; each submission's
// attempts and fate are kept a week (SubmissionHistory). Delivered "uuid"s are remembered for a week (at most
// kRememberedDeliveries of them), so that a submission handed over again is not delivered twice.
//
// Every statement on the paths taken per message and per send seeks an index; the queue's totals are
// kept in a row of their own (QueueSchema.h), so no call's cost grows with the queue's length.
//
// A file that SQLite reports damaged (at open, or when a statement meets a damaged page) is moved
// aside next to itself with the time in its name; the rows SQLite can still read are carried into a
// fresh queue (repairIfDamaged).
//
// Threads: one object is used by one thread (a queue opened for writing copies its write-ahead log
// into the file on a thread of its own, QueueCheckpointer, and may sync it on another, QueueSyncer); several
// processes may open the same file (readers such as `qensub status` do not disturb the engine). Errors:
// operations return false (or an empty result) and leave the reason in lastError(); nothing throws.
#pragma once

#include "QueueCheckpointer.h"
#include "QueueStatements.h"
#include "QueueSyncer.h"
#include "SubmissionHistory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace qensub_engine {

// Why a submission left the queue, or was never queued, without being delivered.
enum class Drop { TooLarge, Undecodable, Consent, Probability, Expired, Rejected, QueueFull, Duplicate };
// Messages turned away before they could be looked at.
enum class Refusal { Sender, MalformedUUID, UnknownUUID };

// The counter names the queue file and `qensub status` use: "dropped.too large", "refused.sender".
const char* counterName(Drop reason);
const char* counterName(Refusal refusal);
// The reason alone, for log lines: "too large".
const char* reasonText(Drop reason);

constexpr const char kDeliveredCounter[] = "delivered";
constexpr double kRememberDeliveriesSeconds = 7 * 86400.0;
constexpr std::int64_t kRememberedDeliveries = 200000;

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

// A submission as it is handed to the queue; body and size describe bytes the caller keeps.
struct IncomingSubmission {
    std::string uuid;
    std::string controlId;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
    double received = 0;
    double due = 0;
    double retryMinimum = 0; // the least time between two attempts, which expedite keeps
};

// A delivery whose daily count is still to go into the data store.
struct UncountedDelivery {
    std::int64_t seq = 0; // rising with each delivery of this queue file
    std::string controlId;
};

struct QueueStatus {
    std::int64_t waiting = 0;
    std::int64_t inFlight = 0;
    std::map<std::string, std::int64_t> counters;  // "delivered", "dropped.consent", ...
    std::map<std::string, std::string> lastErrors; // control ID -> text of its last failed attempt
    DropCauses dropCauses;                         // the drops the history keeps, by reason and cause
};

class SubmissionQueue {
public:
    enum class Stored {
        Yes,
        Duplicate, // queued already, or delivered within the week: counted, not queued again
        Failed
    };

    // Opens (and creates) the queue at path; a damaged file is repaired first and *repaired (when
    // given) says what was done. NULL with error set when it cannot be opened.
    static std::unique_ptr<SubmissionQueue> open(const std::string& path, std::string& error,
                                                 std::string* repaired = nullptr);
    // Opens an existing queue for status() and check() only, without changing the file.
    static std::unique_ptr<SubmissionQueue> openForReading(const std::string& path, std::string& error);
    ~SubmissionQueue();
    SubmissionQueue(const SubmissionQueue&) = delete;
    SubmissionQueue& operator=(const SubmissionQueue&) = delete;

    // Stores one submission. Failed, too, when storing it would leave too little room to deliver
    // what is queued (the room is measured once per batch, at its first submission).
    Stored enqueue(const IncomingSubmission& submission, double now);
    // Drops the oldest waiting rows (counted as "dropped.queue full") until at most maxCount rows and
    // maxBytes bytes of bodies are queued. Rows with an attempt in flight are kept.
    bool enforceLimits(std::int64_t maxCount, std::int64_t maxBytes);

    // Rows due by now without an attempt in flight, urgent ones first, then by due time; at most max.
    std::vector<QueuedSubmission> takeDue(double now, std::size_t max);
    // The earliest due time of a row without an attempt in flight.
    std::optional<double> nextDue();
    // Marks the row of uuid urgent and due now, or once the least time since its last attempt has
    // passed; false when no such row is queued.
    bool expedite(const std::string& uuid, double now);

    // waiting -> in flight, before the send starts: attempts + 1.
    bool startAttempt(std::int64_t id, double now) { return startAttempts({id}, now); }
    // The same for several rows in a few statements.
    bool startAttempts(const std::vector<std::int64_t>& ids, double now);
    // in flight -> waiting, due again at due; a rejected attempt counts in rejects. A non-empty error
    // is kept as the control ID's last error.
    bool retryAt(std::int64_t id, double due, bool rejected, const std::string& error);
    // -> gone, counted "delivered"; its "uuid" is remembered, and its daily count noted for the data
    // store (uncountedAfter), in the same transaction.
    bool delivered(std::int64_t id, double now) { return delivered(std::vector<std::int64_t>{id}, now); }
    // The same for several rows in a few statements, all or none.
    bool delivered(const std::vector<std::int64_t>& ids, double now);
    // Deliveries after seq whose daily count is noted, oldest first; at most max.
    std::vector<UncountedDelivery> uncountedAfter(std::int64_t seq, std::size_t max);
    // Deliveries of the control ID after seq whose daily count is noted.
    std::int64_t uncountedFor(const std::string& controlId, std::int64_t seq);
    // The notes up to seq are no longer needed (the data store has their counts).
    bool forgetCounted(std::int64_t seq);
    // A random text made with the queue file (a fresh file after a repair has a new one).
    std::string identity();
    // The outcomes of the attempts in flight of the rows given, kept in their history (before retryAt,
    // drop or delivered settles the rows), in a few statements (rows whose attempts met the same
    // outcome share them); all or none.
    bool recordAttempts(const std::vector<std::pair<std::int64_t, AttemptNote>>& attempts, double now);
    // -> gone, counted under the reason; a non-empty error is kept as the control ID's last error.
    bool drop(std::int64_t id, Drop reason, const std::string& error = std::string());
    // Every row -> gone, each counted under the reason.
    bool dropAll(Drop reason);
    // A submission that was never queued, or a refused message.
    bool count(Drop reason);
    // The same for a submission whose "uuid" is known: its fate is kept in its history.
    bool count(Drop reason, const std::string& uuid, double now);
    bool count(Refusal refusal);
    // Attempts left in flight by a process that ended: waiting again, due now at the latest.
    bool resetInFlight(double now);

    // Several changes committed together (one sync for all): the operations between the two calls
    // take effect at commitBatch, or not at all. synced false: the commit does not wait for the disk;
    // what it stored survives a kill of the process, and a power loss can undo it only back to the
    // last synced commit (a synced commit makes every earlier one durable too). commitBatch fails, too, when
    // a statement of the batch made SQLite roll it back (a full disk), or when a delivered, retryAt or drop
    // of the batch failed (then none of the batch is kept, rather than a part of that operation).
    bool beginBatch(bool synced = true);
    bool commitBatch();
    void rollbackBatch();
    bool inBatch() const;

    // Syncs on a thread of their own (QueueSyncer), for callers that confirm an unsynced batch only
    // once it is on disk: after its commitBatch, requestSync() numbers a sync that covers it (and every
    // earlier commit); synced runs on the syncer's thread after each sync returns, and
    // takeSyncOutcomes() then says which numbers are on disk. A repair waits for the syncs requested
    // before it. Without syncInBackground, requestSync() gives 0 and nothing is synced.
    // takeSyncOutcomes() may be called from any thread (synced calls it on the syncer's).
    void syncInBackground(std::function<void()> synced, SyncFunction sync = syncToDisk);
    std::uint64_t requestSync();
    std::vector<SyncOutcome> takeSyncOutcomes();
    // Finishes the syncs requested so far (synced runs for them) and stops the syncer's thread.
    void stopBackgroundSyncs() {
        if (_syncer) _syncer->stop();
    }

    // Whether a statement met a damaged file since the queue was opened or repaired.
    bool damaged() const { return _damaged; }
    // Moves a damaged file aside (with the time in its name) and carries what SQLite can still read
    // into a fresh queue at the same path; note says what was done. check: ask SQLite to check the
    // file first. False when nothing was damaged or the fresh queue cannot be made (error set).
    bool repairIfDamaged(bool check, std::string& note);
    // SQLite's quick check of the file; false with the problem when it is damaged.
    bool check(std::string& problem);

    QueueStatus status();
    // Where the submission of uuid is: queued, or what became of it (SubmissionHistory).
    SubmissionStatus submissionStatus(const std::string& uuid);
    const std::string& lastError() const { return _error; }
    // The SQL of every statement the queue has prepared so far (to check how SQLite runs them).
    std::vector<std::string> preparedStatements() const;

private:
    SubmissionQueue(sqlite3* db, std::string path);
    bool prepare(std::string& error);
    // After a commit: asks for a checkpoint once the log holds enough pages.
    static int logGrew(void* checkpointer, sqlite3* db, const char* name, int pages);
    bool exec(const char* sql);
    bool fail(const char* what);
    // The mark a failed operation sets in an open batch; NULL outside a batch.
    bool* batchMark();
    bool bump(const std::string& counter, std::int64_t by = 1);
    // Rows added to or removed from the queue, their bytes, and remembered deliveries, on the totals.
    bool changeTotals(std::int64_t rows, std::int64_t bytes, std::int64_t remembered);
    bool noteError(std::int64_t id, const std::string& error);
    // Counts added remembered deliveries and prunes the oldest now and then.
    bool pruneRemembered(std::int64_t added, double now);
    SubmissionHistory history() { return SubmissionHistory(*_statements, _historySincePrune); }
    // Bytes the queue may still take: free in its folder plus (with freePages) free pages inside the
    // database, less what the write-ahead log holds (to be copied into the database). Without the free
    // pages it is a lower bound that costs two system calls and no statement.
    std::uint64_t room(bool freePages = true);
    // After an unsynced batch: commits wait for the disk again.
    void syncAgain();
    // After the disk filled up: checkpoints the write-ahead log and truncates it.
    void reclaimLog();
    // Closes the connection and its statements.
    void close();

    sqlite3* _db;
    std::string _path;
    std::unique_ptr<StatementCache> _statements;
    std::unique_ptr<QueueCheckpointer> _checkpointer; // of a queue opened for writing
    std::unique_ptr<QueueSyncer> _syncer;             // with syncInBackground
    std::string _error;
    bool _damaged = false;
    std::optional<std::uint64_t> _batchRoom; // room left in this batch, measured at its first enqueue
    bool _batchRoomDue = false;              // a batch is open and its room not yet measured
    bool _batchUnsynced = false;             // the open batch's commit does not wait for the disk
    bool _batchFailed = false;               // an operation of the open batch failed
    std::int64_t _deliveredSincePrune = 0;
    int _historySincePrune = 0;
};

} // namespace qensub_engine
