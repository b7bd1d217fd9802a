// CFLocale: immutable locales backed by ICU.
//
// A locale is made from an identifier in either the underscore form ("de_DE", "en_US_POSIX") or the
// BCP 47 form ("de-DE"); the spelling "en_US-POSIX" is accepted as en_US_POSIX. The identifier is
// kept in canonical form ("language_Script_REGION_VARIANT"). CFLocaleCopyCurrent answers the user's
// locale from the environment (LC_ALL, then LC_MESSAGES, then LANG; codeset and modifier dropped;
// "C", "POSIX" or nothing set give en_US_POSIX), read on every call so that a process or a test can
// change it. CFLocaleGetSystem answers the root locale, whose identifier is empty (never released).
// Getters return borrowed objects; Create and Copy results belong to the caller. Locales may be
// shared between threads freely.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const struct __CFLocale* CFLocaleRef;

// Keys of CFLocaleGetValue and CFLocaleCopyDisplayNameForPropertyValue.
CF_EXPORT const CFStringRef kCFLocaleIdentifier;   // the canonical identifier ("de_DE")
CF_EXPORT const CFStringRef kCFLocaleLanguageCode; // ISO 639 code ("de")
CF_EXPORT const CFStringRef kCFLocaleCountryCode;  // ISO 3166 code ("DE"); absent without a region

CF_EXPORT CFTypeID CFLocaleGetTypeID(void);
// NULL for NULL or for an identifier that is no locale identifier.
CF_EXPORT CFLocaleRef CFLocaleCreate(CFAllocatorRef allocator, CFStringRef localeIdentifier);
CF_EXPORT CFLocaleRef CFLocaleCopyCurrent(void);
CF_EXPORT CFLocaleRef CFLocaleGetSystem(void);
CF_EXPORT CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
// The value for key (a CFString for the three keys above), borrowed; NULL for other keys or when the
// locale has no such part.
CF_EXPORT CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key);
// The name of value, taken as the kind of thing key names (a language code, a country code or a
// locale identifier), in the language of displayLocale: ("en_US", kCFLocaleLanguageCode, "de") gives
// "German". NULL when ICU has no name for it.
CF_EXPORT CFStringRef CFLocaleCopyDisplayNameForPropertyValue(CFLocaleRef displayLocale, CFStringRef key,
                                                              CFStringRef value);
// The canonical form of an identifier ("en-us" gives "en_US"); NULL for NULL or no identifier.
CF_EXPORT CFStringRef CFLocaleCreateCanonicalLocaleIdentifierFromString(CFAllocatorRef allocator,
                                                                        CFStringRef localeIdentifier);
