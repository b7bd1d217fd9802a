// SQLite helpers of the queue: prepared statements kept for the life of the connection (the hot
// paths prepare nothing), and a savepoint that rolls back unless it was released.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qensub_engine {

// A connection to the queue file (flags as sqlite3_open_v2 takes them; symbolic links are not
// followed) with the queue's busy time-out and extended result codes; NULL with error set.
sqlite3* openQueueConnection(const std::string& path, int flags, std::string& error);

// The connection's prepared statements by their SQL text (string literals, compared by address).
class StatementCache {
public:
    explicit StatementCache(sqlite3* db) : _db(db) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // NULL when the statement does not prepare.
    sqlite3_stmt* get(const char* sql);
    // Finalizes every statement (before the connection closes).
    void clear();
    std::vector<std::string> sql() const;

private:
    sqlite3* _db;
    std::map<const char*, sqlite3_stmt*> _statements;
};

// One use of a cached statement; reset and unbound on every way out.
class Statement {
public:
    Statement(StatementCache& cache, const char* sql) : _stmt(cache.get(sql)), _ok(_stmt != nullptr) {}
    ~Statement() {
        if (_stmt) {
            sqlite3_reset(_stmt);
            sqlite3_clear_bindings(_stmt);
        }
    }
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
    // The bytes must outlive the statement's use. No bytes bind an empty blob, never NULL.
    Statement& bindBlob(int index, const std::uint8_t* data, std::size_t size) {
        static const std::uint8_t none = 0;
        _ok = _ok && sqlite3_bind_blob64(_stmt, index, size ? data : &none, size, SQLITE_STATIC) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return _ok ? sqlite3_step(_stmt) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }

    bool isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(_stmt, column); }
    double real(int column) const { return sqlite3_column_double(_stmt, column); }
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;

private:
    sqlite3_stmt* _stmt;
    bool _ok;
};

// Rows handled together are named in chunks of this many ids: "(?1,?2,...)"; the ids a chunk leaves
// unbound are NULL, which matches no row. Each statement seeks the primary key once per id.
constexpr std::size_t kIdsPerStatement = 16;
// "(?1,?2,...,?16)"
std::string idList();
// Binds the ids of the chunk that starts at from to the parameters of idList().
Statement& bindIds(Statement& statement, const std::vector<std::int64_t>& ids, std::size_t from);

// Runs one cached statement that returns no rows (BEGIN, COMMIT, SAVEPOINT ...).
bool runCached(StatementCache& cache, const char* sql);

// A savepoint: the changes made while it lives stay only when release() succeeds.
class Savepoint {
public:
    explicit Savepoint(StatementCache& cache);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool begun() const { return _begun; }
    bool release();

private:
    StatementCache& _cache;
    bool _begun;
};

// The statements of one frequent operation (a delivery, a retry, a drop), all or none. Outside a
// batch it is a savepoint. Inside a batch it takes none, since a savepoint copies every page the
// operation changes: an operation left unfinished marks the batch failed, and the batch's commit
// then rolls back all of it.
class BatchStep {
public:
    // batchFailed: the batch's mark when a batch is open, else NULL.
    BatchStep(StatementCache& cache, bool* batchFailed);
    ~BatchStep();
    BatchStep(const BatchStep&) = delete;
    BatchStep& operator=(const BatchStep&) = delete;

    bool begun() const { return !_savepoint || _savepoint->begun(); }
    bool release();

private:
    std::optional<Savepoint> _savepoint;
    bool* _batchFailed;
    bool _released = false;
};

} // namespace qensub_engine
