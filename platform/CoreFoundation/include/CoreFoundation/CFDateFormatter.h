// CFDateFormatter: formatting and parsing dates with ICU patterns.
//
// A formatter holds a locale, a date and a time style, a pattern (initially the one the styles give
// for the locale; empty when both styles are kCFDateFormatterNoStyle), a time zone (initially the
// default zone) and a leniency flag (initially false: parsing is strict, as fixed wire formats
// need). Patterns are ICU/Unicode date patterns ("EEE, d MMM yyyy HH:mm:ss 'GMT'"). Two-digit years
// are read into the century window from 80 years before to 20 years after the present.
//
// Threads: a formatter may be shared by any number of threads. Formatting, parsing and property
// changes take the formatter's own lock, so each call sees one consistent state.
//
// Parsing: with rangep NULL the whole string must match the pattern. Otherwise parsing starts at
// rangep->location, reads no further than its end, and on success rangep receives the range that was
// read (trailing text is allowed). A day-of-week name that contradicts the date is ignored: the date
// fields decide. Failures give NULL or false and leave rangep and *atp unchanged.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFLocale.h>

typedef struct __CFDateFormatter* CFDateFormatterRef;

typedef CFIndex CFDateFormatterStyle;
enum : CFDateFormatterStyle {
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4,
};

// Properties: a CFTimeZoneRef, and a CFBoolean.
CF_EXPORT const CFStringRef kCFDateFormatterTimeZone;
CF_EXPORT const CFStringRef kCFDateFormatterIsLenient;

CF_EXPORT CFTypeID CFDateFormatterGetTypeID(void);
// A NULL locale means the system (root) locale. NULL for a style out of range or when ICU fails.
CF_EXPORT CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                                   CFDateFormatterStyle dateStyle,
                                                   CFDateFormatterStyle timeStyle);
CF_EXPORT CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter);
CF_EXPORT CFDateFormatterStyle CFDateFormatterGetDateStyle(CFDateFormatterRef formatter);
CF_EXPORT CFDateFormatterStyle CFDateFormatterGetTimeStyle(CFDateFormatterRef formatter);
// The current pattern (borrowed: valid until the next CFDateFormatterSetFormat).
CF_EXPORT CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
// Any text is a pattern (letters without a meaning format as nothing); NULL leaves it unchanged.
CF_EXPORT void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString);
// Unknown keys and values of the wrong type are ignored.
CF_EXPORT void CFDateFormatterSetProperty(CFDateFormatterRef formatter, CFStringRef key, CFTypeRef value);
// A new reference to the property's value; NULL for unknown keys.
CF_EXPORT CFTypeRef CFDateFormatterCopyProperty(CFDateFormatterRef formatter, CFStringRef key);

CF_EXPORT CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator,
                                                          CFDateFormatterRef formatter, CFDateRef date);
CF_EXPORT CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef allocator,
                                                                  CFDateFormatterRef formatter,
                                                                  CFAbsoluteTime at);
CF_EXPORT CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef allocator,
                                                        CFDateFormatterRef formatter, CFStringRef string,
                                                        CFRange* rangep);
CF_EXPORT Boolean CFDateFormatterGetAbsoluteTimeFromString(CFDateFormatterRef formatter, CFStringRef string,
                                                           CFRange* rangep, CFAbsoluteTime* atp);
