// Reading decimal numbers from the start of a string.
#include "CFStringInternal.h"

#include <climits>
#include <cstdlib>
#include <locale.h>
#include <string>

using namespace cfstring;

namespace {

bool isSpace(UniChar u) {
    return u == ' ' || (u >= 0x09 && u <= 0x0D);
}

CFIndex skipSpace(const View& v) {
    CFIndex i = 0;
    while (i < v.length && isSpace(v.at(i)))
        ++i;
    return i;
}

} // namespace

SInt32 CFStringGetIntValue(CFStringRef str) {
    View v = viewOf(str);
    CFIndex i = skipSpace(v);
    bool negative = false;
    if (i < v.length && (v.at(i) == '-' || v.at(i) == '+')) negative = v.at(i++) == '-';
    long long value = 0;
    for (; i < v.length && v.at(i) >= '0' && v.at(i) <= '9'; ++i) {
        value = value * 10 + (v.at(i) - '0');
        // Capping at 2147483648 keeps long digit runs from overflowing, and it is just large
        // enough to give INT_MIN when negated. Without a minus sign the same value is reduced to
        // INT_MAX below. Text without digits gives 0.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<SInt32>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<SInt32>(value);
}

double CFStringGetDoubleValue(CFStringRef str) {
    View v = viewOf(str);
    std::string text;
    for (CFIndex i = skipSpace(v); i < v.length; ++i) {
        UniChar u = v.at(i);
        // Only these characters reach strtod, so it cannot read "inf", "nan" or hexadecimal:
        // "0x10" gives 0. strtod itself stops at the first misplaced sign, so "1.5-2" gives 1.5.
        bool numeric = (u >= '0' && u <= '9') || u == '.' || u == 'e' || u == 'E' || u == '+' || u == '-';
        if (!numeric) break;
        text.push_back(static_cast<char>(u));
    }
    if (text.empty()) return 0;
    // The "C" locale keeps "." as the decimal point whatever the process locale is. It is created
    // once and kept.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::strtod(text.c_str(), nullptr);
    return strtod_l(text.c_str(), nullptr, cLocale);
}
