// Prepared statements and savepoints of the queue.
#include "QueueStatements.h"

namespace qensub_engine {

sqlite3_stmt* StatementCache::get(const char* sql) {
    const auto found = _statements.find(sql);
    if (found != _statements.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    _statements.emplace(sql, stmt);
    return stmt;
}

void StatementCache::clear() {
    for (const auto& entry : _statements)
        sqlite3_finalize(entry.second);
    _statements.clear();
}

std::vector<std::string> StatementCache::sql() const {
    std::vector<std::string> texts;
    for (const auto& entry : _statements)
        texts.emplace_back(entry.first);
    return texts;
}

std::string Statement::text(int column) const {
    const unsigned char* value = sqlite3_column_text(_stmt, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)))
                 : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, column));
    return data ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(_stmt, column))
                : std::vector<std::uint8_t>();
}

std::string idList() {
    std::string list = "(";
    for (std::size_t i = 1; i <= kIdsPerStatement; ++i)
        list += (i > 1 ? ",?" : "?") + std::to_string(i);
    return list + ")";
}

Statement& bindIds(Statement& statement, const std::vector<std::int64_t>& ids, std::size_t from) {
    for (std::size_t i = from; i < ids.size() && i < from + kIdsPerStatement; ++i)
        statement.bind(static_cast<int>(i - from + 1), ids[i]);
    return statement;
}

bool runCached(StatementCache& cache, const char* sql) {
    return Statement(cache, sql).run();
}

Savepoint::Savepoint(StatementCache& cache) : _cache(cache), _begun(runCached(cache, "SAVEPOINT op")) {}

Savepoint::~Savepoint() {
    // A statement that failed with a full disk may have rolled the whole transaction back already;
    // then there is no savepoint left to go back to.
    if (_begun && runCached(_cache, "ROLLBACK TO op")) runCached(_cache, "RELEASE op");
}

bool Savepoint::release() {
    if (!_begun || !runCached(_cache, "RELEASE op")) return false;
    _begun = false;
    return true;
}

BatchStep::BatchStep(StatementCache& cache, bool* batchFailed) : _batchFailed(batchFailed) {
    if (!_batchFailed) _savepoint.emplace(cache);
}

BatchStep::~BatchStep() {
    if (_batchFailed && !_released) *_batchFailed = true;
}

bool BatchStep::release() {
    _released = _savepoint ? _savepoint->release() : true;
    return _released;
}

} // namespace qensub_engine
