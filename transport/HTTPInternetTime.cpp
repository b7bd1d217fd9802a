// Dates in the text forms of HTTP headers: one output form, three input forms.
//
// The instants of four-digit Gregorian years, and texts of the output form for them, are written and
// read directly (InternetTimeText); a date formatter, costly to build, does the rest. The three
// parsers are built once per process and never released; parses are serialized by a mutex because a
// date formatter is not documented as safe for concurrent use. The output formatter is built once per
// thread.
#include "InternetTimeText.h"

#include <QenSubmission/HTTP.h>

#include <QenBase/ZCFObject.h>
#include <dispatch/dispatch.h>

#include <mutex>

namespace QenSubSDK {
namespace HTTP {

namespace {

CFStringRef const kLocaleIdentifier = CFSTR("en_US-POSIX");

struct Parsers {
    CFDateFormatterRef formatters[3];
    std::mutex mutex;
};

Parsers& parsers() {
    static Parsers shared; // process-wide; the formatters are never released
    return shared;
}

void buildParsers(void*) {
    // "d" takes a day of one or two digits, so the library reads what it writes ("Tue, 5 Jan ...") as
    // well as the two-digit days of other senders.
    static CFStringRef const kFormats[3] = {
        CFSTR("EEE',' d MMM yyyy HH':'mm':'ss z"),    // RFC 1123
        CFSTR("EEEE',' d'-'MMM'-'yy HH':'mm':'ss z"), // RFC 850
        CFSTR("EEE MMM d HH':'mm':'ss yyyy"),         // asctime
    };
    ZCFObject<CFLocaleRef> locale(CFLocaleCreate(kCFAllocatorDefault, kLocaleIdentifier), true);
    ZCFObject<CFTimeZoneRef> zone(CFTimeZoneCreateWithName(kCFAllocatorDefault, CFSTR("GMT"), true), true);
    Parsers& shared = parsers();
    for (int i = 0; i < 3; ++i) {
        shared.formatters[i] = CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterNoStyle,
                                                     kCFDateFormatterNoStyle);
        CFDateFormatterSetProperty(shared.formatters[i], kCFDateFormatterTimeZone, zone);
        CFDateFormatterSetFormat(shared.formatters[i], kFormats[i]);
    }
}

// The output formatter of this thread: a locale from the identifier, a formatter with no styles, the
// output format, the time zone at offset 0 from GMT.
CFDateFormatterRef threadFormatter() {
    thread_local ZCFObject<CFDateFormatterRef> formatter;
    if (!formatter) {
        ZCFObject<CFLocaleRef> locale(CFLocaleCreate(kCFAllocatorDefault, kLocaleIdentifier), true);
        formatter.reset(CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterNoStyle,
                                              kCFDateFormatterNoStyle),
                        true);
        CFDateFormatterSetFormat(formatter, CFSTR("EEE, d MMM yyyy HH:mm:ss 'GMT'"));
        ZCFObject<CFTimeZoneRef> zone(CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0), true);
        CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, zone);
    }
    return formatter;
}

} // namespace

CFDateRef copyDateForInternetTime(CFStringRef text) {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, buildParsers);
    if (text == nullptr) return nullptr;
    char ascii[InternetTimeText::kMaxLength];
    CFAbsoluteTime at = 0;
    const CFIndex length = CFStringGetLength(text);
    if (length < static_cast<CFIndex>(sizeof ascii) &&
        CFStringGetCString(text, ascii, sizeof ascii, kCFStringEncodingASCII) &&
        InternetTimeText::read(ascii, static_cast<size_t>(length), &at))
        return CFDateCreate(kCFAllocatorDefault, at);
    Parsers& shared = parsers();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (CFDateFormatterRef formatter : shared.formatters) {
        if (formatter == nullptr) continue;
        CFDateRef date = CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter, text, nullptr);
        if (date != nullptr) return date;
    }
    return nullptr;
}

CFStringRef copyInternetTimeForAbsTime(CFAbsoluteTime absoluteTime) {
    char text[InternetTimeText::kMaxLength];
    const size_t length = InternetTimeText::write(absoluteTime, text);
    if (length > 0)
        return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text),
                                       static_cast<CFIndex>(length), kCFStringEncodingASCII, false);
    return CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, threadFormatter(), absoluteTime);
}

CFStringRef copyInternetTimeForDate(CFDateRef date) {
    return copyInternetTimeForAbsTime(date != nullptr ? CFDateGetAbsoluteTime(date)
                                                      : CFAbsoluteTimeGetCurrent());
}

} // namespace HTTP
} // namespace QenSubSDK
