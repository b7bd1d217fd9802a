// dispatch: serial queues, timed and synchronous dispatch, one-time initialization.
//
// Provides the function-pointer forms of the libdispatch API: dispatch_queue_create (serial queues
// only), dispatch_async_f, dispatch_sync_f, dispatch_after_f, dispatch_time, dispatch_once_f,
// dispatch_retain/dispatch_release and dispatch_queue_get_label. Leaves out blocks, concurrent and
// global queues, the main queue, groups, semaphores and sources.
//
// Queues: each queue runs its work items one at a time, in submission order (timed items when their
// time has come), on a worker thread of its own that is started when work arrives and ends when the
// queue is idle. A queue is reference counted: dispatch_queue_create returns one reference, pending
// work items keep the queue alive, and the queue is freed once it is released and idle. Queues are
// never torn down at process exit: pending timed items are simply dropped, so exit neither hangs nor
// runs work against destroyed statics.
//
// dispatch_sync_f blocks until the function has run on the queue; calling it from a function running
// on the same queue is a deadlock on the original platform and aborts the process here with a message.
// Times are nanoseconds on the monotonic clock; DISPATCH_TIME_NOW means "now", DISPATCH_TIME_FOREVER
// "never" (an item scheduled for it never runs).
#pragma once

#include <cstdint>

#define DISPATCH_EXPORT extern "C" __attribute__((visibility("default")))

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
// Every dispatch object here is a queue; the retain/release functions take any of them.
typedef dispatch_queue_t dispatch_object_t;

typedef void (*dispatch_function_t)(void* context);
typedef uint64_t dispatch_time_t;
typedef long dispatch_once_t;

#define DISPATCH_QUEUE_SERIAL (static_cast<dispatch_queue_attr_t>(nullptr))
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)

#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull
#define USEC_PER_SEC 1000000ull

// A new serial queue with one reference owned by the caller. attr must be NULL (serial); label may be
// NULL. Returns NULL only when no memory is left.
DISPATCH_EXPORT dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// The label given at creation ("" when none). Borrowed; valid while the queue lives.
DISPATCH_EXPORT const char* dispatch_queue_get_label(dispatch_queue_t queue);

DISPATCH_EXPORT void dispatch_retain(dispatch_object_t object);
DISPATCH_EXPORT void dispatch_release(dispatch_object_t object);

// Runs work(context) on queue after the items already submitted; returns at once.
DISPATCH_EXPORT void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Runs work(context) on queue after the items already submitted and waits until it has returned.
DISPATCH_EXPORT void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// Runs work(context) on queue no earlier than when (a value from dispatch_time).
DISPATCH_EXPORT void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context,
                                      dispatch_function_t work);

// when (DISPATCH_TIME_NOW for the current time) plus delta nanoseconds, saturating; FOREVER stays FOREVER.
DISPATCH_EXPORT dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// Runs function(context) exactly once per predicate (which must start as 0 and have static or
// otherwise lasting storage); concurrent callers wait until the first call has returned. If function
// throws, the predicate is reset and the exception passes to the caller.
DISPATCH_EXPORT void dispatch_once_f(dispatch_once_t* predicate, void* context, dispatch_function_t function);
