// Array values and their factory.
#include <QenSharedSettings2/Array.h>

#include "ValueOps.h"

#include <vector>

namespace QenSS {
namespace {

// Elements are held as shared pointers, so Append and GetValue hand the same object to and from
// the caller instead of copying it: a nested array changed through the caller's pointer changes in
// here too.
class ArrayValue final : public IArray {
public:
    ValueKind GetKind() const override { return ValueKind::kArray; }
    bool IsEqual(const IValue& other) const override { return detail::valuesEqual(*this, other); }
    std::shared_ptr<IValue> Copy() const override { return detail::copyValue(*this); }
    size_t GetCount() const override { return _values.size(); }

    std::error_code GetValue(size_t index, std::shared_ptr<IValue>& outValue) const override {
        // An index equal to the count is already out of range, and outValue then keeps what it
        // held.
        if (index >= _values.size()) return ErrorCode::kNoValue;
        outValue = _values[index];
        return ErrorCode::kSuccess;
    }

    std::error_code Append(const std::shared_ptr<IValue>& value) override {
        // Checked before the push, so a refused value leaves the array as it was; an array
        // reachable from itself would give deep walks no end.
        if (value == nullptr || detail::containsValue(*value, this)) return ErrorCode::kInvalidArgument;
        _values.push_back(value);
        return ErrorCode::kSuccess;
    }

    std::error_code Remove(size_t index) override {
        if (index >= _values.size()) return ErrorCode::kNoValue;
        // Later elements move down by one: after removing index 1 of three, the old index 2 is
        // found at index 1.
        _values.erase(_values.begin() + static_cast<std::ptrdiff_t>(index));
        return ErrorCode::kSuccess;
    }

    void Clear() override { _values.clear(); }

private:
    std::vector<std::shared_ptr<IValue>> _values;
};

} // namespace

std::error_code ArrayFactory::Create(std::shared_ptr<IArray>& outArray) {
    outArray = std::make_shared<ArrayValue>();
    return ErrorCode::kSuccess;
}

} // namespace QenSS
