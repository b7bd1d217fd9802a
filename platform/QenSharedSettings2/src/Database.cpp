// The SQLite connection of a domain.
#include "Database.h"
#include "SharedFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace QenSS::detail {
namespace {

// Serves both as SQLite's own busy time-out and as the deadline of retryWhileBusy. That deadline
// is looked at after a step has returned, so a step begun shortly before it can add another wait
// of up to this length.
constexpr int kBusyTimeoutMilliseconds = 5000;

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using ConnectionHolder = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHolder = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Resets a statement (and clears its bindings) on every way out of a use.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : _statement(statement) {}
    // A SELECT left standing on its row would keep its read transaction open. Bindings made with
    // SQLITE_STATIC point into the caller's key and bytes, which may be gone by the next use, so
    // they are dropped as well.
    ~StatementUse() {
        sqlite3_reset(_statement);
        sqlite3_clear_bindings(_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* _statement;
};

// The persistent flag tells SQLite that the statement will be kept and reused. On failure SQLite
// leaves the pointer null, so the holder ends up empty and has nothing to finalize.
std::error_code prepare(sqlite3* connection, const char* sql, StatementHolder& outStatement) {
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    outStatement.reset(statement);
    return codeOfSQLite(result);
}

// Runs a statement that yields at most one row of one text column; outText gets it.
std::error_code singleText(sqlite3* connection, const char* sql, std::string& outText) {
    StatementHolder statement;
    if (std::error_code code = prepare(connection, sql, statement); code != ErrorCode::kSuccess) return code;
    const int result = sqlite3_step(statement.get());
    if (result == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement.get(), 0);
        outText = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        return ErrorCode::kSuccess;
    }
    // SQLITE_DONE maps to kSuccess, so a statement without a row succeeds and leaves outText
    // alone. configure passes empty strings and compares them with the expected word, so a missing
    // row counts there as a mismatch.
    return codeOfSQLite(result);
}

std::error_code execute(sqlite3* connection, const char* sql) {
    return codeOfSQLite(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr));
}

// Runs step again while it answers kBusy, until the busy time-out has passed. SQLite does not call the
// busy handler for every statement: switching to WAL answers SQLITE_BUSY at once while another
// connection is setting up the same new database, so opening waits out such moments itself.
template <typename Step> std::error_code retryWhileBusy(Step step) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the wait the same length when the system time is changed.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    std::chrono::milliseconds pause(1);
    for (;;) {
        const std::error_code code = step();
        if (code != ErrorCode::kBusy || Clock::now() >= deadline) return code;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 milliseconds: short at first for a brief
        // clash, capped so that a freed database is noticed soon.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::error_code configure(sqlite3* connection) {
    sqlite3_extended_result_codes(connection, 1);
    sqlite3_busy_timeout(connection, kBusyTimeoutMilliseconds);
    std::string mode;
    if (std::error_code code =
            retryWhileBusy([&] { return singleText(connection, "PRAGMA journal_mode=WAL", mode); });
        code != ErrorCode::kSuccess)
        return code;
    if (mode != "wal") return ErrorCode::kIOError; // WAL not possible, e.g. a read-only folder
    // Unlike WAL mode, which is recorded in the file, this setting belongs to the connection and
    // has to be made at each opening.
    if (std::error_code code = retryWhileBusy([&] { return execute(connection, "PRAGMA synchronous=FULL"); });
        code != ErrorCode::kSuccess)
        return code;
    // quick_check gives the single row "ok" for a sound file and otherwise rows describing
    // problems, so reading the first row is enough. It runs before the table is created, so a file
    // that fails the check gets no table.
    std::string check;
    if (std::error_code code =
            retryWhileBusy([&] { return singleText(connection, "PRAGMA quick_check", check); });
        code != ErrorCode::kSuccess)
        return code;
    if (check != "ok") return ErrorCode::kCorrupt;
    // IF NOT EXISTS lets a connection that comes second find the table without an error. The value
    // column has no declared type, so SQLite keeps integers and blobs as they were bound, and the
    // type checks in Read depend on that.
    return retryWhileBusy([&] {
        return execute(connection,
                       "CREATE TABLE IF NOT EXISTS qss_values ("
                       "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value NOT NULL) WITHOUT ROWID");
    });
}

