#include "InternetTimeText.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace QenSubSDK {
namespace InternetTimeText {

namespace {

constexpr const char kWeekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr double kMillisPerDay = 86400000.0;

struct Civil {
    std::int64_t year;
    int month, day; // 1-12, 1-31
};

// Days since 1 January 1970 of a proleptic Gregorian date, counted in 400-year eras of 146097 days
// whose years start on 1 March (so that the leap day ends a year).
std::int64_t daysFromCivil(Civil c) {
    const std::int64_t y = c.year - (c.month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (c.month + (c.month > 2 ? -3 : 9)) + 2) / 5 + c.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

Civil civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March
    Civil c;
    c.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    c.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    c.year = yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

// 0 = Sunday; 1 January 1970 was a Thursday.
int weekdayOf(std::int64_t days) {
    const std::int64_t weekday = (days + 4) % 7;
    return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

char* putTwoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// Reads count digits at text; false when one is not a digit.
bool digits(const char* text, int count, int* value) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// The index of the three-letter name at text in names, or -1.
template <size_t N> int nameIndex(const char* text, const char (&names)[N][4]) {
    for (size_t i = 0; i < N; ++i)
        if (std::memcmp(text, names[i], 3) == 0) return static_cast<int>(i);
    return -1;
}

} // namespace

size_t write(CFAbsoluteTime at, char* out) {
    if (!std::isfinite(at)) return 0;
    // The fields as the formatter takes them from the instant: milliseconds since 1970, whole days
    // rounded down, then the milliseconds of the day cut to an integer.
    const double millis = (at + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
    const double days = std::floor(millis / kMillisPerDay);
    if (!(days > -1.0e9 && days < 1.0e9)) return 0;
    const double inDay = millis - days * kMillisPerDay;
    if (!(inDay >= 0 && inDay < kMillisPerDay)) return 0;
    const std::int64_t dayNumber = static_cast<std::int64_t>(days);
    const Civil c = civilFromDays(dayNumber);
    if (c.year < kFirstDirectYear || c.year > kLastDirectYear) return 0;
    const int seconds = static_cast<int>(inDay) / 1000;

    char* p = out;
    std::memcpy(p, kWeekdays[weekdayOf(dayNumber)], 3);
    p += 3;
    *p++ = ',';
    *p++ = ' ';
    if (c.day >= 10) *p++ = static_cast<char>('0' + c.day / 10);
    *p++ = static_cast<char>('0' + c.day % 10);
    *p++ = ' ';
    std::memcpy(p, kMonths[c.month - 1], 3);
    p += 3;
    *p++ = ' ';
    p = putTwoDigits(p, static_cast<int>(c.year / 100));
    p = putTwoDigits(p, static_cast<int>(c.year % 100));
    *p++ = ' ';
    p = putTwoDigits(p, seconds / 3600);
    *p++ = ':';
    p = putTwoDigits(p, seconds / 60 % 60);
    *p++ = ':';
    p = putTwoDigits(p, seconds % 60);
    std::memcpy(p, " GMT", 5);
    return static_cast<size_t>(p + 4 - out);
}

bool read(const char* text, size_t length, CFAbsoluteTime* at) {
    // "Www, D Mmm YYYY HH:MM:SS GMT": 28 bytes with a one-digit day, 29 with two.
    if (length != 28 && length != 29) return false;
    const size_t dayDigits = length - 27;
    const char* p = text;
    const int weekday = nameIndex(p, kWeekdays);
    if (weekday < 0 || p[3] != ',' || p[4] != ' ') return false;
    p += 5;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!digits(p, static_cast<int>(dayDigits), &day) || p[dayDigits] != ' ') return false;
    p += dayDigits + 1;
    const int month = nameIndex(p, kMonths) + 1;
    if (month == 0 || p[3] != ' ') return false;
    p += 4;
    if (!digits(p, 4, &year) || p[4] != ' ' || !digits(p + 5, 2, &hour) || p[7] != ':' ||
        !digits(p + 8, 2, &minute) || p[10] != ':' || !digits(p + 11, 2, &second) ||
        std::memcmp(p + 13, " GMT", 4) != 0)
        return false;
    if (year < kFirstDirectYear || year > kLastDirectYear || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    const std::int64_t days = daysFromCivil({year, month, day});
    if (weekdayOf(days) != weekday) return false;
    const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    *at = static_cast<double>(unixSeconds) - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

} // namespace InternetTimeText
} // namespace QenSubSDK
