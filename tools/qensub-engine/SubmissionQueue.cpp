// The engine's durable queue on SQLite.
#include "SubmissionQueue.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <thread>

namespace qensub_engine {
namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
// Room a new submission must leave for delivering what is queued: each attempt and each removal
// writes pages of its own, and a queue that cannot record them can never drain.
constexpr std::uint64_t kDeliveryReserve = 512 * 1024;

constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS queue("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " uuid TEXT NOT NULL UNIQUE,"
    " controlid TEXT NOT NULL,"
    " body BLOB NOT NULL,"
    " size INTEGER NOT NULL,"
    " received REAL NOT NULL,"
    " due REAL NOT NULL,"
    " urgent INTEGER NOT NULL DEFAULT 0,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " rejects INTEGER NOT NULL DEFAULT 0,"
    " inflight INTEGER NOT NULL DEFAULT 0,"
    " retry_min REAL NOT NULL DEFAULT 0,"
    " last_attempt REAL);"
    "CREATE INDEX IF NOT EXISTS queue_due ON queue(inflight, urgent DESC, due, id);"
    // The queue's totals, which every stored submission checks, read from this index alone instead of
    // from every row with its body.
    "CREATE INDEX IF NOT EXISTS queue_sizes ON queue(inflight, size);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS last_errors(controlid TEXT PRIMARY KEY, error TEXT NOT NULL);";

// One prepared statement, finalized on every way out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        _ok = sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return _ok; }
    Statement& bind(int index, std::int64_t value) {
        _ok = _ok && sqlite3_bind_int64(_stmt, index, value) == SQLITE_OK;
        return *this;
    }
    Statement& bind(int index, double value) {
        _ok = _ok && sqlite3_bind_double(_stmt, index, value) == SQLITE_OK;
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        _ok = _ok && sqlite3_bind_text(_stmt, index, value.data(), static_cast<int>(value.size()),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Statement& bindBlob(int index, const std::uint8_t* data, std::size_t size) {
        _ok = _ok && sqlite3_bind_blob64(_stmt, index, data, size, SQLITE_STATIC) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return _ok ? sqlite3_step(_stmt) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }

    std::int64_t integer(int column) const { return sqlite3_column_int64(_stmt, column); }
    double real(int column) const { return sqlite3_column_double(_stmt, column); }
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(_stmt, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)))
                     : std::string();
    }
    std::vector<std::uint8_t> blob(int column) const {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, column));
        return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(_stmt, column));
    }

private:
    sqlite3_stmt* _stmt = nullptr;
    bool _ok = false;
};

