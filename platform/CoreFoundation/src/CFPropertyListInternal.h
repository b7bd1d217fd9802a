// Internal interface between the property-list front end (CFPropertyList.cpp) and its readers,
// writers and deep copy. Readers take a byte range and never look outside it; every function returns
// an owned object or NULL with a static description of the failure in *problem.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace cfplist {

struct Releaser {
    void operator()(CFTypeRef cf) const {
        if (cf != nullptr) CFRelease(cf);
    }
};

// Scope holder for one owned CF object.
template <class Ref> using Holder = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// Failure text of the last failed operation; a static string, never freed.
using Problem = const char*;

CFPropertyListRef readBinary(CFAllocatorRef allocator, const UInt8* bytes, size_t length,
                             CFOptionFlags options, Problem* problem);
CFPropertyListRef readXML(CFAllocatorRef allocator, const UInt8* bytes, size_t length, CFOptionFlags options,
                          Problem* problem);

bool writeBinary(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem);
bool writeXML(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem);

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (H. Hinnant's algorithm).
inline int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Seconds from 1970-01-01 to the reference date of absolute times, 2001-01-01.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

} // namespace cfplist
