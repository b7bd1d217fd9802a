// See CountingWindow.h.
#include "state/CountingWindow.h"

namespace QenSubSDK {
namespace {

constexpr SInt32 kWindowHours = 25;

} // namespace

CountingWindow::CountingWindow() : _now(CFAbsoluteTimeGetCurrent()), _timeZone(CFTimeZoneCopySystem()) {}

bool CountingWindow::contains(uint64_t start) const {
    const CFGregorianUnits difference = CFAbsoluteTimeGetDifferenceAsGregorianUnits(
        _now, static_cast<CFAbsoluteTime>(start), _timeZone, kCFGregorianUnitsHours);
    return difference.hours < kWindowHours && difference.hours > -kWindowHours;
}

uint64_t CountingWindow::nowSeconds() const {
    return _now > 0 ? static_cast<uint64_t>(_now) : 0;
}

} // namespace QenSubSDK
