// Numbers for the event translator. Parsing goes through the *_l functions with the C locale, so a
// process whose numeric locale writes "2,5" still reads the text 2.5 as two and a half.
#include "translate/NumberValues.h"

#include <QenBase/QenException.h>

#include <cstdlib>
#include <cwchar>
#include <locale.h>

namespace QenSubSDK {
namespace translate {

namespace {

locale_t cLocale() {
    // glibc answers "C" with its built-in locale object, so this cannot fail; it is never freed.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

CFStringRef createText(const char* digits, const char* end) {
    CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(digits),
                                               end - digits, kCFStringEncodingASCII, false);
    if (text == nullptr) throw QenException::LogicError("inTypeRef");
    return text;
}

// Writes the digits of magnitude backwards, ending at end; returns where they start.
char* writeDigits(uint64_t magnitude, char* end) {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return p;
}

} // namespace

CFNumberRef createNumber(CFNumberType type, const void* value) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, type, value);
    if (number == nullptr) throw QenException::LogicError("inTypeRef");
    return number;
}

CFStringRef createDecimalText(int64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* start = writeDigits(magnitude, end);
    if (value < 0) *--start = '-';
    return createText(start, end);
}

CFStringRef createUnsignedDecimalText(uint64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    return createText(writeDigits(value, end), end);
}

unsigned long parseULong(const char* text) {
    return strtoul_l(text, nullptr, 10, cLocale());
}
long parseLong(const char* text) {
    return strtol_l(text, nullptr, 10, cLocale());
}
unsigned long long parseULongLong(const char* text) {
    return strtoull_l(text, nullptr, 10, cLocale());
}
long long parseLongLong(const char* text) {
    return strtoll_l(text, nullptr, 10, cLocale());
}
float parseFloat(const char* text) {
    return strtof_l(text, nullptr, cLocale());
}
double parseDouble(const char* text) {
    return strtod_l(text, nullptr, cLocale());
}
unsigned long parseULong(const wchar_t* text) {
    return wcstoul_l(text, nullptr, 10, cLocale());
}
long parseLong(const wchar_t* text) {
    return wcstol_l(text, nullptr, 10, cLocale());
}
unsigned long long parseULongLong(const wchar_t* text) {
    return wcstoull_l(text, nullptr, 10, cLocale());
}
float parseFloat(const wchar_t* text) {
    return wcstof_l(text, nullptr, cLocale());
}
double parseDouble(const wchar_t* text) {
    return wcstod_l(text, nullptr, cLocale());
}

} // namespace translate
} // namespace QenSubSDK
