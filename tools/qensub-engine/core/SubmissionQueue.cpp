// The engine's durable queue on SQLite.
#include "SubmissionQueue.h"

#include "QueueSchema.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qensub_engine {
namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
// Room a new submission must leave for delivering what is queued: each attempt and each removal
// writes pages of its own, and a queue that cannot record them can never drain.
constexpr std::uint64_t kDeliveryReserve = 512 * 1024;
// Below this much room a batch empties the write-ahead log before it begins.
constexpr std::uint64_t kReclaimBelow = 64u << 20;
// Remembered deliveries pruned per new one: the table stays bounded at a fixed cost per delivery.
constexpr std::int64_t kPrunedPerDelivery = 4;
constexpr int kPruneEvery = 16;

struct Names {
    const char* counter;
    const char* reason;
};

// The names stored in queue files since the first version: keep them.
Names namesOf(Drop reason) {
    switch (reason) {
    case Drop::TooLarge:
        return {"dropped.too large", "too large"};
    case Drop::Undecodable:
        return {"dropped.undecodable", "undecodable"};
    case Drop::Consent:
        return {"dropped.consent", "consent"};
    case Drop::Probability:
        return {"dropped.probability", "probability"};
    case Drop::Expired:
        return {"dropped.expired", "expired"};
    case Drop::Rejected:
        return {"dropped.rejected", "rejected"};
    case Drop::QueueFull:
        return {"dropped.queue full", "queue full"};
    case Drop::Duplicate:
        return {"dropped.duplicate", "duplicate"};
    }
    return {"dropped.other", "other"};
}

bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// WAL mode is switched on by the first opener; a second process doing the same at that moment gets
// SQLITE_BUSY at once (the busy handler does not cover it), so the switch is retried.
int enableWriteAheadLog(sqlite3* db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    for (;;) {
        sqlite3_stmt* mode = nullptr;
        int result = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
        if (result == SQLITE_OK) result = sqlite3_step(mode);
        const bool wal = result == SQLITE_ROW &&
                         std::string(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))) == "wal";
        sqlite3_finalize(mode);
        if (result == SQLITE_ROW) return wal ? SQLITE_OK : SQLITE_ERROR;
        if (result != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

sqlite3* openQueueConnection(const std::string& path, int flags, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

const char* counterName(Drop reason) {
    return namesOf(reason).counter;
}

const char* reasonText(Drop reason) {
    return namesOf(reason).reason;
}

const char* counterName(Refusal refusal) {
    switch (refusal) {
    case Refusal::Sender:
        return "refused.sender";
    case Refusal::MalformedUUID:
        return "refused.malformed uuid";
    case Refusal::UnknownUUID:
        return "refused.unknown uuid";
    }
    return "refused.other";
}

std::unique_ptr<SubmissionQueue> SubmissionQueue::open(const std::string& path, std::string& error,
                                                       std::string* repaired) {
    sqlite3* db = openQueueConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db) return nullptr;
    std::unique_ptr<SubmissionQueue> queue(new SubmissionQueue(db, path));
    std::string note;
    const bool prepared = queue->prepare(error);
    if (!prepared && !queue->damaged()) return nullptr;
    // Not even a database any more (prepared false) leaves nothing to check or carry over.
    if (!queue->repairIfDamaged(prepared, note) && queue->damaged()) {
        error = queue->lastError();
        return nullptr;
    }
    if (repaired) *repaired = note;
    return queue;
}

std::unique_ptr<SubmissionQueue> SubmissionQueue::openForReading(const std::string& path,
                                                                 std::string& error) {
    sqlite3* db = openQueueConnection(path, SQLITE_OPEN_READONLY, error);
    if (!db) return nullptr;
    return std::unique_ptr<SubmissionQueue>(new SubmissionQueue(db, path));
}

SubmissionQueue::SubmissionQueue(sqlite3* db, std::string path)
    : _db(db), _path(std::move(path)), _statements(new StatementCache(db)) {}

SubmissionQueue::~SubmissionQueue() {
    _syncer.reset();
    _checkpointer.reset();
    close();
}

void SubmissionQueue::close() {
    if (_statements) _statements->clear();
    sqlite3_close(_db);
    _db = nullptr;
}

bool SubmissionQueue::prepare(std::string& error) {
    const int wal = enableWriteAheadLog(_db);
    // Statements with triggers and subqueries keep their work tables in memory, not in temporary files.
    if (wal != SQLITE_OK || !exec("PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY") ||
        !exec(kQueueSchema)) {
        _damaged = _damaged || isDamage(wal);
        _error = sqlite3_errmsg(_db);
        error = "cannot prepare " + _path + ": " + _error;
        return false;
    }
    // Checkpoints run on the checkpointer's thread instead of inside the commit that fills the log.
    if (!_checkpointer) _checkpointer.reset(new QueueCheckpointer(_path));
    sqlite3_wal_hook(_db, logGrew, _checkpointer.get());
    return true;
}

int SubmissionQueue::logGrew(void* checkpointer, sqlite3* db, const char* name, int pages) {
    auto* thread = static_cast<QueueCheckpointer*>(checkpointer);
    if (pages >= kLongestLogPages) {
        // After the thread's checkpoint, if one runs: this one then copies the whole log, and the
        // next commit writes the log from its start again.
        const std::unique_lock<std::mutex> held = thread->hold();
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
        thread->request();
    }
    return SQLITE_OK;
}

bool SubmissionQueue::exec(const char* sql) {
    return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(sql);
}

bool SubmissionQueue::fail(const char* what) {
    const int code = sqlite3_extended_errcode(_db);
    _error = std::string(what) + ": " + sqlite3_errmsg(_db);
    if (isDamage(code)) _damaged = true;
    if ((code & 0xFF) == SQLITE_FULL && sqlite3_get_autocommit(_db)) reclaimLog();
    return false;
}

std::uint64_t SubmissionQueue::room(bool freePages) {
    struct statvfs space {};
    const std::string folder = _path.substr(0, _path.rfind('/') + 1);
    if (folder.empty() || statvfs(folder.c_str(), &space) != 0)
        return UINT64_MAX; // no figure: SQLite says when the disk is full
    std::int64_t room = static_cast<std::int64_t>(space.f_bavail * space.f_frsize);
    if (freePages) {
        // SQLite prepares a pragma again at each use: this costs a statement's preparation.
        Statement pages(*_statements,
                        "SELECT freelist_count * page_size FROM pragma_freelist_count, pragma_page_size");
        if (pages.step() == SQLITE_ROW) room += pages.integer(0);
    }
    // What the log holds is to be copied into the database file: its room is spoken for.
    struct stat log {};
    if (stat((_path + "-wal").c_str(), &log) == 0) room -= log.st_size;
    return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

void SubmissionQueue::reclaimLog() {
    // Copies the write-ahead log into the database and empties it, so that its room counts again.
    sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

SubmissionQueue::Stored SubmissionQueue::enqueue(const IncomingSubmission& submission, double now) {
    Statement known(*_statements, "SELECT 1 FROM delivered WHERE uuid = ? AND at >= ?");
    const int seen = known.bind(1, submission.uuid).bind(2, now - kRememberDeliveriesSeconds).step();
    if (seen != SQLITE_ROW && seen != SQLITE_DONE) {
        fail("enqueue");
        return Stored::Failed;
    }
    if (seen == SQLITE_ROW) return count(Drop::Duplicate) ? Stored::Duplicate : Stored::Failed;

    // Written once to the log and once to the database file: twice its size, and the reserve.
    const std::uint64_t needed = 2 * static_cast<std::uint64_t>(submission.size) + kDeliveryReserve;
    if (_batchRoomDue) {
        _batchRoom = room();
        _batchRoomDue = false;
    }
    std::uint64_t available = _batchRoom ? *_batchRoom : room();
    if (available < needed && !_batchRoom) {
        // A log already copied into the database is room again once it is emptied.
        reclaimLog();
        available = room();
    }
    if (available < needed) {
        _error = "enqueue: the queue's folder has no room for " + std::to_string(submission.size) + " bytes";
        return Stored::Failed;
    }
    if (_batchRoom) _batchRoom = available - 2 * static_cast<std::uint64_t>(submission.size);

    // "OR IGNORE" (every value is bound, so only a queued "uuid" is ignored): a statement that cannot
    // fail half-way needs no statement journal, which would copy each page it changes.
    Statement insert(*_statements, "INSERT OR IGNORE INTO queue(uuid, controlid, body, size, received, due,"
                                   " retry_min) VALUES(?,?,?,?,?,?,?)");
    insert.bind(1, submission.uuid)
        .bind(2, submission.controlId)
        .bindBlob(3, submission.body, submission.size);
    insert.bind(4, static_cast<std::int64_t>(submission.size)).bind(5, submission.received);
    insert.bind(6, submission.due).bind(7, submission.retryMinimum);
    if (!insert.run()) {
        fail("enqueue");
        return Stored::Failed;
    }
    if (sqlite3_changes(_db) == 1) return Stored::Yes;
    return count(Drop::Duplicate) ? Stored::Duplicate : Stored::Failed;
}

bool SubmissionQueue::enforceLimits(std::int64_t maxCount, std::int64_t maxBytes) {
    Savepoint savepoint(*_statements);
    if (!savepoint.begun()) return fail("limits");
    Statement totals(*_statements, "SELECT rows, bytes FROM totals WHERE id = 1");
    if (totals.step() != SQLITE_ROW) return fail("limits");
    std::int64_t count = totals.integer(0);
    std::int64_t bytes = totals.integer(1);
    std::int64_t dropped = 0;
    std::int64_t droppedBytes = 0;
    std::int64_t after = 0;
    while (count > maxCount || bytes > maxBytes) {
        // In id order from the primary key (the unary + keeps SQLite off the index on inflight),
        // stepping over the rows in flight, at most one per parallel send.
        Statement oldest(*_statements,
                         "SELECT id, size FROM queue WHERE id > ? AND +inflight = 0 ORDER BY id LIMIT 1");
        if (oldest.bind(1, after).step() != SQLITE_ROW) break;
        after = oldest.integer(0);
        Statement remove(*_statements, "DELETE FROM queue WHERE id = ?");
        if (!history().recordDrop(oldest.integer(0), counterName(Drop::QueueFull), false) ||
            !remove.bind(1, oldest.integer(0)).run())
            return fail("limits");
        --count;
        bytes -= oldest.integer(1);
        ++dropped;
        droppedBytes += oldest.integer(1);
    }
    if (dropped > 0 &&
        (!changeTotals(-dropped, -droppedBytes, 0) || !bump(counterName(Drop::QueueFull), dropped)))
        return fail("limits");
    return savepoint.release() || fail("limits");
}

std::vector<QueuedSubmission> SubmissionQueue::takeDue(double now, std::size_t max) {
    std::vector<QueuedSubmission> due;
    // Urgent rows first, then the others; each part read in due order straight from the index.
    for (std::int64_t urgent : {1, 0}) {
        if (due.size() >= max) break;
        Statement select(*_statements,
                         "SELECT id, uuid, controlid, body, received, due, attempts, rejects FROM queue"
                         " WHERE inflight = 0 AND urgent = ? AND due <= ? ORDER BY due, id LIMIT ?");
        select.bind(1, urgent).bind(2, now).bind(3, static_cast<std::int64_t>(max - due.size()));
        while (select.step() == SQLITE_ROW) {
            QueuedSubmission row;
            row.id = select.integer(0);
            row.uuid = select.text(1);
            row.controlId = select.text(2);
            row.body = select.blob(3);
            row.received = select.real(4);
            row.due = select.real(5);
            row.attempts = static_cast<int>(select.integer(6));
            row.rejects = static_cast<int>(select.integer(7));
            due.push_back(std::move(row));
        }
    }
    return due;
}

std::optional<double> SubmissionQueue::nextDue() {
    std::optional<double> next;
    for (std::int64_t urgent : {1, 0}) {
        Statement first(*_statements,
                        "SELECT due FROM queue WHERE inflight = 0 AND urgent = ? ORDER BY due LIMIT 1");
        if (first.bind(1, urgent).step() == SQLITE_ROW && (!next || first.real(0) < *next))
            next = first.real(0);
    }
    return next;
}

bool SubmissionQueue::expedite(const std::string& uuid, double now) {
    Statement update(*_statements,
                     "UPDATE queue SET urgent = 1, due = max(?1, coalesce(last_attempt + retry_min, ?1))"
                     " WHERE uuid = ?2");
    if (!update.bind(1, now).bind(2, uuid).run()) return fail("expedite");
    return sqlite3_changes(_db) == 1;
}

bool SubmissionQueue::startAttempts(const std::vector<std::int64_t>& ids, double now) {
    // "OR IGNORE": no constraint can fail, and a statement that cannot fail half-way needs no
    // statement journal (a copy of each page it changes).
    static const std::string update =
        "UPDATE OR IGNORE queue SET attempts = attempts + 1, inflight = 1, urgent = 0, last_attempt = ?" +
        std::to_string(kIdsPerStatement + 1) + " WHERE id IN " + idList();
    BatchStep step(*_statements, batchMark());
    if (!step.begun()) return fail("record attempt");
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        Statement start(*_statements, update.c_str());
        if (!bindIds(start, ids, from).bind(kIdsPerStatement + 1, now).run()) return fail("record attempt");
    }
    return step.release() || fail("record attempt");
}

bool SubmissionQueue::noteError(std::int64_t id, const std::string& error) {
    if (error.empty()) return true;
    Statement note(*_statements, "INSERT INTO last_errors SELECT controlid, ?2 FROM queue WHERE id = ?1"
                                 " ON CONFLICT(controlid) DO UPDATE SET error = excluded.error");
    return note.bind(1, id).bind(2, error).run();
}

bool SubmissionQueue::retryAt(std::int64_t id, double due, bool rejected, const std::string& error) {
    BatchStep step(*_statements, batchMark());
    Statement update(*_statements,
                     "UPDATE queue SET inflight = 0, due = ?, rejects = rejects + ? WHERE id = ?");
    if (!step.begun() ||
        !update.bind(1, due).bind(2, static_cast<std::int64_t>(rejected ? 1 : 0)).bind(3, id).run() ||
        !noteError(id, error))
        return fail("retry");
    return step.release() || fail("retry");
}

bool SubmissionQueue::delivered(const std::vector<std::int64_t>& ids, double now) {
    const std::string at = "?" + std::to_string(kIdsPerStatement + 1);
    static const std::string remember =
        "INSERT OR IGNORE INTO delivered SELECT uuid, " + at + " FROM queue WHERE id IN " + idList();
    // A "uuid" delivered again after its week (and not yet forgotten) is remembered from now.
    static const std::string rememberAgain = "UPDATE delivered SET at = " + at +
                                             " WHERE uuid IN (SELECT uuid FROM queue WHERE id IN " +
                                             idList() + ")";
    // "OR IGNORE", as in startAttempts: no statement journal.
    static const std::string note =
        "INSERT OR IGNORE INTO uncounted(controlid) SELECT controlid FROM queue WHERE id IN " + idList();
    // A delivery ends the story of its control ID's last error.
    static const std::string clearError =
        "DELETE FROM last_errors WHERE controlid IN (SELECT controlid FROM queue WHERE id IN " + idList() +
        ")";
    static const std::string remove = "DELETE FROM queue WHERE id IN " + idList() + " RETURNING size";
    BatchStep step(*_statements, batchMark());
    if (!step.begun()) return fail("delivered");
    // Most passes have no last error to clear: the first key of its index tells.
    Statement anyError(*_statements, "SELECT max(controlid) FROM last_errors");
    if (anyError.step() != SQLITE_ROW) return fail("delivered");
    const bool errors = !anyError.isNull(0);
    std::int64_t removed = 0;
    std::int64_t removedBytes = 0;
    std::int64_t remembered = 0;
    for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        Statement rememberChunk(*_statements, remember.c_str());
        Statement noteChunk(*_statements, note.c_str());
        if (!bindIds(rememberChunk, ids, from).bind(kIdsPerStatement + 1, now).run())
            return fail("delivered");
        const int added = sqlite3_changes(_db);
        if (!bindIds(noteChunk, ids, from).run()) return fail("delivered");
        remembered += added;
        if (added < sqlite3_changes(_db)) {
            Statement again(*_statements, rememberAgain.c_str());
            if (!bindIds(again, ids, from).bind(kIdsPerStatement + 1, now).run()) return fail("delivered");
        }
        if (errors) {
            Statement clearChunk(*_statements, clearError.c_str());
            if (!bindIds(clearChunk, ids, from).run()) return fail("delivered");
        }
        Statement removeChunk(*_statements, remove.c_str());
        bindIds(removeChunk, ids, from);
        int result;
        while ((result = removeChunk.step()) == SQLITE_ROW) {
            ++removed;
            removedBytes += removeChunk.integer(0);
        }
        if (result != SQLITE_DONE) return fail("delivered");
    }
    if (removed > 0 &&
        (!changeTotals(-removed, -removedBytes, remembered) || !bump(kDeliveredCounter, removed)))
        return fail("delivered");
    if (!pruneRemembered(removed, now)) return fail("delivered");
    return step.release() || fail("delivered");
}

bool SubmissionQueue::pruneRemembered(std::int64_t added, double now) {
    // The oldest remembered deliveries go once they are a week old, or while there are too many: every
    // kPruneEvery deliveries, kPrunedPerDelivery rows per delivery at most.
    _deliveredSincePrune += added;
    if (_deliveredSincePrune < kPruneEvery) return true;
    const std::int64_t most = _deliveredSincePrune * kPrunedPerDelivery;
    _deliveredSincePrune = 0;
    Statement remembered(*_statements, "SELECT remembered FROM totals WHERE id = 1");
    const bool tooMany = remembered.step() == SQLITE_ROW && remembered.integer(0) > kRememberedDeliveries;
    const double cutoff = tooMany ? now + kRememberDeliveriesSeconds : now - kRememberDeliveriesSeconds;
    // Most passes find none that old: one seek of the index on the time tells.
    Statement oldest(*_statements, "SELECT 1 FROM delivered WHERE at < ? LIMIT 1");
    const int any = oldest.bind(1, cutoff).step();
    if (any == SQLITE_DONE) return true;
    if (any != SQLITE_ROW) return false;
    Statement prune(*_statements, "DELETE FROM delivered WHERE uuid IN"
                                  " (SELECT uuid FROM delivered WHERE at < ? ORDER BY at LIMIT ?)");
    return prune.bind(1, cutoff).bind(2, most).run() && changeTotals(0, 0, -sqlite3_changes(_db));
}

std::vector<UncountedDelivery> SubmissionQueue::uncountedAfter(std::int64_t seq, std::size_t max) {
    std::vector<UncountedDelivery> deliveries;
    Statement select(*_statements, "SELECT seq, controlid FROM uncounted WHERE seq > ? ORDER BY seq LIMIT ?");
    select.bind(1, seq).bind(2, static_cast<std::int64_t>(max));
    while (select.step() == SQLITE_ROW)
        deliveries.push_back({select.integer(0), select.text(1)});
    return deliveries;
}

std::int64_t SubmissionQueue::uncountedFor(const std::string& controlId, std::int64_t seq) {
    Statement count(*_statements, "SELECT count(*) FROM uncounted WHERE controlid = ? AND seq > ?");
    return count.bind(1, controlId).bind(2, seq).step() == SQLITE_ROW ? count.integer(0) : 0;
}

bool SubmissionQueue::forgetCounted(std::int64_t seq) {
    Statement remove(*_statements, "DELETE FROM uncounted WHERE seq <= ?");
    return remove.bind(1, seq).run() || fail("forget counted");
}

std::string SubmissionQueue::identity() {
    Statement select(*_statements, "SELECT value FROM meta WHERE key = 'identity'");
    return select.step() == SQLITE_ROW ? select.text(0) : std::string();
}

bool SubmissionQueue::drop(std::int64_t id, Drop reason, const std::string& error) {
    BatchStep step(*_statements, batchMark());
    Statement remove(*_statements, "DELETE FROM queue WHERE id = ? RETURNING size");
    const bool withCause = reason == Drop::Rejected || reason == Drop::Expired;
    if (!step.begun() || !noteError(id, error) || !history().recordDrop(id, counterName(reason), withCause))
        return fail("drop");
    int result = remove.bind(1, id).step();
    if (result == SQLITE_ROW) {
        const std::int64_t size = remove.integer(0);
        result = remove.step();
        if (result == SQLITE_DONE && (!changeTotals(-1, -size, 0) || !bump(counterName(reason))))
            return fail("drop");
    }
    if (result != SQLITE_DONE) return fail("drop");
    return step.release() || fail("drop");
}

bool SubmissionQueue::changeTotals(std::int64_t rows, std::int64_t bytes, std::int64_t remembered) {
    Statement update(*_statements, "UPDATE totals SET rows = rows + ?, bytes = bytes + ?,"
                                   " remembered = remembered + ? WHERE id = 1");
    return update.bind(1, rows).bind(2, bytes).bind(3, remembered).run();
}

bool SubmissionQueue::dropAll(Drop reason) {
    Savepoint savepoint(*_statements);
    Statement totals(*_statements, "SELECT rows FROM totals WHERE id = 1");
    if (!savepoint.begun() || totals.step() != SQLITE_ROW) return fail("drop all");
    const std::int64_t rows = totals.integer(0);
    if (rows == 0) return savepoint.release() || fail("drop all");
    if (!history().recordDropOfAll(counterName(reason)) || !exec("DELETE FROM queue") ||
        !runCached(*_statements, "UPDATE totals SET rows = 0, bytes = 0 WHERE id = 1") ||
        !bump(counterName(reason), rows))
        return fail("drop all");
    return savepoint.release() || fail("drop all");
}

bool SubmissionQueue::recordAttempts(const std::vector<std::pair<std::int64_t, AttemptNote>>& attempts,
                                     double now) {
    // Grouped by outcome: a pass of deliveries is mostly one "200 OK".
    std::vector<std::pair<const AttemptNote*, std::vector<std::int64_t>>> groups;
    for (const auto& attempt : attempts) {
        const AttemptNote& note = attempt.second;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& entry) {
            return entry.first->result == note.result && entry.first->status == note.status &&
                   entry.first->cause == note.cause;
        });
        if (group == groups.end()) group = groups.insert(groups.end(), {&note, {}});
        group->second.push_back(attempt.first);
    }
    BatchStep step(*_statements, batchMark());
    if (!step.begun()) return fail("record attempt");
    for (const auto& group : groups)
        if (!history().recordAttempts(group.second, now, *group.first)) return fail("record attempt");
    return step.release() || fail("record attempt");
}

