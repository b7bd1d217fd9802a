// Syncs of the queue's log on the syncer's thread, with a sync function the test holds and lets go.
#include "SubmissionQueue.h"

#include "DamagedPage.h"
#include "HeldSync.h"
#include "SideConnection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine_test::HeldSync;
using qensub_engine::SubmissionQueue;
using qensub_engine::SyncOutcome;
using qensub_test::execOn;

// The outcomes the syncer reports, gathered as its notifications come.
class Outcomes {
public:
    void notified() {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_notifications;
        _changed.notify_all();
    }
    // Waits for the count-th notification, then takes what the queue reports.
    std::vector<SyncOutcome> after(int count, SubmissionQueue& queue) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _notifications >= count; });
        return queue.takeSyncOutcomes();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _notifications = 0;
};

void storeUnsynced(SubmissionQueue& queue, const std::string& uuid, std::size_t size = 64) {
    ASSERT_TRUE(queue.beginBatch(false));
    const std::string body(size, 'b');
    qensub_engine::IncomingSubmission incoming{
        uuid, "C", reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), 0, 1e9, 0};
    ASSERT_EQ(queue.enqueue(incoming, 0), SubmissionQueue::Stored::Yes);
    ASSERT_TRUE(queue.commitBatch()) << queue.lastError();
}

// Copies the whole write-ahead log into the database file from a connection of its own and empties
// it, once the queue's own checkpoint thread (which holds the checkpoint lock meanwhile) is done.
bool logCopiedIntoFile(const std::string& path) {
    sqlite3* db = nullptr;
    bool copied = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_busy_timeout(db, qensub_test::kSideConnectionWaitMs) == SQLITE_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (bool busy = copied; busy && std::chrono::steady_clock::now() < deadline;) {
        sqlite3_stmt* checkpoint = nullptr;
        copied = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &checkpoint, nullptr) ==
                     SQLITE_OK &&
                 sqlite3_step(checkpoint) == SQLITE_ROW;
        busy = copied && sqlite3_column_int(checkpoint, 0) != 0;
        sqlite3_finalize(checkpoint);
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        copied = copied && !busy;
    }
    sqlite3_close(db);
    return copied;
}

ino_t inodeOf(const std::string& path) {
    struct stat file {};
    return stat(path.c_str(), &file) == 0 ? file.st_ino : 0;
}

// Commits are reported on disk only by a sync that began after them and returned; commits made while
// a sync runs share the next one; a failed sync reports its commits as not on disk, and they stay
// committed. Each sync is of the queue's write-ahead log.
TEST(QueueSyncer, ACommitIsOnDiskOnlyOnceASyncThatBeganAfterItReturned) {
    for (const bool verdict : {true, false}) {
        SCOPED_TRACE(verdict ? "syncs succeed" : "syncs fail");
        qensub_test::TemporaryFolder folder;
        const std::string path = folder.file("queue.sqlite");
        std::string error;
        auto queue = SubmissionQueue::open(path, error);
        ASSERT_TRUE(queue) << error;
        HeldSync held;
        Outcomes outcomes;
        queue->syncInBackground([&] { outcomes.notified(); }, [&](int fd) { return held.sync(fd); });

        storeUnsynced(*queue, "a");
        const std::uint64_t first = queue->requestSync();
        held.waitUntilEntered(1);
        storeUnsynced(*queue, "b");
        const std::uint64_t second = queue->requestSync();
        storeUnsynced(*queue, "c");
        const std::uint64_t third = queue->requestSync();
        EXPECT_TRUE(queue->takeSyncOutcomes().empty()) << "reported before its sync returned";

        held.release(verdict);
        std::vector<SyncOutcome> reported = outcomes.after(1, *queue);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].through, first) << "the running sync began before the later commits";
        EXPECT_EQ(reported[0].synced, verdict);

        held.waitUntilEntered(2);
        EXPECT_TRUE(queue->takeSyncOutcomes().empty());
        held.release(verdict);
        reported = outcomes.after(2, *queue);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_GT(third, second);
        EXPECT_EQ(reported[0].through, third) << "one sync for the commits made while one ran";
        EXPECT_EQ(reported[0].synced, verdict);

        EXPECT_EQ(queue->status().waiting, 3) << "committed either way";
        const ino_t log = inodeOf(path + "-wal");
        ASSERT_NE(log, 0u);
        for (const ino_t file : held.files())
            EXPECT_EQ(file, log) << "synced another file than the queue's log";
    }
}

// A file found damaged while a sync runs: the repair waits for that sync (of the damaged file's log,
// where the commit it covers lies; its rows are carried over) and its outcome is still reported; the
// next sync is of the fresh queue's log.
TEST(QueueSyncer, ARepairWaitsForTheSyncInFlightAndLaterSyncsAreOfTheFreshLog) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("queue.sqlite");
    std::string error;
    auto queue = SubmissionQueue::open(path, error);
    ASSERT_TRUE(queue) << error;
    HeldSync held;
    Outcomes outcomes;
    queue->syncInBackground([&] { outcomes.notified(); }, [&](int fd) { return held.sync(fd); });
    for (int i = 0; i < 400; ++i)
        storeUnsynced(*queue, "u" + std::to_string(i), 900);
    ASSERT_TRUE(logCopiedIntoFile(path));
    storeUnsynced(*queue, "covered");
    const ino_t damagedLog = inodeOf(path + "-wal");
    const std::uint64_t covered = queue->requestSync();
    held.waitUntilEntered(1);

    // 4,000 bytes in the middle of the table's pages overwritten; a write of another connection makes
    // the queue read its pages again.
    ASSERT_TRUE(qensub_test::overwriteMiddleLeaf(path, "queue", '\x5A'));
    ASSERT_TRUE(execOn(path, "INSERT INTO counters VALUES('other connection', 1)"));

    // Checked first, as at start: SQLite's check finds the damage.
    std::string note;
    bool repaired = false;
    std::thread repair([&] { repaired = queue->repairIfDamaged(true, note); });
    held.release(true);
    repair.join();
    ASSERT_TRUE(repaired) << queue->lastError();
    EXPECT_EQ(queue->submissionStatus("covered").where, qensub_engine::Whereabouts::Waiting);
    std::vector<SyncOutcome> reported = outcomes.after(1, *queue);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].through, covered);
    EXPECT_TRUE(reported[0].synced);

    storeUnsynced(*queue, "after");
    queue->requestSync();
    held.waitUntilEntered(2);
    held.release(true);
    reported = outcomes.after(2, *queue);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].synced);
    const std::vector<ino_t> files = held.files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], damagedLog) << "the sync in flight was of the damaged file's log";
    EXPECT_EQ(files[1], inodeOf(path + "-wal")) << "a later sync is of the fresh queue's log";
}

} // namespace
