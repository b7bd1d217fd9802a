// Damage SQLite can see in a queue file: 4,000 bytes of garbage from the start of the page in the
// middle of a table's rows, where the page's header and cell pointers lie (garbage inside a row's
// bytes alone reads back as that row's data). The page is found with SQLite's dbstat table, in the
// database file itself: the write-ahead log must have been copied into it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qensub_test {

inline bool overwriteMiddleLeaf(const std::string& path, const char* table, char fill) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    std::int64_t pageSize = 0;
    std::vector<std::int64_t> leaves;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT pageno, (SELECT page_size FROM pragma_page_size) FROM dbstat"
                           " WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno",
                           -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(select, 1, table, -1, SQLITE_STATIC) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            leaves.push_back(sqlite3_column_int64(select, 0));
            pageSize = sqlite3_column_int64(select, 1);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (leaves.size() < 3 || pageSize <= 0) return false;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(4000, fill);
    return file.seekp(static_cast<std::streamoff>((leaves[leaves.size() / 2] - 1) * pageSize)) &&
           file.write(garbage.data(), static_cast<std::streamsize>(garbage.size())) && file.flush();
}

} // namespace qensub_test
