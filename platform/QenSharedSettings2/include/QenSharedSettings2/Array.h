// Array values: an ordered, mutable list of shared values, and its factory.
//
// The array holds shares of the values put in (no copy): a container put in an array and changed
// afterwards is changed inside the array too. Not thread safe.
#pragma once

#include <QenSharedSettings2/Value.h>

#include <cstddef>

namespace QenSS {

class QSS_EXPORT IArray : public IValue {
public:
    virtual size_t GetCount() const = 0;
    // A share of the value at index; out of range: kNoValue, outValue untouched.
    virtual std::error_code GetValue(size_t index, std::shared_ptr<IValue>& outValue) const = 0;
    // NULL value: kInvalidArgument. Appending an array to itself or to one it contains: kInvalidArgument.
    virtual std::error_code Append(const std::shared_ptr<IValue>& value) = 0;
    // Out of range: kNoValue.
    virtual std::error_code Remove(size_t index) = 0;
    virtual void Clear() = 0;
};

class QSS_EXPORT ArrayFactory {
public:
    // A new empty array; 100.
    static std::error_code Create(std::shared_ptr<IArray>& outArray);
};

} // namespace QenSS
