// Private link between CFLocale and the CoreFoundation code that formats with ICU, and the text
// conversions both use.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

// The ICU locale of locale, valid while locale lives (the root locale for NULL or an object that is no
// locale). ICU locales answer const queries from many threads.
const icu::Locale& _CFLocaleGetICULocale(CFLocaleRef locale);

// The UTF-16 text of a CF string (empty for NULL; bogus when memory runs out).
icu::UnicodeString _CFStringToUnicode(CFStringRef string);
// A new CF string of the text; NULL for bogus text or when memory runs out.
CFStringRef _CFStringCreateWithUnicode(const icu::UnicodeString& text);
