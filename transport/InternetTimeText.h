// The internet time "EEE, d MMM yyyy HH:mm:ss GMT" written and read without a date formatter, for the
// instants whose year lies in kFirstDirectYear..kLastDirectYear: there the proleptic Gregorian
// calendar and the formatter's calendar agree (before 15 October 1582 the formatter counts Julian
// days), and the year has four digits. Other instants and texts are left to a date formatter.
// Internal to the transport component. Threads: any (no state).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>

namespace QenSubSDK {
namespace InternetTimeText {

constexpr int kFirstDirectYear = 1583;
constexpr int kLastDirectYear = 9999;
// "Wed, 31 Dec 9999 23:59:59 GMT" and its NUL.
constexpr size_t kMaxLength = 30;

// Writes the text of the instant into out (kMaxLength bytes, NUL-terminated) and gives its length; 0
// when the instant is outside the direct years or not finite.
size_t write(CFAbsoluteTime at, char* out);

// Reads a text of exactly that form, with a day of one or two digits, the weekday of the date, the
// zone "GMT" and the date and time within their ranges; false for any other text.
bool read(const char* text, size_t length, CFAbsoluteTime* at);

} // namespace InternetTimeText
} // namespace QenSubSDK
