// The stored form of a value: its kind, plus a number (bool, unsigned 64-bit) or bytes (text, the
// sixteen bytes of a UUID, or the JSON text of an array or hash).
//
// Inside arrays and hashes every value is a one-member JSON object naming its kind:
// {"b":true} {"u":42} {"s":"text"} {"g":"<UUID text>"} {"a":[...]} {"h":{"key":...}}.
// Nesting is limited to kMaxDepth levels, both when encoding and when decoding.
#pragma once

#include <QenSharedSettings2/Hash.h>

namespace QenSS::detail {

constexpr int kMaxDepth = 64;

struct StoredValue {
    ValueKind kind = ValueKind::kBool;
    uint64_t number = 0;
    std::string bytes;
};

StoredValue storedBool(bool value);
StoredValue storedUInt64(uint64_t value);
StoredValue storedString(std::string value);

// kInvalidArgument for a value that cannot be stored (a kind it does not implement, text in a container
// that is not UTF-8, nesting deeper than kMaxDepth).
std::error_code encodeValue(const IValue& value, StoredValue& outStored);
// kCorrupt for a stored form that is not valid.
std::error_code decodeValue(const StoredValue& stored, std::shared_ptr<IValue>& outValue);

} // namespace QenSS::detail
