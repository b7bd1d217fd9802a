// UUID values and their factory.
//
// Text form: 36 characters, upper-case hex in the groups 8-4-4-4-12 ("68753A44-4D6F-1226-9C60-0050E4C00067"),
// the form CFUUIDCreateString gives. Parsing accepts either case.
#pragma once

#include <QenSharedSettings2/Value.h>

#include <CoreFoundation/CoreFoundation.h>

#include <array>

namespace QenSS {

class QSS_EXPORT IUUID : public IValue {
public:
    virtual std::array<uint8_t, 16> GetBytes() const = 0;
    // Writes the text form into outText; 100.
    virtual std::error_code ToString(std::string& outText) const = 0;
    // The text form as a new CF string (create rule: the caller releases it), or NULL.
    virtual CFStringRef CreateString() const = 0;
    // A new CF UUID with the same bytes (create rule), or NULL.
    virtual CFUUIDRef CreateCFUUID() const = 0;
};

class QSS_EXPORT UUIDFactory {
public:
    // A UUID equal to the CF UUID. NULL: kInvalidArgument, outUUID untouched.
    static std::error_code Create(std::shared_ptr<IUUID>& outUUID, const CFUUIDRef& uuid);
    // A UUID from its text form. Not UUID text: kInvalidArgument, outUUID untouched.
    static std::error_code Create(std::shared_ptr<IUUID>& outUUID, const std::string& text);
    static std::error_code Create(std::shared_ptr<IUUID>& outUUID, const std::array<uint8_t, 16>& bytes);
};

} // namespace QenSS
