// CFDate: immutable points in time, the absolute-time clock and Gregorian calendar arithmetic.
//
// An absolute time (CFAbsoluteTime, a double) counts seconds since the reference date, 1 January 2001
// 00:00:00 GMT. Gregorian dates are proleptic (the Gregorian rules also before 1582). A NULL time zone
// means GMT. Calendar units (years, months, days) follow the wall clock of the time zone; hours,
// minutes and seconds are elapsed time. Instead of undefined results, non-finite times give zero
// units, unchanged times and an all-zero (invalid) Gregorian date; so do times too far out for the
// year field (about 950 million years). Calendar units count times beyond the range of ICU's calendar
// (about 5.8 million years) from its edge. Dates are immutable and may be shared between threads
// freely; the functions on absolute times keep no state.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const struct __CFTimeZone* CFTimeZoneRef;

CF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1970; // 978307200.0
CF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1904; // 3061152000.0

CF_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
// Test seam: from this call on, CFAbsoluteTimeGetCurrent answers `at` plus the time elapsed since the
// call (on the monotonic clock), so "now" is a fixed date while run-loop timers and time-outs keep
// running. A non-finite `at` (NAN) returns to the system clock. Safe to call from any thread.
CF_EXPORT void _CFAbsoluteTimeSetCurrent(CFAbsoluteTime at);

CF_EXPORT CFTypeID CFDateGetTypeID(void);
CF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
// theDate minus otherDate, in seconds.
CF_EXPORT CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate);
CF_EXPORT CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void* context);

typedef struct {
    SInt32 year;
    SInt8 month;   // 1 to 12
    SInt8 day;     // 1 to 31
    SInt8 hour;    // 0 to 23
    SInt8 minute;  // 0 to 59
    double second; // 0 to below 60
} CFGregorianDate;

typedef struct {
    SInt32 years;
    SInt32 months;
    SInt32 days;
    SInt32 hours;
    SInt32 minutes;
    double seconds;
} CFGregorianUnits;

typedef CFOptionFlags CFGregorianUnitFlags;
enum : CFGregorianUnitFlags {
    kCFGregorianUnitsYears = 1UL << 0,
    kCFGregorianUnitsMonths = 1UL << 1,
    kCFGregorianUnitsDays = 1UL << 2,
    kCFGregorianUnitsHours = 1UL << 3,
    kCFGregorianUnitsMinutes = 1UL << 4,
    kCFGregorianUnitsSeconds = 1UL << 5,
    kCFGregorianAllUnits = 0x00FFFFFF,
};

// True when every field named by unitFlags is in range (the day also for its month and year).
CF_EXPORT Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags);
// Fields out of range carry over (month 13 is January of the next year, day 0 the previous month's
// last day). In a time zone, a wall time that a change of offset skips or repeats maps to one of the
// instants next to it.
CF_EXPORT CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz);
CF_EXPORT CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz);
// Adds the units in the order years, months, days, then hours, minutes and seconds.
CF_EXPORT CFAbsoluteTime CFAbsoluteTimeAddGregorianUnits(CFAbsoluteTime at, CFTimeZoneRef tz,
                                                         CFGregorianUnits units);
// at1 - at2 expressed in the units named by unitFlags, largest first: each unit counts how many
// whole units fit (truncated toward zero, negative when at1 < at2) and the rest goes to the next
// unit asked for; seconds keep the fraction. Units not asked for are 0.
CF_EXPORT CFGregorianUnits CFAbsoluteTimeGetDifferenceAsGregorianUnits(CFAbsoluteTime at1, CFAbsoluteTime at2,
                                                                       CFTimeZoneRef tz,
                                                                       CFOptionFlags unitFlags);
