// Typed settings values: the IValue family and the scalar values (bool, unsigned 64-bit, text).
//
// Values are held through std::shared_ptr. Scalars are immutable; arrays and hashes (Array.h, Hash.h)
// are mutable containers of shared values and are not thread safe: one thread uses one container at a
// time. A domain stores a snapshot of a value when it is set, and every Get makes new objects.
#pragma once

#include <QenSharedSettings2/ErrorCode.h>

#include <cstdint>
#include <memory>
#include <string>

namespace QenSS {

enum class ValueKind : int { kBool = 1, kUInt64 = 2, kString = 3, kUUID = 4, kArray = 5, kHash = 6 };

class QSS_EXPORT IValue {
public:
    virtual ~IValue();
    virtual ValueKind GetKind() const = 0;
    // Deep equality: same kind and same content (containers compared entry by entry).
    virtual bool IsEqual(const IValue& other) const = 0;
    // A deep copy: containers are copied with all they hold.
    virtual std::shared_ptr<IValue> Copy() const = 0;
};

class QSS_EXPORT IBool : public IValue {
public:
    virtual bool GetValue() const = 0;
};

class QSS_EXPORT IUInt64 : public IValue {
public:
    virtual uint64_t GetValue() const = 0;
};

// Text is a byte string; any bytes, NUL included, round trip at the top level of a domain. Text inside
// arrays and hashes, and hash keys, must be UTF-8 (storing anything else gives kInvalidArgument).
class QSS_EXPORT IString : public IValue {
public:
    virtual const std::string& GetValue() const = 0;
};

// Makes scalar values; always 100.
class QSS_EXPORT ValueFactory {
public:
    static std::error_code Create(std::shared_ptr<IValue>& outValue, bool value);
    static std::error_code Create(std::shared_ptr<IValue>& outValue, uint64_t value);
    static std::error_code Create(std::shared_ptr<IValue>& outValue, const std::string& value);
    static std::error_code Create(std::shared_ptr<IValue>& outValue,
                                  const char* value); // NULL: kInvalidArgument
};

} // namespace QenSS
