// QSSDomain: opening a domain and its typed operations, on top of DomainStore.
#include <QenSharedSettings2/QSSDomain.h>
#include <QenSharedSettings2/Store.h>

#include "DomainStore.h"
#include "ScalarValues.h"
#include "SharedFiles.h"
#include "ValueOps.h"

#include <cstring>
#include <filesystem>

namespace QenSS {

// Turns a domain name and a folder into an open database file and offers typed reads and writes on
// it. Create checks the names, settles the path and opens a DomainStore, which the domain then
// owns. Reads check the form of the key, fetch a StoredValue and convert it; writes turn the value
// into a StoredValue and hand it over with a commit flag. Transactions and observers go to the
// same store.
struct QSSDomain::ConstructionKey {};

namespace {

// The name becomes a file name inside the store folder, so a slash or a dot entry, which could
// lead out of the folder, is refused. "prefs" passes and becomes "prefs.db"; "a/b", "..", an empty
// name and null do not.
bool isPlainFileName(const char* name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Only the first character is looked at: "/" and "/a/b" pass, while "a", an empty key and null
// fail. Null is tested first because the next test reads through the pointer.
bool isKey(const char* key) {
    return key != nullptr && key[0] == '/';
}

// The database file of a domain in folder; creates the folder when absent.
std::error_code databasePath(const std::string& folder, const char* domainName, std::string& outPath) {
    if (folder.empty()) return ErrorCode::kInvalidArgument;
    // The detailed system error is folded into kIOError, so callers see only the library's own
    // codes.
    if (detail::createStoreFolders(folder)) return ErrorCode::kIOError;
    std::error_code failure;
    // Has to follow the folder's creation, since canonical fails on a path that does not exist. It
    // resolves links and dot entries, so two spellings of one folder give the same path; observer
    // lists are keyed by path and would otherwise split.
    const std::filesystem::path canonical = std::filesystem::canonical(folder, failure);
    if (failure) return ErrorCode::kIOError;
    outPath = (canonical / (std::string(domainName) + ".db")).string();
    return ErrorCode::kSuccess;
}

// Reads key and checks its kind.
std::error_code readKind(DomainStore& store, const char* key, ValueKind kind, detail::StoredValue& outValue) {
    if (!isKey(key)) return ErrorCode::kInvalidArgument;
    detail::StoredValue value;
    // Leaves early with the store's code, before the kind of an unfilled value could be looked at.
    if (std::error_code code = store.read(key, value); code != ErrorCode::kSuccess) return code;
    // Kinds must match exactly. The value is moved out only after this test, so outValue is
    // unchanged on every failure.
    if (value.kind != kind) return ErrorCode::kWrongKind;
    outValue = std::move(value);
    return ErrorCode::kSuccess;
}

// Shared by the UUID, array and hash getters. The kind is checked on the stored form first, so a
// value of the wrong kind is never decoded.
template <typename Interface>
std::error_code readContainer(DomainStore& store, const char* key, ValueKind kind,
                              std::shared_ptr<Interface>& outValue) {
    detail::StoredValue stored;
    if (std::error_code code = readKind(store, key, kind, stored); code != ErrorCode::kSuccess) return code;
    std::shared_ptr<IValue> value;
    if (std::error_code code = detail::decodeValue(stored, value); code != ErrorCode::kSuccess) return code;
    outValue = detail::valueAs<Interface>(value, kind);
    return ErrorCode::kSuccess;
}

// Encodes before touching the store, so a value that cannot be encoded leaves the store as it was.
// A null pointer is an invalid argument here and does not delete the key; Delete is there for
// that.
std::error_code writeValue(DomainStore& store, const char* key, const IValue* value, bool commit) {
    if (!isKey(key) || value == nullptr) return ErrorCode::kInvalidArgument;
    detail::StoredValue stored;
    if (std::error_code code = detail::encodeValue(*value, stored); code != ErrorCode::kSuccess) return code;
    return store.write(key, std::move(stored), commit);
}

// Counterpart of writeValue for scalars whose stored form the caller has already built. It takes
// that form by value so that it can be moved on to the store.
std::error_code writeStored(DomainStore& store, const char* key, detail::StoredValue stored, bool commit) {
    if (!isKey(key)) return ErrorCode::kInvalidArgument;
    return store.write(key, std::move(stored), commit);
}

} // namespace

std::error_code QSSDomain::Create(std::shared_ptr<QSSDomain>& outDomain, const char* domainName,
                                  const char* clientName, const char* embeddedPath, bool embedded) {
    // Tested before the name is used to build a path. The client name must be non-empty but may
    // hold any characters, as it takes no part in the path.
    if (!isPlainFileName(domainName) || clientName == nullptr || *clientName == '\0')
        return ErrorCode::kInvalidArgument;
    // Guards the std::string built from embeddedPath below, which must not be given null. Without
    // embedded the path is ignored and may be null; an empty embedded path is refused later by
    // databasePath.
    if (embedded && embeddedPath == nullptr) return ErrorCode::kInvalidArgument;
    std::string path;
    const std::string folder = embedded ? std::string(embeddedPath) : GetStoreFolder();
    if (std::error_code code = databasePath(folder, domainName, path); code != ErrorCode::kSuccess)
        return code;
    std::unique_ptr<DomainStore> store;
    if (std::error_code code = DomainStore::Open(path, domainName, clientName, store);
        code != ErrorCode::kSuccess)
        return code;
    // Assigned last, so a failed Create leaves the caller's pointer alone.
    outDomain = std::make_shared<QSSDomain>(ConstructionKey{}, std::move(store));
    return ErrorCode::kSuccess;
}

// make_shared needs a constructor it can call, and the key argument restricts who can use it:
// ConstructionKey is defined in this source file, so code elsewhere cannot make one and has to go
// through Create.
QSSDomain::QSSDomain(const ConstructionKey&, std::unique_ptr<DomainStore> store) : _store(std::move(store)) {}

// Defined here because destroying the unique_ptr needs the full DomainStore type, which this file
// includes.
QSSDomain::~QSSDomain() = default;

const std::string& QSSDomain::GetDomainName() const {
    return _store->domainName();
}
const std::string& QSSDomain::GetClientName() const {
    return _store->clientName();
}
const std::string& QSSDomain::GetPath() const {
    return _store->path();
}

std::error_code QSSDomain::GetValue(const char* key, bool& outValue) const {
    detail::StoredValue stored;
    std::error_code code = readKind(*_store, key, ValueKind::kBool, stored);
    // A bool is stored as a number, of which only 0 and 1 have a meaning. A stored 2 gives
    // kCorrupt instead of passing as true, and outValue stays unchanged.
    if (code == ErrorCode::kSuccess && stored.number > 1) return ErrorCode::kCorrupt;
    if (code == ErrorCode::kSuccess) outValue = stored.number == 1;
    return code;
}

std::error_code QSSDomain::GetValue(const char* key, uint64_t& outValue) const {
    detail::StoredValue stored;
    std::error_code code = readKind(*_store, key, ValueKind::kUInt64, stored);
    if (code == ErrorCode::kSuccess) outValue = stored.number;
    return code;
}

std::error_code QSSDomain::GetValue(const char* key, std::string& outValue) const {
    detail::StoredValue stored;
    std::error_code code = readKind(*_store, key, ValueKind::kString, stored);
    // stored is a local copy, so its bytes can be moved to the caller without copying the text
    // again.
    if (code == ErrorCode::kSuccess) outValue = std::move(stored.bytes);
    return code;
}

// Accepts whatever kind is stored, so it tests the key itself and goes around readKind, which
// insists on one kind.
std::error_code QSSDomain::GetValue(const char* key, std::shared_ptr<IValue>& outValue) const {
    if (!isKey(key)) return ErrorCode::kInvalidArgument;
    detail::StoredValue stored;
    if (std::error_code code = _store->read(key, stored); code != ErrorCode::kSuccess) return code;
    return detail::decodeValue(stored, outValue);
}

std::error_code QSSDomain::GetValue(const char* key, std::shared_ptr<IUUID>& outValue) const {
    return readContainer(*_store, key, ValueKind::kUUID, outValue);
}

std::error_code QSSDomain::GetValue(const char* key, std::shared_ptr<IArray>& outValue) const {
    return readContainer(*_store, key, ValueKind::kArray, outValue);
}

std::error_code QSSDomain::GetValue(const char* key, std::shared_ptr<IHash>& outValue) const {
    return readContainer(*_store, key, ValueKind::kHash, outValue);
}

std::error_code QSSDomain::SetValue(const char* key, bool value, bool commit) {
    return writeStored(*_store, key, detail::storedBool(value), commit);
}

std::error_code QSSDomain::SetValue(const char* key, uint64_t value, bool commit) {
    return writeStored(*_store, key, detail::storedUInt64(value), commit);
}

std::error_code QSSDomain::SetValue(const char* key, const std::string& value, bool commit) {
    return writeStored(*_store, key, detail::storedString(value), commit);
}

// Needed for the same reason as in HashHelper: a char pointer would otherwise convert to bool and
// store true. Null is refused before storedString reads the text.
std::error_code QSSDomain::SetValue(const char* key, const char* value, bool commit) {
    if (value == nullptr) return ErrorCode::kInvalidArgument;
    return writeStored(*_store, key, detail::storedString(value), commit);
}

// Passes the raw pointer, which stays valid because the caller's shared_ptr outlives the call. An
// empty shared_ptr arrives as null and is refused by writeValue.
std::error_code QSSDomain::SetValue(const char* key, const std::shared_ptr<IValue>& value, bool commit) {
    return writeValue(*_store, key, value.get(), commit);
}

std::error_code QSSDomain::SetValue(const char* key, const std::shared_ptr<IUUID>& value, bool commit) {
    return writeValue(*_store, key, value.get(), commit);
}

std::error_code QSSDomain::SetValue(const char* key, const std::shared_ptr<IArray>& value, bool commit) {
    return writeValue(*_store, key, value.get(), commit);
}

std::error_code QSSDomain::SetValue(const char* key, const std::shared_ptr<IHash>& value, bool commit) {
    return writeValue(*_store, key, value.get(), commit);
}

std::error_code QSSDomain::DeleteAndCommit(const char* key) {
    if (!isKey(key)) return ErrorCode::kInvalidArgument;
    // An empty optional in place of a value tells the store to remove the key; the last argument
    // is the commit flag, the only difference from Delete.
    return _store->write(key, std::nullopt, true);
}

std::error_code QSSDomain::Delete(const char* key) {
    if (!isKey(key)) return ErrorCode::kInvalidArgument;
    return _store->write(key, std::nullopt, false);
}

std::error_code QSSDomain::CreateTransaction() {
    return _store->beginTransaction();
}

std::error_code QSSDomain::CommitTransaction() {
    return _store->commitTransaction();
}

// The completion runs on the calling thread before this function returns, and it also runs when
// the commit failed, with the same code that is returned. An empty completion is skipped, since
// calling it would throw.
std::error_code QSSDomain::CommitTransaction(CommitCompletion& completion) {
    std::error_code code = _store->commitTransaction();
    if (completion) completion(code);
    return code;
}

std::error_code QSSDomain::AbortTransaction() {
    return _store->abortTransaction();
}

std::error_code QSSDomain::AddObserver(dispatch_queue_t queue, const std::shared_ptr<IObserver>& observer) {
    return _store->observers().Add(queue, observer);
}

std::error_code QSSDomain::RemoveObserver(const std::shared_ptr<IObserver>& observer) {
    return _store->observers().Remove(observer);
}

// Runs the block between a begin and a commit. A normal return commits and an exception aborts, so
// a block that wants its changes dropped has to throw. When the transaction cannot be opened, the
// block is not run at all.
std::error_code QSSDomain::PerformBlock(const DomainBlock& block) {
    if (!block) return ErrorCode::kInvalidArgument;
    if (std::error_code code = _store->beginTransaction(); code != ErrorCode::kSuccess) return code;
    try {
        block();
    } catch (...) {
        // Its code is not looked at, because the caller gets the block's own exception, rethrown
        // unchanged.
        _store->abortTransaction();
        throw;
    }
    return _store->commitTransaction();
}

} // namespace QenSS
