// The queues' clock: the monotonic clock, or the manual clock of the test seam (test_clock.h).
#pragma once

#include <cstdint>

namespace dispatch_internal {

uint64_t clockNow();
// True while the manual clock runs: workers then wait for the clock to be advanced, not for real time.
bool clockIsManual();

} // namespace dispatch_internal
