// The state behind one QSSDomain object: its database connection, its staged changes, the transaction
// it has open (the thread owning it and its nested levels), and the observer list of its file. The locking and commit
// rules are those stated in QSSDomain.h.
#pragma once

#include "Database.h"
#include "ObserverRegistry.h"

#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace QenSS {

class DomainStore {
public:
    static std::error_code Open(const std::string& path, std::string domainName, std::string clientName,
                                std::unique_ptr<DomainStore>& outStore);
    DomainStore(std::string path, std::string domainName, std::string clientName,
                std::unique_ptr<detail::Database> database);

    const std::string& path() const { return _path; }
    const std::string& domainName() const { return _domainName; }
    const std::string& clientName() const { return _clientName; }

    // kNoValue when nothing is stored under key.
    std::error_code read(const char* key, detail::StoredValue& outValue);
    // value empty: delete. commit: commit as SetCommit and DeleteAndCommit do.
    std::error_code write(const char* key, std::optional<detail::StoredValue> value, bool commit);

    std::error_code beginTransaction();
    std::error_code commitTransaction();
    std::error_code abortTransaction();

    detail::ObserverList& observers() { return *_observers; }

private:
    using Changes = std::map<std::string, std::optional<detail::StoredValue>>;
    class Access;

    bool inTransaction() const { return !_levels.empty() && _owner == std::this_thread::get_id(); }
    // Writes changes into the open database transaction.
    std::error_code apply(const Changes& changes);
    // Commits changes in one database transaction; notifies observers on success.
    std::error_code commitChanges(const Changes& changes);
    void endTransaction();
    void notify(std::vector<std::string> keys);

    const std::string _path, _domainName, _clientName;
    std::unique_ptr<detail::Database> _database;
    std::shared_ptr<detail::ObserverList> _observers;

    std::mutex _mutex;
    std::condition_variable _transactionEnded;
    std::thread::id _owner; // the thread whose transaction is open
    // The open levels of that transaction, outermost first (the inner ones are savepoints), each with
    // the keys written at that level, for the observers.
    std::vector<std::set<std::string>> _levels;
    Changes _staged;        // outside a transaction
    Changes _stagedAtBegin; // given back to _staged when a transaction is not committed
};

} // namespace QenSS
