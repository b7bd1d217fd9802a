// What the test clock needs of the queues: making due items ready on every live queue, and watching
// for timed items.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dispatch_internal {

// Moves every due timed item of every live queue to its ready list and wakes the queue's worker.
void promoteDueItemsEverywhere();
// Wakes every worker, so that waits on the old clock end.
void wakeEveryWorker();
// The earliest due time of the queues' timed items due later than `after`, once there are at least
// count of them; waits up to timeout nanoseconds of real time for them. 0 when they did not come.
uint64_t waitForTimedItemsAfter(uint64_t after, size_t count, uint64_t timeout);

} // namespace dispatch_internal
