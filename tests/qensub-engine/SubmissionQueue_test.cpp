// The engine's durable queue against a real SQLite file.
#include "SubmissionQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using qensub_engine::SubmissionQueue;

std::unique_ptr<SubmissionQueue> openQueue(const std::string& path) {
    std::string error;
    std::unique_ptr<SubmissionQueue> queue = SubmissionQueue::open(path, error);
    EXPECT_TRUE(queue) << error;
    return queue;
}

SubmissionQueue::Stored put(SubmissionQueue& queue, const std::string& uuid, double due, std::size_t size = 4,
                            double retryMinimum = 0) {
    const std::string body(size, 'b');
    return queue.enqueue(uuid, "C", reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), 0, due,
                         retryMinimum);
}

std::vector<std::string> dueUUIDs(SubmissionQueue& queue, double now) {
    std::vector<std::string> uuids;
    for (const auto& row : queue.takeDue(now, 100))
        uuids.push_back(row.uuid);
    return uuids;
}

TEST(SubmissionQueue, StoresOncePerUUIDAndKeepsRowsAcrossReopening) {
    qensub_test::TemporaryFolder folder;
    {
        auto queue = openQueue(folder.file("q.sqlite"));
        EXPECT_EQ(put(*queue, "A", 10), SubmissionQueue::Stored::Yes);
        EXPECT_EQ(put(*queue, "A", 5), SubmissionQueue::Stored::Duplicate);
        EXPECT_EQ(put(*queue, "B", 20), SubmissionQueue::Stored::Yes);
    }
    auto queue = openQueue(folder.file("q.sqlite"));
    const auto rows = queue->takeDue(100, 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uuid, "A");
    EXPECT_EQ(rows[0].due, 10);
    EXPECT_EQ(std::string(rows[0].body.begin(), rows[0].body.end()), "bbbb");
    EXPECT_EQ(queue->nextDue().value_or(-1), 10);

    // Durability settings a reader of the file can see.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folder.file("q.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* mode = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
    sqlite3_close(db);
}

TEST(SubmissionQueue, DueOrderUrgentFirstAndAttemptsInFlightAreHidden) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    put(*queue, "early", 1);
    put(*queue, "late", 50);
    put(*queue, "later", 60, 4, /*retryMinimum*/ 30);
    EXPECT_EQ(dueUUIDs(*queue, 10), std::vector<std::string>({"early"}));

    // Hurrying skips the delay; once attempted, it also waits the least time between attempts.
    ASSERT_TRUE(queue->expedite("late", 10));
    EXPECT_EQ(dueUUIDs(*queue, 10), std::vector<std::string>({"late", "early"}));
    const auto later = queue->takeDue(60, 100);
    const auto row =
        std::find_if(later.begin(), later.end(), [](const auto& r) { return r.uuid == "later"; });
    ASSERT_NE(row, later.end());
    ASSERT_TRUE(queue->recordAttempt(row->id, 60));
    EXPECT_EQ(dueUUIDs(*queue, 1000), std::vector<std::string>({"late", "early"})); // in flight: hidden
    ASSERT_TRUE(queue->reschedule(row->id, 5000, true, "C", "result 255"));
    ASSERT_TRUE(queue->expedite("later", 70));
    EXPECT_EQ(dueUUIDs(*queue, 89), std::vector<std::string>({"late", "early"}));
    EXPECT_EQ(dueUUIDs(*queue, 90), std::vector<std::string>({"late", "later", "early"}));
    EXPECT_FALSE(queue->expedite("unknown", 10));

    const auto again = queue->takeDue(90, 100);
    EXPECT_EQ(again[1].attempts, 1);
    EXPECT_EQ(again[1].rejects, 1);
    EXPECT_EQ(queue->status().lastErrors.at("C"), "result 255");
}

TEST(SubmissionQueue, AttemptsLeftInFlightByAKilledEngineAreDueAgain) {
    qensub_test::TemporaryFolder folder;
    {
        auto queue = openQueue(folder.file("q.sqlite"));
        put(*queue, "A", 0);
        ASSERT_TRUE(queue->recordAttempt(queue->takeDue(0, 1).front().id, 5));
        EXPECT_EQ(queue->status().inFlight, 1);
    }
    auto queue = openQueue(folder.file("q.sqlite"));
    ASSERT_TRUE(queue->resetInFlight(7));
    const auto rows = queue->takeDue(7, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].attempts, 1);
}

TEST(SubmissionQueue, LimitsDropTheOldestAndEveryRemovalIsCounted) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    for (const char* uuid : {"1", "2", "3", "4", "5"})
        put(*queue, uuid, 0, 100);
    ASSERT_TRUE(queue->enforceLimits(4, 1000));
    EXPECT_EQ(dueUUIDs(*queue, 0), std::vector<std::string>({"2", "3", "4", "5"}));
    ASSERT_TRUE(queue->enforceLimits(100, 250));
    EXPECT_EQ(dueUUIDs(*queue, 0), std::vector<std::string>({"4", "5"}));

    ASSERT_TRUE(queue->remove(queue->takeDue(0, 1).front().id, "delivered"));
    ASSERT_TRUE(queue->removeAll("dropped.consent"));
    const auto status = queue->status();
    EXPECT_EQ(status.waiting, 0);
    EXPECT_EQ(status.counters.at("dropped.queue full"), 3);
    EXPECT_EQ(status.counters.at("delivered"), 1);
    EXPECT_EQ(status.counters.at("dropped.consent"), 1);
}

TEST(SubmissionQueue, AFileThatIsNotADatabaseIsRefused) {
    qensub_test::TemporaryFolder folder;
    ASSERT_EQ(qensub_test::runCommand("head -c 4096 /dev/urandom > " + folder.file("q.sqlite")), 0);
    std::string error;
    EXPECT_FALSE(SubmissionQueue::open(folder.file("q.sqlite"), error));
    EXPECT_NE(error.find("q.sqlite"), std::string::npos);
}

} // namespace
