// A test's own connections to a queue file: they wait, as the queue's own connections do, while one of
// the queue's threads (checkpoints, syncs) holds the file.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qensub_test {

constexpr int kSideConnectionWaitMs = 10000;

// Runs sql on a connection of its own to the file; false when it fails.
inline bool execOn(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_busy_timeout(db, kSideConnectionWaitMs) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace qensub_test