bool SubmissionQueue::count(Drop reason) {
    return bump(counterName(reason));
}

bool SubmissionQueue::count(Drop reason, const std::string& uuid, double now) {
    BatchStep step(*_statements, batchMark());
    if (!step.begun() || !history().recordDropOnReceipt(uuid, now, counterName(reason)) ||
        !bump(counterName(reason)))
        return fail("count");
    return step.release() || fail("count");
}

bool SubmissionQueue::count(Refusal refusal) {
    return bump(counterName(refusal));
}

bool SubmissionQueue::bump(const std::string& counter, std::int64_t by) {
    Statement add(*_statements, "INSERT INTO counters VALUES(?, ?)"
                                " ON CONFLICT(name) DO UPDATE SET value = value + excluded.value");
    return add.bind(1, counter).bind(2, by).run() || fail("count");
}

bool SubmissionQueue::resetInFlight(double now) {
    Statement update(*_statements, "UPDATE queue SET inflight = 0, due = min(due, ?) WHERE inflight = 1");
    return update.bind(1, now).run() || fail("reset in flight");
}

bool* SubmissionQueue::batchMark() {
    return inBatch() ? &_batchFailed : nullptr;
}

bool SubmissionQueue::beginBatch(bool synced) {
    _batchFailed = false;
    if (!synced && !runCached(*_statements, "PRAGMA synchronous=NORMAL")) return fail("begin");
    _batchUnsynced = !synced;
    // Inside the transaction the log cannot be emptied, so on a tight disk it is emptied now (the
    // lower bound of the room costs no statement). The room a batch may fill is measured once, as it
    // stores its first submission: a delivery pass stores none.
    _batchRoom.reset();
    if (room(false) < kReclaimBelow) reclaimLog();
    _batchRoomDue = runCached(*_statements, "BEGIN IMMEDIATE");
    if (_batchRoomDue || fail("begin")) return true;
    syncAgain();
    return false;
}

