// dispatch: the clock seam for tests.
//
// dispatch_test_clock_start switches dispatch_time and every queue's timed items to a manual clock
// that starts at the monotonic clock's current value and moves only when dispatch_test_clock_advance
// moves it, so tests run delays of minutes in milliseconds and in order. Items scheduled before the
// switch keep their due times. dispatch_test_clock_stop returns to the monotonic clock.
//
// Threads: any. The functions are meant for test programs; the library's code never calls them.
#pragma once

#include <dispatch/dispatch.h>

#include <cstddef>

DISPATCH_EXPORT void dispatch_test_clock_start(void);
DISPATCH_EXPORT void dispatch_test_clock_stop(void);

// The clock's current value: the manual clock while it runs, else the monotonic clock.
DISPATCH_EXPORT dispatch_time_t dispatch_test_clock_now(void);

// Moves the manual clock forward by nanoseconds. Before it returns, every timed item then due, on
// every queue, is queued to run after the items already queued there (so a dispatch_sync_f made
// afterwards runs after them).
DISPATCH_EXPORT void dispatch_test_clock_advance(uint64_t nanoseconds);

// Waits until the queues hold at least count timed items due later than `after`, for at most timeout
// nanoseconds of real time. Returns the earliest of their due times, or 0 when they did not come in
// time.
DISPATCH_EXPORT dispatch_time_t dispatch_test_clock_wait_for_items(dispatch_time_t after, size_t count,
                                                                   uint64_t timeout);
