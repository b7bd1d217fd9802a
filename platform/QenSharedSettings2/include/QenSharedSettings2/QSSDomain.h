// Settings domains: the domain interfaces IQSSDomain and IQSSDomain2, and QSSDomain, an open domain.
//
// Storage. A domain is one SQLite database in WAL mode: "<store folder>/<domain>.db" (Store.h), or,
// for an embedded domain, "<embedded path>/<domain>.db". Several processes may open one domain at the
// same time. Every commit is durable when it returns 100 (the write-ahead log is synced), and survives
// the process being killed right after. A database that cannot be read (not a database, damaged,
// truncated, a folder in its place) gives kCorrupt and is never replaced or repaired. Keys are
// NUL-terminated byte strings beginning with "/". Each key holds one value with its kind.
//
// Staged writes and commits. Outside a transaction, Set and Delete stage a change in this domain object
// (seen by its own Get, not yet by others); SetCommit and DeleteAndCommit stage theirs and commit every
// staged change in one database transaction; CommitTransaction() commits what is staged. A failed
// commit leaves the staged changes staged.
//
// Transactions. CreateTransaction starts a write transaction (BEGIN IMMEDIATE): from then until the
// matching CommitTransaction no other connection, in this or another process, can write the domain,
// and every Get reads the latest committed state, so a read-modify-write between the two is atomic.
// Inside a transaction Set, SetCommit, Delete and DeleteAndCommit all write into the transaction, and
// nothing is committed before the outermost CommitTransaction. Transactions nest: an inner
// CreateTransaction opens a savepoint, its CommitTransaction keeps its writes in the enclosing
// transaction, and AbortTransaction undoes only what was written since that inner CreateTransaction.
// Transactions belong to the thread that created them, and calls from other threads on the same
// domain object wait until the outermost transaction is committed or aborted. Another process that holds the database longer than the busy
// time-out (5 seconds) makes the call return kBusy.
//
// Threads. One domain object may be used from several threads; its calls are serialized.
//
// Observers (Observer.h): told on their queue after each successful commit in this process.
#pragma once

#include <QenSharedSettings2/Hash.h>
#include <QenSharedSettings2/Observer.h>

#include <dispatch/dispatch.h>

#include <functional>

namespace QenSS {

class QSSDomain;
class DomainStore;

// The completion of CommitTransaction(completion): called once with the commit's result.
using CommitCompletion = std::function<void(const std::error_code&)>;
// A block run by PerformBlock.
using DomainBlock = std::function<void()>;

// The domain interface. It declares no virtual destructor: implementations are owned as their concrete
// class (through std::shared_ptr) and never deleted through this interface.
class QSS_EXPORT IQSSDomain {
public:
    virtual std::error_code DeleteAndCommit(const char* key) = 0;
    virtual std::error_code Delete(const char* key) = 0;
    virtual std::error_code CreateTransaction() = 0;
    virtual std::error_code CommitTransaction() = 0;
    virtual std::error_code CommitTransaction(CommitCompletion& completion) = 0;
    virtual std::error_code AddObserver(dispatch_queue_t queue,
                                        const std::shared_ptr<IObserver>& observer) = 0;
    virtual std::error_code RemoveObserver(const std::shared_ptr<IObserver>& observer) = 0;
    virtual std::error_code PerformBlock(const DomainBlock& block) = 0;

protected:
    IQSSDomain() = default;
    IQSSDomain(const IQSSDomain&) = default;
    IQSSDomain& operator=(const IQSSDomain&) = default;
    ~IQSSDomain() = default;
};

// The domain interface of a wrapper: adds access to the wrapped domain.
class QSS_EXPORT IQSSDomain2 : public IQSSDomain {
public:
    // 100 with outDomain holding a share of the wrapped domain; 500 (outDomain untouched) when none.
    virtual std::error_code getDomain(std::shared_ptr<QSSDomain>& outDomain) = 0;

protected:
    IQSSDomain2() = default;
    IQSSDomain2(const IQSSDomain2&) = default;
    IQSSDomain2& operator=(const IQSSDomain2&) = default;
    ~IQSSDomain2() = default;
};

class QSS_EXPORT QSSDomain final : public IQSSDomain {
public:
    // Opens (creating it when absent) the domain domainName for the client clientName. domainName must
    // be a plain file name (no "/", not "." or ".."); clientName must not be empty; embeddedPath is used
    // only when embedded is true. 100 with outDomain holding the new domain (previous content
    // released); on failure outDomain is untouched: kInvalidArgument, kIOError, kBusy, kCorrupt or 500.
    static std::error_code Create(std::shared_ptr<QSSDomain>& outDomain, const char* domainName,
                                  const char* clientName, const char* embeddedPath, bool embedded);