void SubmissionQueue::syncAgain() {
    // Every other change waits for the disk again.
    if (_batchUnsynced && runCached(*_statements, "PRAGMA synchronous=FULL")) _batchUnsynced = false;
}

bool SubmissionQueue::inBatch() const {
    return !sqlite3_get_autocommit(_db);
}

bool SubmissionQueue::commitBatch() {
    _batchRoom.reset();
    _batchRoomDue = false;
    if (!inBatch()) {
        _error = "commit: the batch was rolled back by a failed statement";
        syncAgain();
        return false;
    }
    if (_batchFailed) {
        _error = "commit: an operation of the batch failed (" + _error + ")";
        rollbackBatch();
        return false;
    }
    if (runCached(*_statements, "COMMIT") || fail("commit")) {
        syncAgain();
        // Delivering writes to the log, too; empty it while the database file can still take it.
        if (room(false) < kDeliveryReserve / 2) reclaimLog();
        return true;
    }
    const bool full = (sqlite3_extended_errcode(_db) & 0xFF) == SQLITE_FULL;
    rollbackBatch();
    if (full) reclaimLog(); // the batch can be tried again
    return false;
}

void SubmissionQueue::syncInBackground(std::function<void()> synced, SyncFunction sync) {
    _syncer.reset(new QueueSyncer(_path + "-wal", std::move(synced), std::move(sync)));
}

