// Scalar values and their factory.
#include "ScalarValues.h"

#include "ValueOps.h"

namespace QenSS {

// Makes scalar values and compares them. The factory wraps a plain bool, number or text in a new
// shared object, and each IsEqual passes both values to the common valuesEqual. Keeping those
// bodies here spares ScalarValues.h from including ValueOps.h.
IValue::~IValue() = default;

namespace detail {

bool BoolValue::IsEqual(const IValue& other) const {
    return valuesEqual(*this, other);
}
bool UInt64Value::IsEqual(const IValue& other) const {
    return valuesEqual(*this, other);
}
bool StringValue::IsEqual(const IValue& other) const {
    return valuesEqual(*this, other);
}

} // namespace detail

std::error_code ValueFactory::Create(std::shared_ptr<IValue>& outValue, bool value) {
    outValue = std::make_shared<detail::BoolValue>(value);
    return ErrorCode::kSuccess;
}

std::error_code ValueFactory::Create(std::shared_ptr<IValue>& outValue, uint64_t value) {
    outValue = std::make_shared<detail::UInt64Value>(value);
    return ErrorCode::kSuccess;
}

// Copies the text, so the caller may change or free its own string afterwards.
std::error_code ValueFactory::Create(std::shared_ptr<IValue>& outValue, const std::string& value) {
    outValue = std::make_shared<detail::StringValue>(value);
    return ErrorCode::kSuccess;
}

// Keeps a char pointer from converting to bool. Null is refused first, since std::string must not
// be built from it, and outValue then stays as it was.
std::error_code ValueFactory::Create(std::shared_ptr<IValue>& outValue, const char* value) {
    if (value == nullptr) return ErrorCode::kInvalidArgument;
    return Create(outValue, std::string(value));
}

} // namespace QenSS
