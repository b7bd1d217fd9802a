// HTTP helpers: MD5 digests as lowercase hex text, base64 text, and the date forms of HTTP headers.
//
// Ownership: every function returns a new CF object (create rule) or NULL.
// Threads: any; the three shared internet-time parsers are built once per process, on the first call
// of copyDateForInternetTime, and parses are serialized.
// Errors: NULL arguments give NULL without a report. A file that cannot be mapped gives an empty
// string and one failure report ('SubH'). Locale, time-zone or formatter creation failures throw
// QenException::LogicError("inTypeRef").
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {
namespace HTTP {

// 32 lowercase hex characters of the MD5 digest of the file's whole contents (a mutable string); NULL
// for a NULL path; an empty string when the file cannot be mapped.
QENSUB_EXPORT CFMutableStringRef copyMD5HexStringForFile(const char* path);
// The same for the data's bytes; NULL for NULL data.
QENSUB_EXPORT CFMutableStringRef copyMD5HexStringForData(CFDataRef data);
// RFC 4648 base64 text on one line, as an ASCII string; NULL for a length of 0 or when memory runs out.
QENSUB_EXPORT CFStringRef copyBase64ForData(const unsigned char* bytes, unsigned long length);
// A date parsed from the RFC 1123, RFC 850 or asctime form (tried in that order; the day may have one
// or two digits in each); NULL for NULL text or text in none of them.
QENSUB_EXPORT CFDateRef copyDateForInternetTime(CFStringRef text);
// "EEE, d MMM yyyy HH:mm:ss 'GMT'" text of the date, or of now for NULL.
QENSUB_EXPORT CFStringRef copyInternetTimeForDate(CFDateRef date);
// The same for an absolute time: 0 gives "Mon, 1 Jan 2001 00:00:00 GMT".
QENSUB_EXPORT CFStringRef copyInternetTimeForAbsTime(CFAbsoluteTime absoluteTime);

} // namespace HTTP
} // namespace QenSubSDK
