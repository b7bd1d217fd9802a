// Typed access to the entries of a hash.
#include <QenSharedSettings2/Hash.h>

#include "ScalarValues.h"
#include "ValueOps.h"

namespace QenSS {
namespace {

// The entry under key as Interface (of kind), with the library's codes.
template <typename Interface>
std::error_code entryAs(const std::shared_ptr<IHash>& hash, const std::string& key, ValueKind kind,
                        std::shared_ptr<Interface>& outEntry) {
    // Checked before the hash is dereferenced, and told apart from a key without an entry, which
    // has its own code.
    if (hash == nullptr) return ErrorCode::kInvalidArgument;
    std::shared_ptr<IValue> value;
    // The hash's own code goes back unchanged; a HashValue answers a missing key with kNoValue.
    if (std::error_code code = hash->GetValue(key, value); code != ErrorCode::kSuccess) return code;
    std::shared_ptr<Interface> typed = detail::valueAs<Interface>(value, kind);
    // A null result from valueAs means the entry exists but is not of the kind asked for. Nothing
    // is converted, and outEntry keeps its old value.
    if (typed == nullptr) return ErrorCode::kWrongKind;
    outEntry = std::move(typed);
    return ErrorCode::kSuccess;
}

// Builds on entryAs and unwraps the scalar. Interface and kind are passed separately and nothing
// here ties them together, so each caller must name a matching pair, such as IBool with kBool. On
// failure outValue is not touched, so a default the caller put there survives.
template <typename Interface, typename T>
std::error_code scalarEntry(const std::shared_ptr<IHash>& hash, const std::string& key, ValueKind kind,
                            T& outValue) {
    std::shared_ptr<Interface> entry;
    std::error_code code = entryAs(hash, key, kind, entry);
    // For strings this assignment makes a copy, so outValue stays valid after the entry is let go.
    if (code == ErrorCode::kSuccess) outValue = entry->GetValue();
    return code;
}

// Common last step of the setters that write through SetValue. Only the hash is checked here; a
// null value is left for the hash to judge, and HashValue refuses it with kInvalidArgument.
std::error_code store(const std::shared_ptr<IHash>& hash, const std::string& key,
                      const std::shared_ptr<IValue>& value) {
    if (hash == nullptr) return ErrorCode::kInvalidArgument;
    return hash->SetValue(key, value);
}

} // namespace

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key, bool& outValue) {
    return scalarEntry<IBool>(hash, key, ValueKind::kBool, outValue);
}

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                uint64_t& outValue) {
    return scalarEntry<IUInt64>(hash, key, ValueKind::kUInt64, outValue);
}

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                std::string& outValue) {
    return scalarEntry<IString>(hash, key, ValueKind::kString, outValue);
}

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                std::shared_ptr<IUUID>& outValue) {
    return entryAs(hash, key, ValueKind::kUUID, outValue);
}

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                std::shared_ptr<IArray>& outValue) {
    return entryAs(hash, key, ValueKind::kArray, outValue);
}

std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                std::shared_ptr<IHash>& outValue) {
    return entryAs(hash, key, ValueKind::kHash, outValue);
}

// No kind is checked, which suits a caller who does not know what is stored and will ask the value
// for its kind.
std::error_code HashHelper::Get(const std::shared_ptr<IHash>& hash, const std::string& key,
                                std::shared_ptr<IValue>& outValue) {
    if (hash == nullptr) return ErrorCode::kInvalidArgument;
    return hash->GetValue(key, outValue);
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key, bool value) {
    return store(hash, key, std::make_shared<detail::BoolValue>(value));
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key, uint64_t value) {
    return store(hash, key, std::make_shared<detail::UInt64Value>(value));
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const std::string& value) {
    return store(hash, key, std::make_shared<detail::StringValue>(value));
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above the conversion to std::string. The text "no" would then be
// stored as true.
std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const char* value) {
    if (value == nullptr) return ErrorCode::kInvalidArgument;
    // The explicit std::string selects the string overload; passing the pointer on would call this
    // function again without end.
    return Set(hash, key, std::string(value));
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const std::shared_ptr<IUUID>& value) {
    return store(hash, key, value);
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const std::shared_ptr<IArray>& value) {
    return store(hash, key, value);
}

// Goes through SetHash instead of store, so the hash implementation decides how a nested hash is
// taken in. HashValue forwards it to SetValue, where the null and containment checks apply to it
// too.
std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const std::shared_ptr<IHash>& value) {
    if (hash == nullptr) return ErrorCode::kInvalidArgument;
    return hash->SetHash(key, value);
}

std::error_code HashHelper::Set(const std::shared_ptr<IHash>& hash, const std::string& key,
                                const std::shared_ptr<IValue>& value) {
    return store(hash, key, value);
}

} // namespace QenSS
