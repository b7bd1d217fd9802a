// CFTimeZone: immutable time zones backed by ICU's time zone data.
//
// A zone is made from an ICU/Olson name ("Europe/Paris"), a GMT offset name ("GMT+01:00"), an
// abbreviation ("PST", when tryAbbrev is true) or a fixed offset from GMT. Unknown names give NULL.
// The system zone is read once (TZ, then /etc/localtime) and kept until CFTimeZoneResetSystem; the
// default zone is the system zone unless CFTimeZoneSetDefault chose another. Zones are immutable and
// may be shared between threads; the system and default zones are guarded by a lock.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>

CF_EXPORT CFTypeID CFTimeZoneGetTypeID(void);
CF_EXPORT CFTimeZoneRef CFTimeZoneCopySystem(void);
CF_EXPORT void CFTimeZoneResetSystem(void);
CF_EXPORT CFTimeZoneRef CFTimeZoneCopyDefault(void);
// NULL restores the system zone as the default.
CF_EXPORT void CFTimeZoneSetDefault(CFTimeZoneRef tz);
CF_EXPORT CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef allocator, CFStringRef name,
                                                 Boolean tryAbbrev);
// A zone without daylight saving time named "GMT" or "GMT+hhmm"/"GMT-hhmm" (seconds are dropped from
// the name, not from the offset); NULL beyond 18 hours or for a non-finite interval.
CF_EXPORT CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef allocator, CFTimeInterval ti);
// The abbreviations CFTimeZoneCreateWithName accepts, mapped to zone names (a new immutable dictionary).
CF_EXPORT CFDictionaryRef CFTimeZoneCopyAbbreviationDictionary(void);
// The zone's name: the canonical zone name for abbreviations ("PST" gives "America/Los_Angeles").
CF_EXPORT CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz);
// Offset from GMT at the instant at, including daylight saving time.
CF_EXPORT CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at);
// The short name at the instant at ("PST", "PDT"; "GMT+1" where the zone has no abbreviation in English).
CF_EXPORT CFStringRef CFTimeZoneCopyAbbreviation(CFTimeZoneRef tz, CFAbsoluteTime at);
CF_EXPORT Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at);

// For the CoreFoundation stand-ins built on ICU (date formatters, calendars): the ICU time zone ID
// that recreates tz with icu::TimeZone::createTimeZone (borrowed; NULL for NULL or no time zone).
CF_EXPORT CFStringRef _CFTimeZoneGetICUZoneID(CFTimeZoneRef tz);