// Decides the column form: integer for these kinds, blob for the others. Read and Write both go by
// it, so moving a kind to the other group makes its rows already stored read as kCorrupt.
bool isScalar(ValueKind kind) {
    return kind == ValueKind::kBool || kind == ValueKind::kUInt64;
}

} // namespace

struct Database::Statements {
    StatementHolder begin, commit, rollback, savepoint, release, rollbackTo, select, upsert, remove;
};

std::error_code codeOfSQLite(int result) {
    // Connections here report extended codes, which carry the primary code in the low byte. For
    // example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    switch (result & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ErrorCode::kSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ErrorCode::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ErrorCode::kCorrupt;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
        return ErrorCode::kIOError;
    default:
        return ErrorCode::kGeneralFailure;
    }
}

std::error_code Database::Open(const std::string& path, std::unique_ptr<Database>& outDatabase) {
    struct stat status;
    // A path that does not exist fails stat and goes on to be created; an existing directory or
    // device is turned away before anything is opened.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return ErrorCode::kCorrupt;
    if (!detail::createDatabaseFile(path)) return ErrorCode::kIOError;

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must still be closed,
    // so the holder takes it before the result is looked at. A null one means there was no memory
    // for it.
    ConnectionHolder connection(raw);
    if (opened != SQLITE_OK) return raw == nullptr ? ErrorCode::kGeneralFailure : codeOfSQLite(opened);
    if (std::error_code code = configure(connection.get()); code != ErrorCode::kSuccess) return code;

    auto statements = std::make_unique<Statements>();
    // Prepared after configure, because the last three name qss_values and would not compile
    // without the table. On an early return the statements are finalized before the connection
    // closes, as they were declared after it.
    const std::pair<StatementHolder*, const char*> sql[] = {
        {&statements->begin, "BEGIN IMMEDIATE"},
        {&statements->commit, "COMMIT"},
        {&statements->rollback, "ROLLBACK"},
        {&statements->savepoint, "SAVEPOINT qss_nested"},
        {&statements->release, "RELEASE qss_nested"},
        {&statements->rollbackTo, "ROLLBACK TO qss_nested"},
        {&statements->select, "SELECT kind, value FROM qss_values WHERE key = ?1"},
        {&statements->upsert, "INSERT OR REPLACE INTO qss_values (key, kind, value) VALUES (?1, ?2, ?3)"},
        {&statements->remove, "DELETE FROM qss_values WHERE key = ?1"},
    };
    for (const auto& [holder, text] : sql) {
        if (std::error_code code = prepare(connection.get(), text, *holder); code != ErrorCode::kSuccess)
            return code;
    }
    outDatabase = std::make_unique<Database>(connection.release(), std::move(statements));
    return ErrorCode::kSuccess;
}

Database::Database(sqlite3* connection, std::unique_ptr<Statements> statements)
    : _connection(connection), _statements(std::move(statements)) {}

Database::~Database() {
    _statements.reset(); // statements before their connection
    sqlite3_close_v2(_connection);
}

std::error_code Database::Begin() {
    StatementUse use(_statements->begin.get());
    return codeOfSQLite(sqlite3_step(_statements->begin.get()));
}

// A failed commit can leave the transaction open, so the caller has to follow it with Rollback.
std::error_code Database::Commit() {
    StatementUse use(_statements->commit.get());
    return codeOfSQLite(sqlite3_step(_statements->commit.get()));
}

void Database::Rollback() {
    // Autocommit is off while a transaction is open. The test lets callers roll back after any
    // failure, including those where SQLite has already done so.
    if (sqlite3_get_autocommit(_connection) != 0) return; // SQLite already ended the transaction
    StatementUse use(_statements->rollback.get());
    sqlite3_step(_statements->rollback.get());
}

