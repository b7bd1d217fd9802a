// Serial queues: a list of ready items, a time-ordered list of timed items, and a worker thread that
// exists only while the queue has work. References: the creator's, one per pending item and one held
// by a running worker; the queue is freed when the last one goes. Live queues are kept in a list
// for the test clock.
#include <dispatch/dispatch.h>

#include "Clock.h"
#include "ExitState.h"
#include "QueueRegistry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

struct WorkItem {
    void* context;
    dispatch_function_t work;
    bool waitedFor; // a dispatch_sync_f caller waits for it: runs even during exit
};

using dispatch_internal::clockNow;

// The live queues. Built in place and never destroyed, so queues may come and go during exit.
struct Registry {
    std::mutex mutex;
    std::condition_variable timedItemAdded;
    dispatch_queue_t first = nullptr;
};

Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry;
    return *instance;
}

} // namespace

struct dispatch_queue_s {
    explicit dispatch_queue_s(const char* name);
    ~dispatch_queue_s();

    std::atomic<long> references{1};
    const std::string label;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<WorkItem> ready;
    std::multimap<dispatch_time_t, WorkItem> timed; // by due time; equal times keep submission order
    bool workerRunning = false;
    std::thread::id workerThread;
    dispatch_queue_t previous = nullptr; // neighbours in the registry's list
    dispatch_queue_t next = nullptr;
};

dispatch_queue_s::dispatch_queue_s(const char* name) : label(name != nullptr ? name : "") {
    Registry& live = registry();
    std::lock_guard<std::mutex> lock(live.mutex);
    next = live.first;
    if (next != nullptr) next->previous = this;
    live.first = this;
}

dispatch_queue_s::~dispatch_queue_s() {
    Registry& live = registry();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (previous != nullptr)
        previous->next = next;
    else
        live.first = next;
    if (next != nullptr) next->previous = previous;
}

namespace {

void retainQueue(dispatch_queue_t queue) {
    queue->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseQueue(dispatch_queue_t queue) {
    if (queue->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete queue;
}

// Moves due timed items to the ready list; returns the next due time of those left (FOREVER if none).
dispatch_time_t promoteDueItems(dispatch_queue_t queue) {
    const uint64_t now = clockNow();
    while (!queue->timed.empty() && queue->timed.begin()->first <= now) {
        queue->ready.push_back(queue->timed.begin()->second);
        queue->timed.erase(queue->timed.begin());
    }
    return queue->timed.empty() ? DISPATCH_TIME_FOREVER : queue->timed.begin()->first;
}

void runWorker(dispatch_queue_t queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        const dispatch_time_t nextDue = promoteDueItems(queue);
        if (!queue->ready.empty()) {
            const WorkItem item = queue->ready.front();
            queue->ready.pop_front();
            lock.unlock();
            if (item.waitedFor || !dispatch_internal::processIsExiting()) item.work(item.context);
            releaseQueue(queue); // the item's reference; the worker's keeps the queue alive
            lock.lock();
            continue;
        }
        if (nextDue == DISPATCH_TIME_FOREVER) break;
        const uint64_t now = clockNow();
        if (dispatch_internal::clockIsManual())
            queue->wakeUp.wait(lock); // the test clock's advance wakes it
        else if (nextDue > now)
            queue->wakeUp.wait_for(lock, std::chrono::nanoseconds(nextDue - now));
    }
    queue->workerRunning = false;
    queue->workerThread = std::thread::id();
    lock.unlock();
    releaseQueue(queue); // the worker's reference
}

// Called with the queue's mutex held, after an item was added.
void ensureWorker(dispatch_queue_t queue) {
    if (queue->workerRunning) {
        queue->wakeUp.notify_one();
        return;
    }
    retainQueue(queue);
    queue->workerRunning = true;
    std::thread worker(runWorker, queue);
    queue->workerThread = worker.get_id();
    worker.detach();
}

void enqueue(dispatch_time_t when, dispatch_queue_t queue, const WorkItem& item) {
    if (queue == nullptr || item.work == nullptr) {
        std::fputs("dispatch: NULL queue or function\n", stderr);
        std::abort();
    }
    if (when == DISPATCH_TIME_FOREVER) return; // never due
    retainQueue(queue);
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (when == DISPATCH_TIME_NOW)
            queue->ready.push_back(item);
        else
            queue->timed.emplace(when, item);
        ensureWorker(queue);
    }
    if (when != DISPATCH_TIME_NOW) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().timedItemAdded.notify_all();
    }
}

