// Staged writes, commits and thread-owned transactions of a domain object.
#include "DomainStore.h"

namespace QenSS {

// Holds the domain's mutex for one call, after waiting out a transaction of another thread.
class DomainStore::Access {
public:
    // The mutex covers one call, not a whole transaction; between calls _levels and _owner keep
    // other threads out. Waiting releases the mutex, so the owner can get in to finish. The mutex
    // is not recursive: code running under an Access must not call a method that takes another.
    explicit Access(DomainStore& store) : _lock(store._mutex) {
        store._transactionEnded.wait(
            _lock, [&store] { return store._levels.empty() || store._owner == std::this_thread::get_id(); });
    }

private:
    std::unique_lock<std::mutex> _lock;
};

std::error_code DomainStore::Open(const std::string& path, std::string domainName, std::string clientName,
                                  std::unique_ptr<DomainStore>& outStore) {
    std::unique_ptr<detail::Database> database;
    if (std::error_code code = detail::Database::Open(path, database); code != ErrorCode::kSuccess)
        return code;
    outStore = std::make_unique<DomainStore>(path, std::move(domainName), std::move(clientName),
                                             std::move(database));
    return ErrorCode::kSuccess;
}

// _path is declared before _observers and so is set first; ForPath must be given the member, since
// the parameter has been moved from.
DomainStore::DomainStore(std::string path, std::string domainName, std::string clientName,
                         std::unique_ptr<detail::Database> database)
    : _path(std::move(path)), _domainName(std::move(domainName)), _clientName(std::move(clientName)),
      _database(std::move(database)), _observers(detail::ObserverList::ForPath(_path)) {}

std::error_code DomainStore::read(const char* key, detail::StoredValue& outValue) {
    Access access(*this);
    // Outside a transaction a staged change hides the stored row, and an empty one is a staged
    // deletion, hence kNoValue even if the row still exists. Inside one, beginTransaction has
    // already written the staged changes, so the database alone is asked.
    if (!inTransaction()) {
        auto staged = _staged.find(key);
        if (staged != _staged.end()) {
            if (!staged->second) return ErrorCode::kNoValue;
            outValue = *staged->second;
            return ErrorCode::kSuccess;
        }
    }
    return _database->Read(key, outValue);
}

std::error_code DomainStore::write(const char* key, std::optional<detail::StoredValue> value, bool commit) {
    Access access(*this);
    if (inTransaction()) {
        // Within a transaction the commit flag has no effect; the write waits for the outermost
        // commit.
        std::error_code code = value ? _database->Write(key, *value) : _database->Remove(key);
        if (code == ErrorCode::kSuccess) _levels.back().insert(key);
        return code;
    }
    if (!commit) {
        _staged[key] = std::move(value);
        return ErrorCode::kSuccess;
    }
    // Works on a copy so that a failure leaves _staged as it was. With "a" staged, a committing
    // write of "b" stores both together; if that fails, "a" stays staged and "b" is dropped.
    Changes changes = _staged;
    changes[key] = std::move(value);
    std::error_code code = commitChanges(changes);
    if (code == ErrorCode::kSuccess) _staged.clear();
    return code;
}

std::error_code DomainStore::beginTransaction() {
    Access access(*this);
    if (inTransaction()) {
        if (std::error_code code = _database->Savepoint(); code != ErrorCode::kSuccess) return code;
        _levels.emplace_back();
        return ErrorCode::kSuccess;
    }
    if (std::error_code code = _database->Begin(); code != ErrorCode::kSuccess) return code;
    // Earlier staged changes become part of the new transaction, and their keys enter its
    // outermost level so that observers hear of them too.
    if (std::error_code code = apply(_staged); code != ErrorCode::kSuccess) {
        _database->Rollback();
        return code;
    }
    std::set<std::string> keys;
    for (const auto& change : _staged)
        keys.insert(change.first);
    _levels.assign(1, std::move(keys));
    // Kept aside for an abort or failed commit. A moved-from map has no guaranteed content, hence
    // the clear that follows.
    _stagedAtBegin = std::move(_staged);
    _staged.clear();
    _owner = std::this_thread::get_id();
    return ErrorCode::kSuccess;
}

std::error_code DomainStore::commitTransaction() {
    Access access(*this);
    if (!inTransaction()) {
        std::error_code code = commitChanges(_staged);
        if (code == ErrorCode::kSuccess) _staged.clear();
        return code;
    }
    if (_levels.size() > 1) { // a failed release is rolled back like a failed commit
        std::error_code code = _database->Release();
        if (code != ErrorCode::kSuccess) _database->RollbackToSavepoint();
        // The level ends whether or not the release worked. On success its keys join the level
        // outside it: outer {a} and inner {b} become {a, b}, reported at the outermost commit.
        std::set<std::string> keys = std::move(_levels.back());
        _levels.pop_back();
        if (code == ErrorCode::kSuccess) _levels.back().insert(keys.begin(), keys.end());
        return code;
    }
    std::error_code code = _database->Commit();
    if (code != ErrorCode::kSuccess) {
        _database->Rollback();
        // Only what was staged before the transaction comes back; writes made during it are lost.
        _staged = std::move(_stagedAtBegin);
    }
    // Copied out before endTransaction clears the levels.
    std::vector<std::string> keys(_levels.back().begin(), _levels.back().end());
    endTransaction();
    if (code == ErrorCode::kSuccess) notify(std::move(keys));
    return code;
}

std::error_code DomainStore::abortTransaction() {
    Access access(*this);
    // Unlike a commit, which outside a transaction stores the staged changes, an abort there is an
    // error and leaves them staged.
    if (!inTransaction()) return ErrorCode::kInvalidState;
    if (_levels.size() > 1) {
        _database->RollbackToSavepoint();
        _levels.pop_back();
        return ErrorCode::kSuccess;
    }
    _database->Rollback();
    _staged = std::move(_stagedAtBegin);
    endTransaction();
    return ErrorCode::kSuccess;
}

// Stops at the first failure with earlier changes already written, so the caller must roll back.
std::error_code DomainStore::apply(const Changes& changes) {
    for (const auto& [key, value] : changes) {
        std::error_code code = value ? _database->Write(key, *value) : _database->Remove(key);
        if (code != ErrorCode::kSuccess) return code;
    }
    return ErrorCode::kSuccess;
}

std::error_code DomainStore::commitChanges(const Changes& changes) {
    // With nothing to store, neither the write lock is taken nor observers told.
    if (changes.empty()) return ErrorCode::kSuccess;
    if (std::error_code code = _database->Begin(); code != ErrorCode::kSuccess) return code;
    std::error_code code = apply(changes);
    if (code == ErrorCode::kSuccess) code = _database->Commit();
    if (code != ErrorCode::kSuccess) {
        _database->Rollback();
        return code;
    }
    std::vector<std::string> keys;
    for (const auto& change : changes)
        keys.push_back(change.first);
    notify(std::move(keys));
    return ErrorCode::kSuccess;
}

// Emptying _levels is what the waiting threads test for. The caller still holds the mutex, so they
// go on once its Access is gone.
void DomainStore::endTransaction() {
    _levels.clear();
    _owner = std::thread::id();
    _stagedAtBegin.clear();
    _transactionEnded.notify_all();
}

void DomainStore::notify(std::vector<std::string> keys) {
    if (!keys.empty()) _observers->Notify(_domainName, keys);
}

} // namespace QenSS
