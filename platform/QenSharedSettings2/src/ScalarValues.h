// The concrete scalar values (immutable).
#pragma once

#include <QenSharedSettings2/Value.h>

namespace QenSS::detail {

// Holds one bool, number or string behind the matching value interface. The content is set in the
// constructor and is const, so one object can be shared by several containers or threads without a
// lock. Copy makes a separate object with the same content, and GetKind tells callers which
// interface fits.
class BoolValue final : public IBool {
public:
    explicit BoolValue(bool value) : _value(value) {}
    ValueKind GetKind() const override { return ValueKind::kBool; }
    bool IsEqual(const IValue& other) const override;
    std::shared_ptr<IValue> Copy() const override { return std::make_shared<BoolValue>(_value); }
    bool GetValue() const override { return _value; }

private:
    const bool _value;
};

class UInt64Value final : public IUInt64 {
public:
    explicit UInt64Value(uint64_t value) : _value(value) {}
    ValueKind GetKind() const override { return ValueKind::kUInt64; }
    bool IsEqual(const IValue& other) const override;
    std::shared_ptr<IValue> Copy() const override { return std::make_shared<UInt64Value>(_value); }
    uint64_t GetValue() const override { return _value; }

private:
    const uint64_t _value;
};

// GetValue returns a reference into the object, so it is valid only while someone holds the value;
// the text behind it never changes.
class StringValue final : public IString {
public:
    // Takes the text by value and moves it in, so a temporary is not copied a second time.
    explicit StringValue(std::string value) : _value(std::move(value)) {}
    ValueKind GetKind() const override { return ValueKind::kString; }
    bool IsEqual(const IValue& other) const override;
    std::shared_ptr<IValue> Copy() const override { return std::make_shared<StringValue>(_value); }
    const std::string& GetValue() const override { return _value; }

private:
    const std::string _value;
};

} // namespace QenSS::detail
