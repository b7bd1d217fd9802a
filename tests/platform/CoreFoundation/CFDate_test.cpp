// Expected instants come from Python's datetime and zoneinfo (seconds since 2001-01-01 00:00:00 UTC).
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

// No name gives an empty holder, and its null zone makes the calls below work in GMT. The last
// argument turns off the lookup of abbreviations, so names must be full ones.
Held<CFTimeZoneRef> zone(const char* name) {
    if (name == nullptr) return nullptr;
    return Held<CFTimeZoneRef>(CFTimeZoneCreateWithName(nullptr, cfString(name).get(), false));
}

constexpr CFAbsoluteTime kSpringBeforeLA = 794606400.0; // 2026-03-07 12:00 PST
constexpr CFAbsoluteTime kSpringAfterLA = 794689200.0;  // 2026-03-08 12:00 PDT, 23 hours later
constexpr CFAbsoluteTime kFallBeforeLA = 815166000.0;   // 2026-10-31 12:00 PDT
constexpr CFAbsoluteTime kFallAfterLA = 815256000.0;    // 2026-11-01 12:00 PST, 25 hours later

TEST(CFDate, ReferenceDateAndClock) {
    // From 1970 to 2001 there are 31 years with 8 leap days, 11323 days of 86400 seconds. From
    // 1904 there are 97 years with 25 leap days, 35430 days.
    EXPECT_EQ(kCFAbsoluteTimeIntervalSince1970, 978307200.0);
    EXPECT_EQ(kCFAbsoluteTimeIntervalSince1904, 3061152000.0);
    double fromTime = static_cast<double>(std::time(nullptr)) - kCFAbsoluteTimeIntervalSince1970;
    // The tolerance covers the whole seconds of std::time and the moment between the two clock
    // readings.
    EXPECT_NEAR(CFAbsoluteTimeGetCurrent(), fromTime, 5.0);
}