std::uint64_t SubmissionQueue::requestSync() {
    return _syncer ? _syncer->request() : 0;
}

std::vector<SyncOutcome> SubmissionQueue::takeSyncOutcomes() {
    return _syncer ? _syncer->take() : std::vector<SyncOutcome>();
}

void SubmissionQueue::rollbackBatch() {
    _batchRoom.reset();
    _batchRoomDue = false;
    if (inBatch()) runCached(*_statements, "ROLLBACK");
    syncAgain();
}

std::vector<std::string> SubmissionQueue::preparedStatements() const {
    return _statements->sql();
}

QueueStatus SubmissionQueue::status() {
    QueueStatus status;
    Statement rows(*_statements, "SELECT inflight, count(*) FROM queue GROUP BY inflight");
    while (rows.step() == SQLITE_ROW)
        (rows.integer(0) ? status.inFlight : status.waiting) = rows.integer(1);
    Statement counters(*_statements, "SELECT name, value FROM counters");
    while (counters.step() == SQLITE_ROW)
        status.counters[counters.text(0)] = counters.integer(1);
    Statement errors(*_statements, "SELECT controlid, error FROM last_errors");
    while (errors.step() == SQLITE_ROW)
        status.lastErrors[errors.text(0)] = errors.text(1);
    status.dropCauses = history().dropCauses();
    return status;
}

SubmissionStatus SubmissionQueue::submissionStatus(const std::string& uuid) {
    return history().lookup(uuid);
}

} // namespace qensub_engine
