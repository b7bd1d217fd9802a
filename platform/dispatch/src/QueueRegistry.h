// What the test clock needs of the queues: making due items ready on every live queue, and watching
// for timed items.
#pragma once

#include <cstdint>

namespace dispatch_internal {

// Moves every due timed item of every live queue to its ready list and wakes the queue's worker.
void promoteDueItemsEverywhere();
// Wakes every worker, so that waits on the old clock end.
void wakeEveryWorker();
// The earliest due time later than `after` of any queue's timed items; waits up to timeout
// nanoseconds of real time for one to appear. 0 when none did.
uint64_t waitForTimedItemAfter(uint64_t after, uint64_t timeout);

} // namespace dispatch_internal
