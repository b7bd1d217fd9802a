// CFDate: an immutable absolute time, and the clock.
#include "CFScopedRef.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

// Keeps an instant as seconds from the start of 2001 GMT in an immutable object, and reads the
// clock on the same scale. CFDateCreate makes the objects with kDateClass, which supplies their
// equality, hash and description. The public readers go through dateOf, so an object that is not a
// CFDate counts as time 0.0. The clock does not involve these objects: CFAbsoluteTimeGetCurrent
// reads the real-time clock unless _CFAbsoluteTimeSetCurrent has stored an offset in
// gSetClockOffset.
struct __CFDate : __CFRuntimeBase {
    CFAbsoluteTime time;

    __CFDate(const __CFRuntimeClass* cls, CFAbsoluteTime at) : __CFRuntimeBase(cls, 0), time(at) {}
};

// 11323 days of 86400 seconds, from 1970-01-01 to 2001-01-01.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

namespace {

const __CFDate* dateOf(CFDateRef date) {
    return _CFIsType(date, _kCFRuntimeIDDate) ? static_cast<const __CFDate*>(date) : nullptr;
}

Boolean dateEqual(CFTypeRef cf1, CFTypeRef cf2) {
    return static_cast<const __CFDate*>(cf1)->time == static_cast<const __CFDate*>(cf2)->time;
}

CFHashCode dateHash(CFTypeRef cf) {
    double time = static_cast<const __CFDate*>(cf)->time;
    if (time == 0.0) time = 0.0; // -0.0 equals 0.0, so it must hash alike
    UInt64 bits;
    std::memcpy(&bits, &time, sizeof bits);
    // Whole numbers leave the low bits of a double zero, so the high bits are folded down to make
    // the low half differ too.
    return static_cast<CFHashCode>(bits ^ (bits >> 29));
}

// "2001-01-01 00:00:00 +0000" in GMT.
CFStringRef dateCopyDescription(CFTypeRef cf) {
    // The null zone means GMT, which the "+0000" in the text relies on. A time out of range comes
    // back with every field zero.
    CFGregorianDate date = CFAbsoluteTimeGetGregorianDate(static_cast<const __CFDate*>(cf)->time, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", static_cast<int>(date.year),
                  date.month, date.day, date.hour, date.minute, static_cast<int>(date.second));
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
}

double monotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The absolute time minus the monotonic clock while a test has set the clock; NAN for the system clock.
std::atomic<double> gSetClockOffset{NAN};

const __CFRuntimeClass kDateClass = {_kCFRuntimeIDDate, "CFDate", _CFRuntimeDestroy<__CFDate>,
                                     dateEqual,         dateHash, dateCopyDescription};

} // namespace

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    const double offset = gSetClockOffset.load(std::memory_order_acquire);
    // NAN never equals itself, so the unset state needs isnan rather than a comparison.
    if (!std::isnan(offset)) return monotonicSeconds() + offset;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + now.tv_nsec * 1e-9;
}

void _CFAbsoluteTimeSetCurrent(CFAbsoluteTime at) {
    // Setting 1000 while the monotonic clock reads 50 stores 950; five seconds later the clock
    // gives 55 + 950 = 1005. A time that is not finite brings the system clock back.
    gSetClockOffset.store(std::isfinite(at) ? at - monotonicSeconds() : NAN, std::memory_order_release);
}

CFTypeID CFDateGetTypeID(void) {
    return _kCFRuntimeIDDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return _CFRuntimeCreate<__CFDate>(&kDateClass, at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    const __CFDate* date = dateOf(theDate);
    return date == nullptr ? 0.0 : date->time;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    CFAbsoluteTime t1 = CFDateGetAbsoluteTime(theDate), t2 = CFDateGetAbsoluteTime(otherDate);
    if (t1 < t2) return kCFCompareLessThan;
    if (t1 > t2) return kCFCompareGreaterThan;
    // A NaN on either side fails both tests and ends here as equal.
    return kCFCompareEqualTo;
}
