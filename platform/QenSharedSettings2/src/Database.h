// One SQLite connection to a domain's database file, with the statements the domain uses.
//
// Opening sets WAL journal mode, synchronous=FULL (every commit syncs the write-ahead log, so a commit
// that returned survives a crash of the process or of the machine) and a busy time-out of five
// seconds, which also covers opening while other connections set up the same new file; it checks the
// file (quick_check) and creates the values table when absent. A file that is not a regular file or
// not a sound database gives kCorrupt and is left as it is.
//
// Not thread safe: the owner serializes calls. Every SQLite result is mapped to the library's codes.
#pragma once

#include "ValueCodec.h"

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace QenSS::detail {

std::error_code codeOfSQLite(int result);

class Database {
public:
    struct Statements;

    static std::error_code Open(const std::string& path, std::unique_ptr<Database>& outDatabase);
    // Takes ownership of an open connection and its prepared statements (used by Open).
    Database(sqlite3* connection, std::unique_ptr<Statements> statements);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // BEGIN IMMEDIATE: takes the database's write lock (waiting up to the busy time-out).
    std::error_code Begin();
    std::error_code Commit();
    void Rollback();
    // Savepoints inside the open transaction, innermost first: Release keeps what was written since
    // the innermost Savepoint, RollbackToSavepoint undoes it; both end that savepoint.
    std::error_code Savepoint();
    std::error_code Release();
    void RollbackToSavepoint();

    // kNoValue when the key holds nothing; kCorrupt when the stored row is not a valid value.
    std::error_code Read(const std::string& key, StoredValue& outValue);
    std::error_code Write(const std::string& key, const StoredValue& value);
    std::error_code Remove(const std::string& key);

private:
    sqlite3* _connection;
    std::unique_ptr<Statements> _statements;
};

} // namespace QenSS::detail