// WAL mode is switched on by the first opener; a second process doing the same at that moment gets
// SQLITE_BUSY at once (the busy handler does not cover it), so the switch is retried.
bool enableWriteAheadLog(sqlite3* db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    for (;;) {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        const int result = mode.step();
        if (result == SQLITE_ROW) return mode.text(0) == "wal";
        if (result != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::unique_ptr<SubmissionQueue> SubmissionQueue::open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    std::unique_ptr<SubmissionQueue> queue(new SubmissionQueue(db));
    if (!enableWriteAheadLog(db) || !queue->exec("PRAGMA synchronous=FULL") || !queue->exec(kSchema)) {
        error = "cannot prepare " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    return queue;
}

std::unique_ptr<SubmissionQueue> SubmissionQueue::openForReading(const std::string& path,
                                                                 std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    return std::unique_ptr<SubmissionQueue>(new SubmissionQueue(db));
}

SubmissionQueue::SubmissionQueue(sqlite3* db) : _db(db) {}

SubmissionQueue::~SubmissionQueue() {
    sqlite3_close(_db);
}

bool SubmissionQueue::exec(const char* sql) {
    return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(sql);
}

bool SubmissionQueue::fail(const char* what) {
    _error = std::string(what) + ": " + sqlite3_errmsg(_db);
    if (sqlite3_errcode(_db) == SQLITE_FULL && sqlite3_get_autocommit(_db)) reclaimLog();
    return false;
}

std::uint64_t SubmissionQueue::room() {
    const char* path = sqlite3_db_filename(_db, "main");
    const std::string file = path ? path : "";
    struct statvfs space {};
    if (file.empty() || statvfs(file.substr(0, file.rfind('/') + 1).c_str(), &space) != 0)
        return UINT64_MAX; // no figure: SQLite says when the disk is full
    std::int64_t room = static_cast<std::int64_t>(space.f_bavail * space.f_frsize);
    Statement freePages(_db,
                        "SELECT freelist_count * page_size FROM pragma_freelist_count, pragma_page_size");
    if (freePages.step() == SQLITE_ROW) room += freePages.integer(0);
    // What the log holds is to be copied into the database file: its room is spoken for.
    struct stat log {};
    if (stat((file + "-wal").c_str(), &log) == 0) room -= log.st_size;
    return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

void SubmissionQueue::reclaimLog() {
    // Copies the write-ahead log into the database and empties it, so that its room counts again.
    sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

SubmissionQueue::Stored SubmissionQueue::enqueue(const std::string& uuid, const std::string& controlId,
                                                 const std::uint8_t* body, std::size_t size, double received,
                                                 double due, double retryMinimum) {
    // Written once to the log and once to the database file: twice its size, and the reserve.
    const std::uint64_t needed = 2 * static_cast<std::uint64_t>(size) + kDeliveryReserve;
    // A log already copied into the database is room again once it is emptied.
    if (room() < needed) {
        reclaimLog();
        if (room() < needed) {
            _error = "enqueue: the queue's folder has no room for " + std::to_string(size) + " bytes";
            return Stored::Failed;
        }
    }
    Statement insert(_db, "INSERT INTO queue(uuid, controlid, body, size, received, due, retry_min)"
                          " VALUES(?,?,?,?,?,?,?) ON CONFLICT(uuid) DO NOTHING");
    insert.bind(1, uuid).bind(2, controlId).bindBlob(3, body, size);
    insert.bind(4, static_cast<std::int64_t>(size)).bind(5, received).bind(6, due).bind(7, retryMinimum);
    if (!insert.run()) {
        fail("enqueue");
        return Stored::Failed;
    }
    return sqlite3_changes(_db) == 1 ? Stored::Yes : Stored::Duplicate;
}

bool SubmissionQueue::enforceLimits(std::int64_t maxCount, std::int64_t maxBytes) {
    if (!exec("SAVEPOINT op")) return false;
    Statement totals(_db, "SELECT count(*), coalesce(sum(size), 0) FROM queue WHERE inflight = 0");
    if (totals.step() != SQLITE_ROW) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("limits");
    }
    std::int64_t count = totals.integer(0);
    std::int64_t bytes = totals.integer(1);
    std::int64_t dropped = 0;
    Statement oldest(_db, "SELECT id, size FROM queue WHERE inflight = 0 ORDER BY id");
    while ((count > maxCount || bytes > maxBytes) && oldest.step() == SQLITE_ROW) {
        Statement drop(_db, "DELETE FROM queue WHERE id = ?");
        if (!drop.bind(1, oldest.integer(0)).run()) {
            exec("ROLLBACK TO op; RELEASE op");
            return fail("limits");
        }
        --count;
        bytes -= oldest.integer(1);
        ++dropped;
    }
    Statement counter(_db, "INSERT INTO counters VALUES('dropped.queue full', ?)"
                           " ON CONFLICT(name) DO UPDATE SET value = value + excluded.value");
    if (dropped > 0 && !counter.bind(1, dropped).run()) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("limits");
    }
    return exec("RELEASE op");
}

std::vector<QueuedSubmission> SubmissionQueue::takeDue(double now, std::size_t max) {
    std::vector<QueuedSubmission> due;
    Statement select(_db, "SELECT id, uuid, controlid, body, received, due, attempts, rejects FROM queue"
                          " WHERE inflight = 0 AND due <= ? ORDER BY urgent DESC, due, id LIMIT ?");
    select.bind(1, now).bind(2, static_cast<std::int64_t>(max));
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
    return due;
}

std::optional<double> SubmissionQueue::nextDue() {
    Statement first(_db, "SELECT due FROM queue WHERE inflight = 0 ORDER BY due LIMIT 1");
    if (first.step() != SQLITE_ROW) return std::nullopt;
    return first.real(0);
}

bool SubmissionQueue::expedite(const std::string& uuid, double now) {
    Statement update(_db, "UPDATE queue SET urgent = 1, due = max(?1, coalesce(last_attempt + retry_min, ?1))"
                          " WHERE uuid = ?2");
    if (!update.bind(1, now).bind(2, uuid).run()) return fail("expedite");
    return sqlite3_changes(_db) == 1;
}

bool SubmissionQueue::recordAttempt(std::int64_t id, double now) {
    Statement update(_db,
                     "UPDATE queue SET attempts = attempts + 1, inflight = 1, urgent = 0, last_attempt = ?"
                     " WHERE id = ?");
    return update.bind(1, now).bind(2, id).run() || fail("record attempt");
}

bool SubmissionQueue::reschedule(std::int64_t id, double due, bool rejected, const std::string& controlId,
                                 const std::string& error) {
    if (!exec("SAVEPOINT op")) return false;
    Statement update(_db, "UPDATE queue SET inflight = 0, due = ?, rejects = rejects + ? WHERE id = ?");
    Statement note(
        _db,
        "INSERT INTO last_errors VALUES(?, ?) ON CONFLICT(controlid) DO UPDATE SET error = excluded.error");
    if (!update.bind(1, due).bind(2, static_cast<std::int64_t>(rejected ? 1 : 0)).bind(3, id).run() ||
        (!error.empty() && !note.bind(1, controlId).bind(2, error).run())) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("reschedule");
    }
    return exec("RELEASE op");
}

bool SubmissionQueue::remove(std::int64_t id, const std::string& counter) {
    if (!exec("SAVEPOINT op")) return false;
    Statement drop(_db, "DELETE FROM queue WHERE id = ?");
    if (!drop.bind(1, id).run() || (sqlite3_changes(_db) == 1 && !bump(counter))) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("remove");
    }
    return exec("RELEASE op");
}

bool SubmissionQueue::removeAll(const std::string& counter) {
    if (!exec("SAVEPOINT op")) return false;
    Statement drop(_db, "DELETE FROM queue");
    Statement add(
        _db,
        "INSERT INTO counters VALUES(?, ?) ON CONFLICT(name) DO UPDATE SET value = value + excluded.value");
    if (!drop.run()) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("remove all");
    }
    const std::int64_t removed = sqlite3_changes(_db);
    if (removed > 0 && !add.bind(1, counter).bind(2, removed).run()) {
        exec("ROLLBACK TO op; RELEASE op");
        return fail("remove all");
    }
    return exec("RELEASE op");
}