// Nested savepoints all share one name; SQLite matches RELEASE and ROLLBACK TO with the most
// recent one, which gives the innermost-first order.
std::error_code Database::Savepoint() {
    StatementUse use(_statements->savepoint.get());
    return codeOfSQLite(sqlite3_step(_statements->savepoint.get()));
}

std::error_code Database::Release() {
    StatementUse use(_statements->release.get());
    return codeOfSQLite(sqlite3_step(_statements->release.get()));
}

void Database::RollbackToSavepoint() {
    if (sqlite3_get_autocommit(_connection) != 0) return; // SQLite already ended the transaction
    {
        StatementUse use(_statements->rollbackTo.get());
        sqlite3_step(_statements->rollbackTo.get());
    }
    StatementUse use(_statements->release.get()); // ROLLBACK TO leaves the savepoint open
    sqlite3_step(_statements->release.get());
}

std::error_code Database::Read(const std::string& key, StoredValue& outValue) {
    sqlite3_stmt* select = _statements->select.get();
    StatementUse use(select);
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const int result = sqlite3_step(select);
    // Has to come before codeOfSQLite, which would turn SQLITE_DONE into kSuccess.
    if (result == SQLITE_DONE) return ErrorCode::kNoValue;
    if (result != SQLITE_ROW) return codeOfSQLite(result);

    const sqlite3_int64 kindNumber = sqlite3_column_int64(select, 0);
    // The range is tested on the 64-bit number before the cast, so a stored kind of 0 or 7, or one
    // too large for an int, gives kCorrupt and not a bogus enum value.
    if (sqlite3_column_type(select, 0) != SQLITE_INTEGER || kindNumber < static_cast<int>(ValueKind::kBool) ||
        kindNumber > static_cast<int>(ValueKind::kHash))
        return ErrorCode::kCorrupt;
    StoredValue value;
    value.kind = static_cast<ValueKind>(kindNumber);
    const int columnType = sqlite3_column_type(select, 1);
    if (isScalar(value.kind)) {
        if (columnType != SQLITE_INTEGER) return ErrorCode::kCorrupt;
        // SQLite integers are signed, so numbers from 2^63 up are stored as negative ones:
        // 18446744073709551615 is kept as -1, and this cast brings it back.
        value.number = static_cast<uint64_t>(sqlite3_column_int64(select, 1));
    } else {
        if (columnType != SQLITE_BLOB) return ErrorCode::kCorrupt;
        const void* bytes = sqlite3_column_blob(select, 1);
        const int size = sqlite3_column_bytes(select, 1);
        // For a blob of length zero SQLite returns a null pointer, so the bytes simply stay empty.
        if (size > 0) value.bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(size));
    }
    // Assigned last, so a failed read leaves outValue untouched.
    outValue = std::move(value);
    return ErrorCode::kSuccess;
}

std::error_code Database::Write(const std::string& key, const StoredValue& value) {
    sqlite3_stmt* upsert = _statements->upsert.get();
    StatementUse use(upsert);
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert, 2, static_cast<int>(value.kind));
    // The number is bound by its bit pattern, the inverse of the cast in Read. An empty string
    // still has a non-null data pointer, so it is stored as an empty blob and not as NULL, which
    // the column forbids.
    if (isScalar(value.kind))
        sqlite3_bind_int64(upsert, 3, static_cast<sqlite3_int64>(value.number));
    else
        sqlite3_bind_blob64(upsert, 3, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
    return codeOfSQLite(sqlite3_step(upsert));
}

std::error_code Database::Remove(const std::string& key) {
    sqlite3_stmt* remove = _statements->remove.get();
    StatementUse use(remove);
    sqlite3_bind_text(remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    // Deleting a key that is not there also ends in SQLITE_DONE and so counts as success.
    return codeOfSQLite(sqlite3_step(remove));
}

} // namespace QenSS::detail
