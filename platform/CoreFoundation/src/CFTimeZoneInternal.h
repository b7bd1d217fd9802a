// Private link between CFTimeZone and the CoreFoundation code that calculates with ICU.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <unicode/timezone.h>

// The ICU zone of tz, valid while tz lives (GMT for NULL or an object that is no time zone). ICU
// zones answer const queries from many threads.
const icu::TimeZone& _CFTimeZoneGetICUTimeZone(CFTimeZoneRef tz);

// ICU's UDate (milliseconds since 1970) of an absolute time, clamped into the range ICU's calendars
// cover (about 5.8 million years either side); NaN maps to the reference date.
double _CFAbsoluteTimeToUDate(CFAbsoluteTime at);