bool SubmissionQueue::resetInFlight(double now) {
    Statement update(_db, "UPDATE queue SET inflight = 0, due = min(due, ?) WHERE inflight = 1");
    return update.bind(1, now).run() || fail("reset in flight");
}

bool SubmissionQueue::beginBatch() {
    return exec("BEGIN IMMEDIATE");
}

bool SubmissionQueue::commitBatch() {
    if (exec("COMMIT")) {
        // Delivering writes to the log, too; empty it while the database file can still take it.
        if (room() < kDeliveryReserve / 2) reclaimLog();
        return true;
    }
    const bool full = sqlite3_errcode(_db) == SQLITE_FULL;
    sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (full) reclaimLog(); // the batch can be tried again
    return false;
}

bool SubmissionQueue::bump(const std::string& counter) {
    Statement add(_db, "INSERT INTO counters VALUES(?, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1");
    return add.bind(1, counter).run() || fail("count");
}

QueueStatus SubmissionQueue::status() {
    QueueStatus status;
    Statement rows(_db, "SELECT inflight, count(*) FROM queue GROUP BY inflight");
    while (rows.step() == SQLITE_ROW)
        (rows.integer(0) ? status.inFlight : status.waiting) = rows.integer(1);
    Statement counters(_db, "SELECT name, value FROM counters");
    while (counters.step() == SQLITE_ROW)
        status.counters[counters.text(0)] = counters.integer(1);
    Statement errors(_db, "SELECT controlid, error FROM last_errors");
    while (errors.step() == SQLITE_ROW)
        status.lastErrors[errors.text(0)] = errors.text(1);
    return status;
}

} // namespace qensub_engine
