// The value arguments of `qensub build --set`: NAME=VALUE stores a string; NAME:int=, NAME:real=,
// NAME:bool= (true, false, yes, no, 1, 0), NAME:date= (ISO 8601, "Z" or an offset) and
// NAME:data=@FILE store the other property-list types.
#pragma once

#include <QenBase/ZCFObject.h>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub {

struct ValueArgument {
    std::string name;
    ZCFObject<CFTypeRef> value;
};

// False with error set for a malformed argument or value.
bool parseValueArgument(const std::string& text, ValueArgument& out, std::string& error);

// An ISO 8601 date ("2026-12-30T07:25:00Z", "...+01:00", fractions of a second allowed) as an
// absolute time; false when the text is not one.
bool parseISO8601(const std::string& text, CFAbsoluteTime& out);

} // namespace qensub
