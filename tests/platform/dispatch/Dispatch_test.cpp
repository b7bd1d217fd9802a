// Serial queues, timed dispatch and one-time initialization of the dispatch stand-in.
#include <dispatch/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A queue released at scope end.
struct Queue {
    explicit Queue(const char* label) : queue(dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL)) {}
    ~Queue() { dispatch_release(queue); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    dispatch_queue_t queue;
};

// Records the order in which items ran and the threads they ran on.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    int running = 0, maxRunning = 0;

    void add(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() >= count; });
    }
};

struct Item {
    Recorder* recorder;
    int number;
};

void recordItem(void* context) {
    auto* item = static_cast<Item*>(context);
    {
        std::lock_guard<std::mutex> lock(item->recorder->mutex);
        item->recorder->maxRunning = std::max(item->recorder->maxRunning, ++item->recorder->running);
    }
    std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(item->recorder->mutex);
        --item->recorder->running;
    }
    item->recorder->add(item->number);
}

TEST(Dispatch, AsyncItemsRunOneAtATimeInSubmissionOrderOffTheCallingThread) {
    Queue q("com.qenvale.test.order");
    Recorder recorder;
    std::vector<Item> items;
    for (int i = 0; i < 200; ++i)
        items.push_back(Item{&recorder, i});
    for (Item& item : items)
        dispatch_async_f(q.queue, &item, recordItem);
    ASSERT_TRUE(recorder.waitFor(items.size()));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(recorder.order[size_t(i)], i);
    EXPECT_EQ(recorder.maxRunning, 1);
    EXPECT_NE(recorder.threads.front(), std::this_thread::get_id());
}

TEST(Dispatch, SyncWaitsForEarlierItemsAndForItself) {
    Queue q("com.qenvale.test.sync");
    Recorder recorder;
    Item first{&recorder, 1}, second{&recorder, 2};
    dispatch_async_f(q.queue, &first, recordItem);
    dispatch_sync_f(q.queue, &second, recordItem);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.order, (std::vector<int>{1, 2}));
}

TEST(Dispatch, AfterRunsNoEarlierThanItsTimeAndAfterLaterImmediateItems) {
    Queue q("com.qenvale.test.after");
    Recorder recorder;
    Item late{&recorder, 2}, now{&recorder, 1};
    const auto start = std::chrono::steady_clock::now();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 50 * int64_t(NSEC_PER_MSEC)), q.queue, &late,
                     recordItem);
    dispatch_async_f(q.queue, &now, recordItem);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.order, (std::vector<int>{1, 2}));
}

TEST(Dispatch, TimedItemsRunInTheOrderOfTheirTimes) {
    Queue q("com.qenvale.test.timed");
    Recorder recorder;
    std::vector<Item> items{{&recorder, 0}, {&recorder, 1}, {&recorder, 2}};
    const dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
    dispatch_after_f(dispatch_time(base, 30 * int64_t(NSEC_PER_MSEC)), q.queue, &items[2], recordItem);
    dispatch_after_f(dispatch_time(base, 10 * int64_t(NSEC_PER_MSEC)), q.queue, &items[0], recordItem);
    dispatch_after_f(dispatch_time(base, 20 * int64_t(NSEC_PER_MSEC)), q.queue, &items[1], recordItem);
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.order, (std::vector<int>{0, 1, 2}));
}

TEST(Dispatch, TimeArithmetic) {
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
    const dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_NE(now, DISPATCH_TIME_NOW);
    EXPECT_EQ(dispatch_time(now, int64_t(NSEC_PER_SEC)), now + NSEC_PER_SEC);
    EXPECT_EQ(dispatch_time(now, -int64_t(now) + 10), 10u);
    EXPECT_LT(dispatch_time(now, INT64_MAX), DISPATCH_TIME_FOREVER); // saturates below "never"
    EXPECT_GE(dispatch_time(now, INT64_MIN), 1u);                    // never "now"
    EXPECT_EQ(NSEC_PER_SEC, 1000000000ull);
    EXPECT_EQ(NSEC_PER_MSEC * 1000, NSEC_PER_SEC);
    EXPECT_EQ(USEC_PER_SEC * NSEC_PER_USEC, NSEC_PER_SEC);
}

TEST(Dispatch, LabelAndReleaseWithPendingWork) {
    dispatch_queue_t queue = dispatch_queue_create("com.qenvale.subsdk.engine", nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(queue), "com.qenvale.subsdk.engine");
    Recorder recorder;
    Item item{&recorder, 7};
    dispatch_retain(queue);
    dispatch_release(queue);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 20 * int64_t(NSEC_PER_MSEC)), queue, &item, recordItem);
    dispatch_release(queue); // the pending item keeps the queue until it has run
    EXPECT_TRUE(recorder.waitFor(1));

    dispatch_queue_t unnamed = dispatch_queue_create(nullptr, nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
    dispatch_release(unnamed);
}

void countCall(void* context) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the other threads arrive and wait
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST(Dispatch, OnceRunsExactlyOnceAndLaterCallersSeeItsEffect) {
    static dispatch_once_t predicate = 0;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    std::atomic<int> sawDone{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            dispatch_once_f(&predicate, &calls, countCall);
            if (calls.load() == 1) sawDone.fetch_add(1);
        });
    }
    for (std::thread& t : threads)
        t.join();
    dispatch_once_f(&predicate, &calls, countCall);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(sawDone.load(), 8);
}

void throwOnce(void* context) {
    auto* attempts = static_cast<int*>(context);
    if (++*attempts == 1) throw std::runtime_error("first attempt fails");
}

TEST(Dispatch, OnceWhoseFunctionThrowsRunsAgain) {
    dispatch_once_t predicate = 0;
    int attempts = 0;
    EXPECT_THROW(dispatch_once_f(&predicate, &attempts, throwOnce), std::runtime_error);
    dispatch_once_f(&predicate, &attempts, throwOnce);
    dispatch_once_f(&predicate, &attempts, throwOnce);
    EXPECT_EQ(attempts, 2);
}

void syncOnOwnQueue(void* context) {
    dispatch_sync_f(static_cast<dispatch_queue_t>(context), nullptr, [](void*) {});
}

TEST(DispatchDeathTest, SyncFromTheQueuesOwnWorkAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dispatch_queue_t queue = dispatch_queue_create("com.qenvale.test.self", nullptr);
            dispatch_sync_f(queue, queue, syncOnOwnQueue);
        },
        "dispatch_sync_f called on queue \"com.qenvale.test.self\"");
}

void neverCalled(void*) {
    std::abort();
}

TEST(Dispatch, ProcessExitsPromptlyWithPendingAndRunningQueues) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static dispatch_queue_t engine = dispatch_queue_create("com.qenvale.subsdk.engine", nullptr);
        dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 3600 * int64_t(NSEC_PER_SEC)), engine, nullptr,
                         neverCalled);
        dispatch_after_f(DISPATCH_TIME_FOREVER, engine, nullptr, neverCalled);
        std::exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

} // namespace