    struct ConstructionKey; // only Create can name it
    QSSDomain(const ConstructionKey&, std::unique_ptr<DomainStore> store);
    ~QSSDomain();
    QSSDomain(const QSSDomain&) = delete;
    QSSDomain& operator=(const QSSDomain&) = delete;

    const std::string& GetDomainName() const;
    const std::string& GetClientName() const;
    // The database file.
    const std::string& GetPath() const;

    // Typed access for bool, uint64_t, std::string (Set also: const char*), and std::shared_ptr to
    // IValue, IUUID, IArray and IHash. Get: 100 with the value; kNoValue when the key holds nothing;
    // kWrongKind when it holds another kind (any kind is an IValue); outValue is touched only on
    // success. Set/SetCommit: 100, or the failure; a NULL pointer value gives kInvalidArgument.
    template <typename T> std::error_code Get(const char* key, T& outValue) const {
        return GetValue(key, outValue);
    }
    template <typename T> std::error_code Set(const char* key, const T& value) {
        return SetValue(key, value, false);
    }
    template <typename T> std::error_code SetCommit(const char* key, const T& value) {
        return SetValue(key, value, true);
    }

    // Deleting a key that holds nothing succeeds.
    std::error_code DeleteAndCommit(const char* key) override;
    std::error_code Delete(const char* key) override;
    std::error_code CreateTransaction() override;
    // No transaction open on this thread: commits the staged changes (100 when none). A failed
    // commit of a transaction (or of a nested one) rolls it back and ends it.
    std::error_code CommitTransaction() override;
    // The same, then calls completion with the result on the calling thread before returning it.
    std::error_code CommitTransaction(CommitCompletion& completion) override;
    // Ends the innermost open transaction without keeping anything written since its CreateTransaction;
    // the enclosing transactions stay open with their own writes. kInvalidState when this thread has
    // none open.
    std::error_code AbortTransaction();
    // Adding an observer again replaces its queue. NULL queue or observer: kInvalidArgument. The
    // queue is retained while the observer is registered.
    std::error_code AddObserver(dispatch_queue_t queue, const std::shared_ptr<IObserver>& observer) override;
    // Not registered: kNoValue. After it returns no new call of the observer starts.
    std::error_code RemoveObserver(const std::shared_ptr<IObserver>& observer) override;
    // Runs block inside one transaction (CreateTransaction, block, CommitTransaction) on the calling
    // thread and returns the commit's result; when the transaction cannot start the block is not run
    // and that code is returned. An exception from block aborts the transaction and passes on.
    std::error_code PerformBlock(const DomainBlock& block) override;

private:
    std::error_code GetValue(const char* key, bool& outValue) const;
    std::error_code GetValue(const char* key, uint64_t& outValue) const;
    std::error_code GetValue(const char* key, std::string& outValue) const;
    std::error_code GetValue(const char* key, std::shared_ptr<IValue>& outValue) const;
    std::error_code GetValue(const char* key, std::shared_ptr<IUUID>& outValue) const;
    std::error_code GetValue(const char* key, std::shared_ptr<IArray>& outValue) const;
    std::error_code GetValue(const char* key, std::shared_ptr<IHash>& outValue) const;

    std::error_code SetValue(const char* key, bool value, bool commit);
    std::error_code SetValue(const char* key, uint64_t value, bool commit);
    std::error_code SetValue(const char* key, const std::string& value, bool commit);
    std::error_code SetValue(const char* key, const char* value, bool commit);
    std::error_code SetValue(const char* key, const std::shared_ptr<IValue>& value, bool commit);
    std::error_code SetValue(const char* key, const std::shared_ptr<IUUID>& value, bool commit);
    std::error_code SetValue(const char* key, const std::shared_ptr<IArray>& value, bool commit);
    std::error_code SetValue(const char* key, const std::shared_ptr<IHash>& value, bool commit);

    std::unique_ptr<DomainStore> _store;
};

} // namespace QenSS
