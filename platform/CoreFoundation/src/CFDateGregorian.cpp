// Gregorian dates and units of absolute times. Dates use the proleptic Gregorian rules directly; the
// calendar units (years, months, days) of differences and sums go through ICU's Gregorian calendar in
// the time zone, so that month lengths, leap years and changes of offset count as on a wall clock.
#include "CFTimeZoneInternal.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <unicode/gregocal.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;
// 31 years with eight leap days: 31 * 365 + 8.
constexpr int64_t kDaysFrom1970To2001 = 11323;
constexpr double kMaxGregorianSeconds = 3.0e16; // about 950 million years: the year fits in SInt32
constexpr CFOptionFlags kCalendarUnits =
    kCFGregorianUnitsYears | kCFGregorianUnitsMonths | kCFGregorianUnitsDays;

// Division in C++ truncates toward zero; this rounds down, so that negative years and months fall
// into the right period. For -1 and 12, truncation gives 0 and the correction makes it -1.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The year is counted from March, which puts the leap day at its very end. January and
    // February therefore belong to the year before.
    year -= month <= 2;
    int64_t era = floorDiv(year, 400);
    int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for
    // April, 61 for May.
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2001-01-01 the era is 5 and the day of the era 306, so 730485 + 306 - 719468 = 11323.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, with the same March-based years.
void civilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    int64_t era = floorDiv(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999, which gives year 399 and not 400.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 306 gives 1532 / 153 = 10, which is January.
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

bool isLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table; CFGregorianDateIsValid checks it before
// calling.
int daysInMonth(int64_t year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

double offsetAt(CFTimeZoneRef tz, CFAbsoluteTime at) {
    return tz == nullptr ? 0.0 : CFTimeZoneGetSecondsFromGMT(tz, at);
}

// A proleptic Gregorian calendar in the time zone, set to the instant at; NULL when ICU cannot.
std::unique_ptr<icu::GregorianCalendar> calendarAt(CFTimeZoneRef tz, CFAbsoluteTime at) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's operator new answers NULL instead of throwing.
    std::unique_ptr<icu::GregorianCalendar> calendar(
        new icu::GregorianCalendar(_CFTimeZoneGetICUTimeZone(tz), status));
    if (calendar == nullptr) return nullptr;
    // ICU otherwise changes to the Julian calendar for dates before October 1582. Moving the
    // change to the earliest date keeps it in agreement with daysFromCivil.
    calendar->setGregorianChange(U_DATE_MIN, status);
    calendar->setTime(_CFAbsoluteTimeToUDate(at), status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// Seconds from the instant the calendar was set to (startUDate) to where it is now.
double secondsMoved(icu::GregorianCalendar& calendar, double startUDate, UErrorCode& status) {
    return (calendar.getTime(status) - startUDate) / 1000.0;
}

// Whole units of unitSeconds in *remaining, truncated toward zero and saturated to SInt32; the rest
// stays in *remaining.
SInt32 takeWholeUnits(double* remaining, double unitSeconds) {
    // With -5400 seconds and a unit of 3600 the count is -1 and -1800 stays, so the parts of a
    // negative difference are not of mixed sign.
    double count = std::trunc(*remaining / unitSeconds);
    // Converting a double outside the range of SInt32 is undefined, so the limit comes before the
    // cast. What exceeds it stays in *remaining for the smaller units.
    count = std::fmin(std::fmax(count, static_cast<double>(INT32_MIN)), static_cast<double>(INT32_MAX));
    *remaining -= count * unitSeconds;
    return static_cast<SInt32>(count);
}

} // namespace

// Checks only the fields named in unitFlags. The day is the exception: its limit depends on the
// month and year, so an invalid month fails it even when months were not asked for.
Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags) {
    bool monthValid = gdate.month >= 1 && gdate.month <= 12;
    if ((unitFlags & kCFGregorianUnitsMonths) && !monthValid) return false;
    if ((unitFlags & kCFGregorianUnitsDays) &&
        (!monthValid || gdate.day < 1 || gdate.day > daysInMonth(gdate.year, gdate.month))) {
        return false;
    }
    if ((unitFlags & kCFGregorianUnitsHours) && (gdate.hour < 0 || gdate.hour > 23)) return false;
    if ((unitFlags & kCFGregorianUnitsMinutes) && (gdate.minute < 0 || gdate.minute > 59)) return false;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused.
    if ((unitFlags & kCFGregorianUnitsSeconds) && !(gdate.second >= 0.0 && gdate.second < 60.0)) return false;
    return true;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz) {
    int64_t monthIndex = static_cast<int64_t>(gdate.month) - 1;
    // Months outside 1 to 12 carry into the year: month 13 of 2001 becomes January 2002, and month
    // 0 becomes December 2000.
    int64_t year = static_cast<int64_t>(gdate.year) + floorDiv(monthIndex, 12);
    int month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    // Counting from the first of the month lets the day overflow as well: January 32 is February
    // 1, and day 0 is the last day of the month before.
    int64_t days = daysFromCivil(year, month, 1) - kDaysFrom1970To2001 + (gdate.day - 1);
    double local =
        static_cast<double>(days) * kSecondsPerDay + gdate.hour * 3600.0 + gdate.minute * 60.0 + gdate.second;
    if (tz == nullptr) return local;
    // The offset depends on the instant sought: take the offset at a first guess, then at its result.
    double guess = local - offsetAt(tz, local);
    // Say the offset goes from -18000 to -14400 at instant T, and local is T - 14400 + 600. Read
    // as an instant it lies before T, so the guess uses -18000 and gives T + 4200; the offset
    // there is -14400, and the result is T + 600.
    return local - offsetAt(tz, guess);
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz) {
    CFGregorianDate result = {0, 0, 0, 0, 0, 0.0};
    // The result with every field zero marks a time that cannot be expressed; its month 0 does not
    // occur in a real date.
    if (!std::isfinite(at) || std::fabs(at) > kMaxGregorianSeconds) return result;
    double local = at + offsetAt(tz, at);
    // Rounding down puts times before 2001 on the earlier day: -1 second is day -1 with 86399
    // seconds left, which is 2000-12-31 23:59:59.
    double dayNumber = std::floor(local / kSecondsPerDay);
    double seconds = local - dayNumber * kSecondsPerDay;
    // For -1e-12 the day is -1 and the sum rounds to exactly 86400, which would otherwise give
    // hour 24.
    if (seconds >= kSecondsPerDay) { // rounding just below a midnight
        dayNumber += 1;
        seconds -= kSecondsPerDay;
    }
    if (seconds < 0.0) seconds = 0.0;
    int64_t year;
    int month, day;
    civilFromDays(static_cast<int64_t>(dayNumber) + kDaysFrom1970To2001, &year, &month, &day);
    int hour = static_cast<int>(seconds / 3600.0);
    int minute = static_cast<int>((seconds - hour * 3600.0) / 60.0);
    result.year = static_cast<SInt32>(year);
    result.month = static_cast<SInt8>(month);
    result.day = static_cast<SInt8>(day);
    result.hour = static_cast<SInt8>(hour);
    result.minute = static_cast<SInt8>(minute);
    result.second = seconds - hour * 3600.0 - minute * 60.0;
    return result;
}

CFAbsoluteTime CFAbsoluteTimeAddGregorianUnits(CFAbsoluteTime at, CFTimeZoneRef tz, CFGregorianUnits units) {
    if (!std::isfinite(at)) return at;
    CFAbsoluteTime result = at;
    if (units.years != 0 || units.months != 0 || units.days != 0) {
        std::unique_ptr<icu::GregorianCalendar> calendar = calendarAt(tz, at);
        if (calendar == nullptr) return at;
        UErrorCode status = U_ZERO_ERROR;
        double start = calendar->getTime(status);
        // The order of the three steps shows in the result, since ICU pins a day to the length of
        // the month. 2001-01-30 plus one month and one day goes to February 28 and then March 1;
        // with the day first it would end on February 28.
        calendar->add(UCAL_YEAR, units.years, status);
        calendar->add(UCAL_MONTH, units.months, status);
        calendar->add(UCAL_DATE, units.days, status);
        double moved = secondsMoved(*calendar, start, status);
        if (U_FAILURE(status)) return at;
        // Only the distance moved comes from the calendar, so the result builds on the original
        // value rather than on its conversion to milliseconds and back.
        result += moved;
    }
    // Hours and smaller units are elapsed time. Across a change of offset, 24 hours can therefore
    // end at another wall-clock time than one day does.
    return result + units.hours * 3600.0 + units.minutes * 60.0 + units.seconds;
}

CFGregorianUnits CFAbsoluteTimeGetDifferenceAsGregorianUnits(CFAbsoluteTime at1, CFAbsoluteTime at2,
                                                             CFTimeZoneRef tz, CFOptionFlags unitFlags) {
    CFGregorianUnits units = {0, 0, 0, 0, 0, 0.0};
    if (!std::isfinite(at1) || !std::isfinite(at2)) return units;
    double remaining = at1 - at2;
    if (unitFlags & kCalendarUnits) {
        // The calendar starts at at2, and each fieldDifference moves it toward at1 by the units it
        // counted. The next call sees only what is left, so the units must go from largest to
        // smallest.
        std::unique_ptr<icu::GregorianCalendar> calendar = calendarAt(tz, at2);
        if (calendar == nullptr) return units;
        UErrorCode status = U_ZERO_ERROR;
        double start = calendar->getTime(status);
        double target = _CFAbsoluteTimeToUDate(at1);
        if (unitFlags & kCFGregorianUnitsYears)
            units.years = calendar->fieldDifference(target, UCAL_YEAR, status);
        if (unitFlags & kCFGregorianUnitsMonths)
            units.months = calendar->fieldDifference(target, UCAL_MONTH, status);
        if (unitFlags & kCFGregorianUnitsDays)
            units.days = calendar->fieldDifference(target, UCAL_DATE, status);
        double moved = secondsMoved(*calendar, start, status);
        // Units counted before the failure are dropped too, so the caller does not get a partial
        // difference.
        if (U_FAILURE(status)) return CFGregorianUnits{0, 0, 0, 0, 0, 0.0};
        remaining = at1 - (at2 + moved);
    }
    // A unit not asked for stays in the remainder for the next one: 5400 seconds are 1 hour and 30
    // minutes, or 90 minutes when only minutes are wanted.
    if (unitFlags & kCFGregorianUnitsHours) units.hours = takeWholeUnits(&remaining, 3600.0);
    if (unitFlags & kCFGregorianUnitsMinutes) units.minutes = takeWholeUnits(&remaining, 60.0);
    if (unitFlags & kCFGregorianUnitsSeconds) units.seconds = remaining;
    return units;
}
