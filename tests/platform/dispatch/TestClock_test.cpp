// The manual clock of the dispatch seam, and the OSAtomic compare-and-swap beside it.
#include <dispatch/test_clock.h>
#include <libkern/OSAtomic.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kSecond = NSEC_PER_SEC;
constexpr uint64_t kWaitLimit = 30 * NSEC_PER_SEC; // real time; only a broken seam waits that long

struct ManualClock {
    ManualClock() { dispatch_test_clock_start(); }
    ~ManualClock() { dispatch_test_clock_stop(); }
};

struct Log {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

struct Item {
    Log* log;
    std::string name;
};

void logItem(void* context) {
    auto* item = static_cast<Item*>(context);
    item->log->add(item->name);
}

void nothing(void*) {}

// Runs after everything already queued on queue.
void drain(dispatch_queue_t queue) {
    dispatch_sync_f(queue, nullptr, nothing);
}

TEST(TestClock, TimedItemsRunWhenTheClockIsAdvancedToThemInOrder) {
    ManualClock clock;
    dispatch_queue_t first = dispatch_queue_create("first", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t second = dispatch_queue_create("second", DISPATCH_QUEUE_SERIAL);
    Log log;
    Item at120{&log, "first 120"}, at240{&log, "first 240"}, at360{&log, "first 360"},
        other240{&log, "second 240"};
    const dispatch_time_t start = dispatch_test_clock_now();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 360 * kSecond), first, &at360, logItem);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 120 * kSecond), first, &at120, logItem);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 240 * kSecond), first, &at240, logItem);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 240 * kSecond), second, &other240, logItem);

    EXPECT_EQ(start + 120 * kSecond, dispatch_test_clock_wait_for_items(start, 1, kWaitLimit));
    EXPECT_EQ(start + 120 * kSecond, dispatch_test_clock_wait_for_items(start, 4, kWaitLimit));
    EXPECT_EQ(0u, dispatch_test_clock_wait_for_items(start, 5, 1000));
    dispatch_test_clock_advance(119 * kSecond);
    drain(first);
    drain(second);
    EXPECT_TRUE(log.get().empty());

    dispatch_test_clock_advance(1 * kSecond);
    drain(first);
    EXPECT_EQ(std::vector<std::string>{"first 120"}, log.get());
    EXPECT_EQ(start + 240 * kSecond,
              dispatch_test_clock_wait_for_items(start + 120 * kSecond, 1, kWaitLimit));

    dispatch_test_clock_advance(240 * kSecond);
    drain(first);
    drain(second);
    const std::vector<std::string> entries = log.get();
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ("first 120", entries[0]);
    // The two queues run side by side; within the first, by due time.
    std::vector<std::string> ofFirst;
    for (const std::string& e : entries)
        if (e.rfind("first", 0) == 0) ofFirst.push_back(e);
    EXPECT_EQ((std::vector<std::string>{"first 120", "first 240", "first 360"}), ofFirst);
    EXPECT_EQ(start + 360 * kSecond, dispatch_test_clock_now());
    EXPECT_EQ(0u, dispatch_test_clock_wait_for_items(start, 1, 1000)); // nothing left
    dispatch_release(first);
    dispatch_release(second);
}

// An item that schedules its successor, as a retry chain does: each due time is seen before it runs.
struct Chain {
    dispatch_queue_t queue;
    Log* log;
    int left;
};

void chainStep(void* context) {
    auto* chain = static_cast<Chain*>(context);
    chain->log->add(std::to_string(dispatch_test_clock_now()));
    if (--chain->left > 0)
        dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 120 * kSecond), chain->queue, chain, chainStep);
}

TEST(TestClock, AChainOfDelaysRunsInMilliseconds) {
    ManualClock clock;
    dispatch_queue_t queue = dispatch_queue_create("chain", DISPATCH_QUEUE_SERIAL);
    Log log;
    Chain chain{queue, &log, 3};
    const dispatch_time_t start = dispatch_test_clock_now();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 120 * kSecond), queue, &chain, chainStep);
    dispatch_time_t seen = start;
    for (int step = 1; step <= 3; ++step) {
        const dispatch_time_t due = dispatch_test_clock_wait_for_items(seen, 1, kWaitLimit);
        ASSERT_EQ(start + step * 120 * kSecond, due);
        dispatch_test_clock_advance(due - dispatch_test_clock_now());
        seen = due;
    }
    drain(queue);
    EXPECT_EQ((std::vector<std::string>{std::to_string(start + 120 * kSecond),
                                        std::to_string(start + 240 * kSecond),
                                        std::to_string(start + 360 * kSecond)}),
              log.get());
    dispatch_release(queue);
}

TEST(OSAtomic, CompareAndSwapStoresOnlyOverTheExpectedValue) {
    int a = 0, b = 0;
    void* volatile slot = &a;
    EXPECT_FALSE(OSAtomicCompareAndSwapPtrBarrier(&b, nullptr, &slot));
    EXPECT_EQ(&a, slot);
    EXPECT_TRUE(OSAtomicCompareAndSwapPtrBarrier(&a, &b, &slot));
    EXPECT_EQ(&b, slot);
}

TEST(OSAtomic, OfManyThreadsSwappingAtOnceExactlyOneWins) {
    void* volatile slot = nullptr;
    std::vector<int> values(16);
    std::vector<int> won(values.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < values.size(); ++i)
        threads.emplace_back(
            [&, i] { won[i] = OSAtomicCompareAndSwapPtrBarrier(nullptr, &values[i], &slot); });
    for (std::thread& t : threads)
        t.join();
    int winners = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (won[i]) {
            ++winners;
            EXPECT_EQ(&values[i], slot);
        }
    EXPECT_EQ(1, winners);
}

} // namespace
