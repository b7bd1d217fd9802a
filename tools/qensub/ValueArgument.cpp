// Parsing typed value arguments.
#include "ValueArgument.h"

#include "FileInput.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qensub {
namespace {

ZCFObject<CFTypeRef> cfString(const std::string& text) {
    return ZCFObject<CFTypeRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

bool parseInteger(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool parseReal(const std::string& text, double& out) {
    if (text.empty()) return false;
    // The C library's strtod follows the locale's decimal separator; the command keeps the C locale.
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

} // namespace

bool parseISO8601(const std::string& text, CFAbsoluteTime& out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, consumed = 0;
    double second = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return false;
    const std::string zone = text.substr(static_cast<std::size_t>(consumed));
    int offset = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int zoneHours = 0, zoneMinutes = 0;
        if (std::sscanf(zone.c_str() + 1, "%2d:%2d", &zoneHours, &zoneMinutes) != 2 || zoneHours > 23 ||
            zoneMinutes > 59)
            return false;
        offset = (zone[0] == '+' ? 1 : -1) * (zoneHours * 3600 + zoneMinutes * 60);
    } else {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second < 0 ||
        second >= 61)
        return false;
    CFGregorianDate date;
    date.year = year;
    date.month = static_cast<SInt8>(month);
    date.day = static_cast<SInt8>(day);
    date.hour = static_cast<SInt8>(hour);
    date.minute = static_cast<SInt8>(minute);
    date.second = second;
    if (!CFGregorianDateIsValid(date, kCFGregorianAllUnits)) return false;
    out = CFGregorianDateGetAbsoluteTime(date, nullptr) - offset;
    return true;
}

bool parseValueArgument(const std::string& text, ValueArgument& out, std::string& error) {
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "'" + text + "' is not NAME=VALUE";
        return false;
    }
    std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    std::string type = "string";
    const std::string::size_type colon = name.rfind(':');
    if (colon != std::string::npos) {
        type = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    if (name.empty()) {
        error = "'" + text + "' has no name";
        return false;
    }
    out.name = name;
    long long integer = 0;
    double real = 0;
    if (type == "string") {
        out.value = cfString(value);
    } else if (type == "int" && parseInteger(value, integer)) {
        out.value.reset(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &integer));
    } else if (type == "real" && parseReal(value, real)) {
        out.value.reset(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &real));
    } else if (type == "bool" && (value == "true" || value == "yes" || value == "1")) {
        out.value.reset(CFRetain(kCFBooleanTrue));
    } else if (type == "bool" && (value == "false" || value == "no" || value == "0")) {
        out.value.reset(CFRetain(kCFBooleanFalse));
    } else if (type == "date" && parseISO8601(value, real)) {
        out.value.reset(CFDateCreate(kCFAllocatorDefault, real));
    } else if (type == "data" && value.size() > 1 && value[0] == '@') {
        ZCFObject<CFDataRef> bytes = readInput(value.substr(1), error);
        if (!bytes) return false;
        out.value.reset(bytes.release());
    } else if (type == "string" || type == "int" || type == "real" || type == "bool" || type == "date" ||
               type == "data") {
        error = "'" + value + "' is not a " + type + " value (in '" + text + "')";
        return false;
    } else {
        error = "unknown type '" + type + "' in '" + text + "' (string, int, real, bool, date, data)";
        return false;
    }
    if (!out.value) {
        error = "cannot make a value of '" + text + "'";
        return false;
    }
    return true;
}

} // namespace qensub