struct SyncCall {
    void* context;
    dispatch_function_t work;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

void runSyncCall(void* context) {
    auto* call = static_cast<SyncCall*>(context);
    call->work(call->context);
    std::lock_guard<std::mutex> lock(call->mutex);
    call->done = true;
    call->finished.notify_one();
}

} // namespace

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    if (attr != nullptr) {
        std::fputs("dispatch: only serial queues are provided\n", stderr);
        std::abort();
    }
    dispatch_internal::watchProcessExit();
    return new (std::nothrow) dispatch_queue_s(label);
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    return queue != nullptr ? queue->label.c_str() : "";
}

void dispatch_retain(dispatch_object_t object) {
    if (object != nullptr) retainQueue(object);
}

void dispatch_release(dispatch_object_t object) {
    if (object != nullptr) releaseQueue(object);
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    enqueue(DISPATCH_TIME_NOW, queue, WorkItem{context, work, false});
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work) {
    enqueue(when == DISPATCH_TIME_NOW ? clockNow() : when, queue, WorkItem{context, work, false});
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue != nullptr) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->workerRunning && queue->workerThread == std::this_thread::get_id()) {
            std::fprintf(stderr, "dispatch: dispatch_sync_f called on queue \"%s\" from its own work\n",
                         queue->label.c_str());
            std::abort();
        }
    }
    SyncCall call{context, work, {}, {}, false};
    enqueue(DISPATCH_TIME_NOW, queue, WorkItem{&call, runSyncCall, true});
    std::unique_lock<std::mutex> lock(call.mutex);
    call.finished.wait(lock, [&call] { return call.done; });
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    const uint64_t base = when == DISPATCH_TIME_NOW ? clockNow() : when;
    if (delta >= 0) {
        const uint64_t step = static_cast<uint64_t>(delta);
        return base > DISPATCH_TIME_FOREVER - 1 - step ? DISPATCH_TIME_FOREVER - 1 : base + step;
    }
    const uint64_t step = static_cast<uint64_t>(-(delta + 1)) + 1; // |delta| without overflow
    return base > step ? base - step : 1;                          // 1: the earliest real time
}

namespace dispatch_internal {

// Queues in the list are alive: a queue leaves it in its destructor, under the registry's lock. A
// queue whose last reference is going has no items, so nothing here touches its count.
void promoteDueItemsEverywhere() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (dispatch_queue_t queue = registry().first; queue != nullptr; queue = queue->next) {
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        if (queue->timed.empty()) continue;
        promoteDueItems(queue);
        if (!queue->ready.empty()) ensureWorker(queue);
    }
}

void wakeEveryWorker() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (dispatch_queue_t queue = registry().first; queue != nullptr; queue = queue->next) {
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        queue->wakeUp.notify_all();
    }
}

uint64_t waitForTimedItemsAfter(uint64_t after, size_t count, uint64_t timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout);
    std::unique_lock<std::mutex> lock(registry().mutex);
    for (;;) {
        uint64_t earliest = 0;
        size_t found = 0;
        for (dispatch_queue_t queue = registry().first; queue != nullptr; queue = queue->next) {
            std::lock_guard<std::mutex> queueLock(queue->mutex);
            for (auto item = queue->timed.upper_bound(after); item != queue->timed.end(); ++item, ++found)
                if (earliest == 0 || item->first < earliest) earliest = item->first;
        }
        if (found >= count && earliest != 0) return earliest;
        if (registry().timedItemAdded.wait_until(lock, deadline) == std::cv_status::timeout) return 0;
    }
}

} // namespace dispatch_internal
