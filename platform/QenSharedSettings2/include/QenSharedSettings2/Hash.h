// Hash values: a mutable map from text keys to shared values, its factory and typed entry helpers.
//
// A hash holds shares of the values put in (no copy). A nested hash read back from a hash is that very
// object, so changes made to it are part of the outer hash, and are stored when the outer hash is
// stored in a domain. A hash can never contain itself: storing a hash into itself or into a hash it
// contains gives kInvalidArgument. Keys are UTF-8 text of any length (empty allowed). Not thread safe.
#pragma once

#include <QenSharedSettings2/Array.h>
#include <QenSharedSettings2/UUID.h>

#include <vector>

namespace QenSS {

class QSS_EXPORT IHash : public IValue {
public:
    virtual size_t GetCount() const = 0;
    // The keys in ascending byte order.
    virtual std::vector<std::string> CopyKeys() const = 0;
    // A share of the value under key; absent: kNoValue, outValue untouched.
    virtual std::error_code GetValue(const std::string& key, std::shared_ptr<IValue>& outValue) const = 0;
    // Stores (replaces) the value under key. NULL value: kInvalidArgument.
    virtual std::error_code SetValue(const std::string& key, const std::shared_ptr<IValue>& value) = 0;
    // Stores a nested hash under key (shared, not copied). NULL or a cycle: kInvalidArgument.
    virtual std::error_code SetHash(const std::string& key, const std::shared_ptr<IHash>& hash) = 0;
    // Absent: kNoValue.
    virtual std::error_code RemoveValue(const std::string& key) = 0;
};

class QSS_EXPORT HashFactory {
public:
    // A new empty hash; 100.
    static std::error_code Create(std::shared_ptr<IHash>& outHash);
};

// Typed access to one entry of a hash. Get: 100 with the value; kNoValue when the entry is absent;
// kWrongKind when it holds another kind; kInvalidArgument for a NULL hash. outValue is touched only on
// success. Containers are handed out as the shared objects themselves. Set: stores a new value (for a
// container, a share of it) under key; kInvalidArgument for a NULL hash or value or a cycle.
class QSS_EXPORT HashHelper {
public:
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key, bool& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               uint64_t& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               std::string& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               std::shared_ptr<IUUID>& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               std::shared_ptr<IArray>& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               std::shared_ptr<IHash>& outValue);
    static std::error_code Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                               std::shared_ptr<IValue>& outValue);

    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key, bool value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key, uint64_t value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                               const std::string& value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key, const char* value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                               const std::shared_ptr<IUUID>& value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                               const std::shared_ptr<IArray>& value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                               const std::shared_ptr<IHash>& value);
    static std::error_code Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                               const std::shared_ptr<IValue>& value);
};

} // namespace QenSS
