// The queues' clock and the test seam that replaces it with a manual one.
#include "Clock.h"
#include "QueueRegistry.h"

#include <dispatch/test_clock.h>

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> manual{false};
std::atomic<uint64_t> manualNow{0};

uint64_t monotonicNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

namespace dispatch_internal {

uint64_t clockNow() {
    return manual.load(std::memory_order_acquire) ? manualNow.load(std::memory_order_acquire)
                                                  : monotonicNanoseconds();
}

bool clockIsManual() {
    return manual.load(std::memory_order_acquire);
}

} // namespace dispatch_internal

void dispatch_test_clock_start(void) {
    if (manual.load(std::memory_order_acquire)) return;
    manualNow.store(monotonicNanoseconds(), std::memory_order_release);
    manual.store(true, std::memory_order_release);
    dispatch_internal::wakeEveryWorker();
}

void dispatch_test_clock_stop(void) {
    manual.store(false, std::memory_order_release);
    dispatch_internal::wakeEveryWorker();
}

dispatch_time_t dispatch_test_clock_now(void) {
    return dispatch_internal::clockNow();
}

void dispatch_test_clock_advance(uint64_t nanoseconds) {
    manualNow.fetch_add(nanoseconds, std::memory_order_acq_rel);
    dispatch_internal::promoteDueItemsEverywhere();
}

dispatch_time_t dispatch_test_clock_wait_for_items(dispatch_time_t after, size_t count, uint64_t timeout) {
    return dispatch_internal::waitForTimedItemsAfter(after, count, timeout);
}