TEST(CFDate, ObjectsCompareHashAndDescribe) {
    Held<CFDateRef> early(CFDateCreate(nullptr, -1.5));
    Held<CFDateRef> late(CFDateCreate(nullptr, 68447167.5));
    Held<CFDateRef> lateAgain(CFDateCreate(nullptr, 68447167.5));
    EXPECT_EQ(CFDateGetAbsoluteTime(late.get()), 68447167.5);
    // The result is the first date minus the second: 68447167.5 + 1.5.
    EXPECT_EQ(CFDateGetTimeIntervalSinceDate(late.get(), early.get()), 68447169.0);
    EXPECT_EQ(CFDateCompare(early.get(), late.get(), nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFDateCompare(late.get(), early.get(), nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFDateCompare(late.get(), lateAgain.get(), nullptr), kCFCompareEqualTo);
    EXPECT_TRUE(CFEqual(late.get(), lateAgain.get()));
    EXPECT_EQ(CFHash(late.get()), CFHash(lateAgain.get()));
    EXPECT_FALSE(CFEqual(late.get(), early.get()));
    Held<CFStringRef> description(CFCopyDescription(late.get()));
    // The description drops the half second and prints 07.
    EXPECT_EQ(text(description.get()), "2003-03-04 05:06:07 +0000");
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken from the raw bits would
    // tell them apart.
    Held<CFDateRef> zero(CFDateCreate(nullptr, 0.0)), minusZero(CFDateCreate(nullptr, -0.0));
    EXPECT_EQ(CFHash(zero.get()), CFHash(minusZero.get()));
}

TEST(CFDate, GregorianDatesBothWays) {
    struct Case {
        CFAbsoluteTime at;
        const char* zone;
        CFGregorianDate date;
    };
    // The table includes leap days in century years, since both 1600 and 2000 have a 29 February,
    // and a negative fraction: -0.25 is 59.75 seconds into the last minute of 2000. Paris is two
    // hours ahead of GMT in July and one hour in January, so its midnight of 15 January is 23:00
    // GMT on the 14th.
    const Case cases[] = {
        {0.0, nullptr, {2001, 1, 1, 0, 0, 0.0}},
        {-978307200.0, nullptr, {1970, 1, 1, 0, 0, 0.0}},
        {-26481600.0, nullptr, {2000, 2, 29, 12, 0, 0.0}},
        {-12649219200.0, nullptr, {1600, 3, 1, 0, 0, 0.0}},
        {252423993599.0, nullptr, {9999, 12, 31, 23, 59, 59.0}},
        {68447167.5, nullptr, {2003, 3, 4, 5, 6, 7.5}},
        {-0.25, nullptr, {2000, 12, 31, 23, 59, 59.75}},
        {805707000.0, "Europe/Paris", {2026, 7, 14, 9, 30, 0.0}},
        {790124400.0, "Europe/Paris", {2026, 1, 15, 0, 0, 0.0}},
        {kSpringAfterLA, "America/Los_Angeles", {2026, 3, 8, 12, 0, 0.0}},
    };
    for (const Case& c : cases) {
        Held<CFTimeZoneRef> tz = zone(c.zone);
        CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(c.at, tz.get());
        EXPECT_EQ(date.year, c.date.year) << c.at;
        EXPECT_EQ(date.month, c.date.month) << c.at;
        EXPECT_EQ(date.day, c.date.day) << c.at;
        EXPECT_EQ(date.hour, c.date.hour) << c.at;
        EXPECT_EQ(date.minute, c.date.minute) << c.at;
        EXPECT_DOUBLE_EQ(date.second, c.date.second) << c.at;
        EXPECT_TRUE(CFGregorianDateIsValid(date, kCFGregorianAllUnits)) << c.at;
        // The same row is used in the other direction, so the fields and the instant must lead to
        // each other.
        EXPECT_DOUBLE_EQ(CFGregorianDateGetAbsoluteTime(c.date, tz.get()), c.at) << c.at;
    }
    // Fields out of range carry over; validity checks them.
    EXPECT_EQ(CFGregorianDateGetAbsoluteTime(CFGregorianDate{2000, 13, 1, 0, 0, 0.0}, nullptr), 0.0);
    // Only the units named in the flags are checked. 29 February 2001 fails on its day but passes
    // when just the year is asked about.
    EXPECT_FALSE(CFGregorianDateIsValid(CFGregorianDate{2001, 2, 29, 0, 0, 0.0}, kCFGregorianUnitsDays));
    EXPECT_TRUE(CFGregorianDateIsValid(CFGregorianDate{2001, 2, 29, 0, 0, 0.0}, kCFGregorianUnitsYears));
    EXPECT_FALSE(CFGregorianDateIsValid(CFGregorianDate{2001, 1, 1, 24, 0, 0.0}, kCFGregorianAllUnits));
    // Seconds must stay below 60, so no leap second is accepted.
    EXPECT_FALSE(CFGregorianDateIsValid(CFGregorianDate{2001, 1, 1, 0, 0, 60.0}, kCFGregorianAllUnits));
    // NaN has no calendar date, and the fields that come back must not pass for one.
    CFGregorianDate invalid = CFAbsoluteTimeGetGregorianDate(NAN, nullptr);
    EXPECT_FALSE(CFGregorianDateIsValid(invalid, kCFGregorianAllUnits));
}

TEST(CFDate, DifferenceInGregorianUnits) {
    struct Case {
        CFAbsoluteTime at1, at2;
        const char* zone;
        CFOptionFlags flags;
        CFGregorianUnits expected;
    };
    // The same instant as kSpringBeforeLA.
    const CFAbsoluteTime start = 794606400.0;
    const CFOptionFlags hours = kCFGregorianUnitsHours;
    const CFOptionFlags days = kCFGregorianUnitsDays;
    // The difference is split from the largest requested unit down, and what is not asked for goes
    // into the smaller ones. 68447167.5 seconds are 26 months plus 277567.5 seconds, that is 3
    // days, 5 hours, 6 minutes and 7.5 seconds. Days follow the wall clock of the zone: noon to
    // noon across the spring change is one day in Los Angeles, but 23 hours and no day without a
    // zone. Results are cut toward zero, and NaN or infinity gives zeros.
    const Case cases[] = {
        {start + 90000.0, start, nullptr, hours, {0, 0, 0, 25, 0, 0.0}},       // exactly 25 hours
        {start + 89999.999, start, nullptr, hours, {0, 0, 0, 24, 0, 0.0}},     // just under: truncated
        {start - 90000.0, start, nullptr, hours, {0, 0, 0, -25, 0, 0.0}},      // negative
        {start - 3599.0, start, nullptr, hours, {0, 0, 0, 0, 0, 0.0}},         // toward zero, not down
        {start, 0.0, "America/Los_Angeles", hours, {0, 0, 0, 220724, 0, 0.0}}, // from the reference date
        {kSpringAfterLA, kSpringBeforeLA, "America/Los_Angeles", hours, {0, 0, 0, 23, 0, 0.0}},
        {kSpringAfterLA, kSpringBeforeLA, "America/Los_Angeles", days, {0, 0, 1, 0, 0, 0.0}},
        {kSpringAfterLA, kSpringBeforeLA, "America/Los_Angeles", days | hours, {0, 0, 1, 0, 0, 0.0}},
        {kSpringAfterLA, kSpringBeforeLA, nullptr, days | hours, {0, 0, 0, 23, 0, 0.0}},
        {kFallAfterLA, kFallBeforeLA, "America/Los_Angeles", hours, {0, 0, 0, 25, 0, 0.0}},
        {kFallAfterLA, kFallBeforeLA, "America/Los_Angeles", days | hours, {0, 0, 1, 0, 0, 0.0}},
        {kFallBeforeLA, kFallAfterLA, "America/Los_Angeles", days | hours, {0, 0, -1, 0, 0, 0.0}},
        {68447167.5, 0.0, nullptr, kCFGregorianAllUnits, {2, 2, 3, 5, 6, 7.5}},
        {68447167.5,
         0.0,
         nullptr,
         kCFGregorianUnitsMonths | kCFGregorianUnitsSeconds,
         {0, 26, 0, 0, 0, 277567.5}},
        {100.0, 0.0, nullptr, kCFGregorianUnitsMinutes | kCFGregorianUnitsSeconds, {0, 0, 0, 0, 1, 40.0}},
        {NAN, 0.0, nullptr, kCFGregorianAllUnits, {0, 0, 0, 0, 0, 0.0}},
        {INFINITY, 0.0, nullptr, hours, {0, 0, 0, 0, 0, 0.0}},
    };
    for (const Case& c : cases) {
        Held<CFTimeZoneRef> tz = zone(c.zone);
        CFGregorianUnits units = CFAbsoluteTimeGetDifferenceAsGregorianUnits(c.at1, c.at2, tz.get(), c.flags);
        EXPECT_EQ(units.years, c.expected.years) << c.at1 << " - " << c.at2;
        EXPECT_EQ(units.months, c.expected.months) << c.at1 << " - " << c.at2;
        EXPECT_EQ(units.days, c.expected.days) << c.at1 << " - " << c.at2;
        EXPECT_EQ(units.hours, c.expected.hours) << c.at1 << " - " << c.at2;
        EXPECT_EQ(units.minutes, c.expected.minutes) << c.at1 << " - " << c.at2;
        // Seconds are the only field with a fraction, so they get a small tolerance while the
        // others must match exactly.
        EXPECT_NEAR(units.seconds, c.expected.seconds, 1e-6) << c.at1 << " - " << c.at2;
    }
}

TEST(CFDate, AddingGregorianUnits) {
    Held<CFTimeZoneRef> la = zone("America/Los_Angeles");
    // A day across the spring change keeps the wall time: 23 elapsed hours.
    EXPECT_EQ(
        CFAbsoluteTimeAddGregorianUnits(kSpringBeforeLA, la.get(), CFGregorianUnits{0, 0, 1, 0, 0, 0.0}),
        kSpringAfterLA);
    // Hours count elapsed time, unlike days. 24 hours after noon PST is 13:00 PDT, one hour later
    // than the result for one day.
    EXPECT_EQ(
        CFAbsoluteTimeAddGregorianUnits(kSpringBeforeLA, la.get(), CFGregorianUnits{0, 0, 0, 24, 0, 0.0}),
        kSpringBeforeLA + 86400.0);
    // 2024-01-31 plus one month is the last day of February.
    EXPECT_EQ(CFAbsoluteTimeAddGregorianUnits(728352000.0, nullptr, CFGregorianUnits{0, 1, 0, 0, 0, 0.0}),
              730857600.0);
    // Years and months come first, leading to 1 March 2003, then days and time lead to 4 March
    // 05:06:07.5. Adding the negated units must return to 0.
    EXPECT_EQ(CFAbsoluteTimeAddGregorianUnits(0.0, nullptr, CFGregorianUnits{2, 2, 3, 5, 6, 7.5}),
              68447167.5);
    EXPECT_EQ(
        CFAbsoluteTimeAddGregorianUnits(68447167.5, nullptr, CFGregorianUnits{-2, -2, -3, -5, -6, -7.5}),
        0.0);
    EXPECT_TRUE(
        std::isnan(CFAbsoluteTimeAddGregorianUnits(NAN, nullptr, CFGregorianUnits{1, 0, 0, 0, 0, 0.0})));
}

TEST(CFDate, FarOutTimesGiveBoundedResults) {
    Held<CFTimeZoneRef> la = zone("America/Los_Angeles");
    const CFAbsoluteTime extremes[] = {1e300, -1e300, 1.7e14, -1.7e14, 4e16, INFINITY, -INFINITY, NAN};
    for (CFAbsoluteTime at : extremes) {
        // The values are paired in both orders and with themselves. When one of the two is not
        // finite, the hours must be 0; for finite pairs the call only has to return.
        for (CFAbsoluteTime other : extremes) {
            CFGregorianUnits units =
                CFAbsoluteTimeGetDifferenceAsGregorianUnits(at, other, la.get(), kCFGregorianAllUnits);
            if (!std::isfinite(at) || !std::isfinite(other)) {
                EXPECT_EQ(units.hours, 0);
            }
        }
        // The result is not used. Units at the 32-bit limits are there to push the date arithmetic
        // far out of range.
        CFAbsoluteTimeAddGregorianUnits(at, la.get(),
                                        CFGregorianUnits{INT32_MAX, INT32_MIN, INT32_MAX, 1, 1, 1.0});
        CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(at, la.get());
        // Month 0 marks a time for which no date can be given. NaN needs its own test because a
        // comparison with it is false. The times of 1.7e14 lie below the limit, and nothing is
        // required of their month.
        if (std::fabs(at) > 3.1e16 || std::isnan(at)) {
            EXPECT_EQ(date.month, 0) << at;
        }
        CFTimeZoneGetSecondsFromGMT(la.get(), at);
    }
    // The year, month, day, hour and minute hold the largest values of their types here, and the
    // smallest ones in the second call. Neither result is checked.
    CFGregorianDate extreme = {INT32_MAX, 127, 127, 127, 127, 1e300};
    CFGregorianDateGetAbsoluteTime(extreme, la.get());
    extreme = {INT32_MIN, -128, -128, -128, -128, -1e300};
    CFGregorianDateGetAbsoluteTime(extreme, la.get());
}

} // namespace
