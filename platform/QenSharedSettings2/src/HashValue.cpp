// Hash values and their factory.
#include <QenSharedSettings2/Hash.h>

#include "ValueOps.h"

#include <map>

namespace QenSS {
namespace {

// Keeps a hash in memory as a sorted map from key to shared value. Equality and copying are left
// to the helpers in ValueOps.h, while lookups and changes work on the map directly. Values are
// held by pointer, not copied, and no lock is taken, so threads that share a changing hash must
// take turns.
class HashValue final : public IHash {
public:
    ValueKind GetKind() const override { return ValueKind::kHash; }
    bool IsEqual(const IValue& other) const override { return detail::valuesEqual(*this, other); }
    std::shared_ptr<IValue> Copy() const override { return detail::copyValue(*this); }
    size_t GetCount() const override { return _entries.size(); }

    // The keys come out in ascending byte order because the map is sorted: entries added as "b",
    // then "a", are listed as "a", "b".
    std::vector<std::string> CopyKeys() const override {
        std::vector<std::string> keys;
        keys.reserve(_entries.size());
        for (const auto& entry : _entries)
            keys.push_back(entry.first);
        return keys;
    }

    // Hands out the stored pointer itself, so a change made to a returned container shows in this
    // hash. outValue is untouched when the key is missing.
    std::error_code GetValue(const std::string& key, std::shared_ptr<IValue>& outValue) const override {
        auto found = _entries.find(key);
        if (found == _entries.end()) return ErrorCode::kNoValue;
        outValue = found->second;
        return ErrorCode::kSuccess;
    }

    std::error_code SetValue(const std::string& key, const std::shared_ptr<IValue>& value) override {
        // A hash that could be reached from its own entries would form a shared_ptr cycle and
        // never be freed, so a value that contains this hash is refused before the map changes.
        if (value == nullptr || detail::containsValue(*value, this)) return ErrorCode::kInvalidArgument;
        _entries[key] = value;
        return ErrorCode::kSuccess;
    }

    std::error_code SetHash(const std::string& key, const std::shared_ptr<IHash>& hash) override {
        return SetValue(key, hash);
    }

    std::error_code RemoveValue(const std::string& key) override {
        return _entries.erase(key) == 1 ? ErrorCode::kSuccess : ErrorCode::kNoValue;
    }

private:
    std::map<std::string, std::shared_ptr<IValue>> _entries;
};

} // namespace

std::error_code HashFactory::Create(std::shared_ptr<IHash>& outHash) {
    outHash = std::make_shared<HashValue>();
    return ErrorCode::kSuccess;
}

} // namespace QenSS
