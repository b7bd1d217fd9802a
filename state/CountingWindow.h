// The counting window of the submission counts: a stored start (whole seconds since the CoreFoundation
// reference date) lies inside it when it is less than 25 whole hours away from now, in the system time
// zone. A start 25 hours or more in the future (a clock that was wrong and was then set right) lies
// outside too, so that its count is reset rather than kept until the clock catches up.
#pragma once

#include <QenBase/ZCFObject.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

namespace QenSubSDK {

class CountingWindow {
public:
    // Takes the current time and the system time zone.
    CountingWindow();

    bool contains(uint64_t start) const;
    // Now as it is stored: the whole seconds, 0 before the reference date.
    uint64_t nowSeconds() const;

private:
    CFAbsoluteTime _now;
    ZCFObject<CFTimeZoneRef> _timeZone;
};

} // namespace QenSubSDK
