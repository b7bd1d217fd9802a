// Dates in the text forms of HTTP headers: one output form, three input forms.
//
// The three parsers are built once per process and never released; parses are serialized by a mutex
// because a date formatter is not documented as safe for concurrent use.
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

} // namespace

CFDateRef copyDateForInternetTime(CFStringRef text) {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, buildParsers);
    if (text == nullptr) return nullptr;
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
    ZCFObject<CFLocaleRef> locale(CFLocaleCreate(kCFAllocatorDefault, kLocaleIdentifier), true);
    ZCFObject<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, locale, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle),
        true);
    CFDateFormatterSetFormat(formatter, CFSTR("EEE, d MMM yyyy HH:mm:ss 'GMT'"));
    ZCFObject<CFTimeZoneRef> zone(CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0), true);
    CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, zone);
    return CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, formatter, absoluteTime);
}

CFStringRef copyInternetTimeForDate(CFDateRef date) {
    return copyInternetTimeForAbsTime(date != nullptr ? CFDateGetAbsoluteTime(date)
                                                      : CFAbsoluteTimeGetCurrent());
}

} // namespace HTTP
} // namespace QenSubSDK
