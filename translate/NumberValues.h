// Numbers for the event translator: CF numbers, decimal texts, and number parsing in the C locale.
// Internal to the translate component. Ownership: create rule. Errors: the create functions throw
// QenException::LogicError("inTypeRef") when the CF value cannot be created.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

namespace QenSubSDK {
namespace translate {

CFNumberRef createNumber(CFNumberType type, const void* value);
// "%qi" and "%hu"/"%u" texts: the decimal digits, with a minus sign for negative values.
CFStringRef createDecimalText(int64_t value);
CFStringRef createUnsignedDecimalText(uint64_t value);

// The longest prefix that forms a number (0 when there is none), read as strtoul and its relatives
// read it in the C locale, whatever the process's locale is. Wide text is NUL-terminated wchar_t,
// which is UTF-32 in host order.
unsigned long parseULong(const char* text);
long parseLong(const char* text);
unsigned long long parseULongLong(const char* text);
long long parseLongLong(const char* text);
float parseFloat(const char* text);
double parseDouble(const char* text);
unsigned long parseULong(const wchar_t* text);
long parseLong(const wchar_t* text);
unsigned long long parseULongLong(const wchar_t* text);
float parseFloat(const wchar_t* text);
double parseDouble(const wchar_t* text);

} // namespace translate
} // namespace QenSubSDK
