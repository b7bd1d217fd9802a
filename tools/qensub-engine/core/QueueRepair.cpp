// A damaged queue file: checked, moved aside, and what SQLite can still read carried into a fresh one.
#include "SubmissionQueue.h"

#include "QueueSchema.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace qensub_engine {
namespace {

// Rows carried into the fresh queue, read in id order; a read that meets a damaged page skips ahead
// (by a growing step) past it, up to the largest id the file still tells.
std::int64_t carryRows(sqlite3* from, sqlite3* to) {
    sqlite3_stmt* last = nullptr;
    std::int64_t largest = INT64_MAX / 2;
    if (sqlite3_prepare_v2(from, "SELECT max(id) FROM queue", -1, &last, nullptr) == SQLITE_OK &&
        sqlite3_step(last) == SQLITE_ROW)
        largest = sqlite3_column_int64(last, 0);
    sqlite3_finalize(last);

    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(
            to,
            "INSERT OR IGNORE INTO queue(id, uuid, controlid, body, size, received, due, urgent,"
            " attempts, rejects, inflight, retry_min, last_attempt)"
            " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
            -1, &insert, nullptr) != SQLITE_OK) {
        sqlite3_finalize(insert);
        return 0;
    }
    std::int64_t carried = 0;
    std::int64_t after = 0;
    std::int64_t skip = 1;
    while (after < largest) {
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(
                from,
                "SELECT id, uuid, controlid, body, size, received, due, urgent, attempts,"
                " rejects, inflight, retry_min, last_attempt FROM queue WHERE id > ? ORDER BY id",
                -1, &read, nullptr) != SQLITE_OK) {
            sqlite3_finalize(read);
            break;
        }
        sqlite3_bind_int64(read, 1, after);
        int result;
        while ((result = sqlite3_step(read)) == SQLITE_ROW) {
            after = sqlite3_column_int64(read, 0);
            skip = 1;
            for (int column = 0; column < 13; ++column)
                sqlite3_bind_value(insert, column + 1, sqlite3_column_value(read, column));
            if (sqlite3_step(insert) == SQLITE_DONE && sqlite3_changes(to) == 1) ++carried;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(read);
        if (result == SQLITE_DONE) break;
        after += skip;
        skip *= 2;
    }
    sqlite3_finalize(insert);
    return carried;
}

// The rows of a small table, as far as they can be read.
void carryTable(sqlite3* from, sqlite3* to, const char* select, const char* insert, int columns) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    if (sqlite3_prepare_v2(from, select, -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(to, insert, -1, &write, nullptr) == SQLITE_OK) {
        while (sqlite3_step(read) == SQLITE_ROW) {
            for (int column = 0; column < columns; ++column)
                sqlite3_bind_value(write, column + 1, sqlite3_column_value(read, column));
            sqlite3_step(write);
            sqlite3_reset(write);
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
}

std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

void removeFile(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        unlink((path + suffix).c_str());
}

} // namespace

bool SubmissionQueue::check(std::string& problem) {
    problem.clear();
    sqlite3_stmt* check = nullptr;
    int result = sqlite3_prepare_v2(_db, "PRAGMA quick_check", -1, &check, nullptr);
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(check)) == SQLITE_ROW && problem.size() < 400) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            const std::string text = line ? line : "";
            if (text == "ok") continue;
            problem += (problem.empty() ? "" : "; ") + text;
        }
    }
    if (problem.empty() && result != SQLITE_DONE) problem = sqlite3_errmsg(_db);
    sqlite3_finalize(check);
    return problem.empty();
}

bool SubmissionQueue::repairIfDamaged(bool checkFirst, std::string& note) {
    std::string problem = _error;
    if (checkFirst && !check(problem)) _damaged = true;
    if (!_damaged) return false;
    rollbackBatch();

    // The fresh queue is made beside the damaged one and takes its place once it holds what could
    // be read.
    const std::string fresh = _path + ".fresh";
    removeFile(fresh);
    sqlite3* to = nullptr;
    std::int64_t carried = 0;
    bool made =
        sqlite3_open_v2(fresh.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(to, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(to, kQueueSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(to, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (made) {
        carried = carryRows(_db, to);
        carryTable(_db, to, "SELECT name, value FROM counters", "INSERT OR IGNORE INTO counters VALUES(?, ?)",
                   2);
        carryTable(_db, to, "SELECT controlid, error FROM last_errors",
                   "INSERT OR IGNORE INTO last_errors VALUES(?, ?)", 2);
        carryTable(_db, to, "SELECT uuid, at FROM delivered", "INSERT OR IGNORE INTO delivered VALUES(?, ?)",
                   2);
        carryTable(_db, to, "SELECT seq, uuid, attempt, at, result, status, cause FROM attempts",
                   "INSERT OR IGNORE INTO attempts VALUES(?, ?, ?, ?, ?, ?, ?)", 7);
        carryTable(_db, to, "SELECT seq, uuid, at, fate, cause FROM fates",
                   "INSERT OR IGNORE INTO fates VALUES(?, ?, ?, ?, ?)", 5);
        // The totals of what was carried, not of what the damaged file said.
        made = sqlite3_exec(to,
                            "UPDATE totals SET rows = (SELECT count(*) FROM queue),"
                            " bytes = (SELECT coalesce(sum(size), 0) FROM queue),"
                            " remembered = (SELECT count(*) FROM delivered) WHERE id = 1;"
                            "COMMIT",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!made) {
        _error = "cannot make a fresh queue at " + fresh + ": " + (to ? sqlite3_errmsg(to) : "out of memory");
        sqlite3_close(to);
        removeFile(fresh);
        return false;
    }
    sqlite3_close(to); // the last connection: its log is copied in and removed

    // The syncs asked for so far cover commits in the damaged file's log: they run to their end on
    // that file (whose rows the fresh queue holds now) before it is moved aside.
    if (_syncer) _syncer->drain();
    // No checkpoint opens the file while it is replaced.
    std::unique_lock<std::mutex> held;
    if (_checkpointer) held = _checkpointer->hold();
    close();
    const std::string aside = _path + ".damaged-" + timeStamp();
    bool moved = std::rename(_path.c_str(), aside.c_str()) == 0;
    // The damaged file's log belongs with it.
    std::rename((_path + "-wal").c_str(), (aside + "-wal").c_str());
    unlink((_path + "-shm").c_str());
    moved = moved && std::rename(fresh.c_str(), _path.c_str()) == 0;

    std::string error;
    _db = openQueueConnection(_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!_db) {
        _error = error;
        return false;
    }
    _statements.reset(new StatementCache(_db));
    _damaged = !moved;
    if (!moved) {
        _error = "cannot move the damaged queue " + _path + " aside";
        return false;
    }
    if (!prepare(error)) {
        _error = error;
        return false;
    }
    note = "the queue " + _path + " was damaged (" + (problem.empty() ? "unreadable" : problem) +
           "): moved it to " + aside + " and carried " + std::to_string(carried) +
           " submissions into a fresh queue";
    _error.clear();
    return true;
}

} // namespace qensub_engine
