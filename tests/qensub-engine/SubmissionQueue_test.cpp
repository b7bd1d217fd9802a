// The engine's durable queue against a real SQLite file.
#include "SubmissionQueue.h"

#include "DamagedPage.h"
#include "SideConnection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using qensub_engine::AttemptNote;
using qensub_engine::Drop;
using qensub_engine::Refusal;
using qensub_engine::SubmissionQueue;
using qensub_engine::SubmissionStatus;
using qensub_engine::Whereabouts;
using qensub_test::execOn;
using qensub_test::kSideConnectionWaitMs;

std::unique_ptr<SubmissionQueue> openQueue(const std::string& path, std::string* repaired = nullptr) {
    std::string error;
    std::unique_ptr<SubmissionQueue> queue = SubmissionQueue::open(path, error, repaired);
    EXPECT_TRUE(queue) << error;
    return queue;
}

SubmissionQueue::Stored put(SubmissionQueue& queue, const std::string& uuid, double due, std::size_t size = 4,
                            double retryMinimum = 0, double now = 0) {
    const std::string body(size, 'b');
    qensub_engine::IncomingSubmission incoming{
        uuid, "C", reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), now, due, retryMinimum};
    return queue.enqueue(incoming, now);
}

std::vector<std::string> dueUUIDs(SubmissionQueue& queue, double now) {
    std::vector<std::string> uuids;
    for (const auto& row : queue.takeDue(now, 100))
        uuids.push_back(row.uuid);
    return uuids;
}

std::int64_t idOf(SubmissionQueue& queue, const std::string& uuid, double now = 1e9) {
    for (const auto& row : queue.takeDue(now, 100000))
        if (row.uuid == uuid) return row.id;
    return -1;
}

// Names of the indexes on the queue table, in order, as another connection reads them.
std::vector<std::string> indexesOfTheQueue(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'queue'"
                           " ORDER BY name",
                           -1, &select, nullptr) == SQLITE_OK)
        while (sqlite3_step(select) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return names;
}

// The first column of the first row of sql as another connection reads it (waiting, as the queue's
// own connections do, while the file is busy); -1 when it fails.
long long valueOf(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, kSideConnectionWaitMs) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr) == SQLITE_OK && sqlite3_step(select) == SQLITE_ROW)
        value = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return value;
}

// Rows of the queue table as another connection reads them; -1 when the file cannot be read.
long long rowsIn(const std::string& path) {
    return valueOf(path, "SELECT count(*) FROM queue");
}

std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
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
    EXPECT_EQ(queue->status().counters.at("dropped.duplicate"), 1);

    // Durability settings a reader of the file can see.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folder.file("q.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, kSideConnectionWaitMs);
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
    EXPECT_EQ(queue->nextDue().value_or(-1), 1);
    const std::int64_t later = idOf(*queue, "later", 60);
    ASSERT_GT(later, 0);
    ASSERT_TRUE(queue->startAttempt(later, 60));
    EXPECT_EQ(dueUUIDs(*queue, 1000), std::vector<std::string>({"late", "early"})); // in flight: hidden
    ASSERT_TRUE(queue->retryAt(later, 5000, true, "result 255 (HTTP 404)"));
    ASSERT_TRUE(queue->expedite("later", 70));
    EXPECT_EQ(dueUUIDs(*queue, 89), std::vector<std::string>({"late", "early"}));
    EXPECT_EQ(dueUUIDs(*queue, 90), std::vector<std::string>({"late", "later", "early"}));
    EXPECT_FALSE(queue->expedite("unknown", 10));

    const auto again = queue->takeDue(90, 100);
    EXPECT_EQ(again[1].attempts, 1);
    EXPECT_EQ(again[1].rejects, 1);
    EXPECT_EQ(queue->status().lastErrors.at("C"), "result 255 (HTTP 404)");
}

TEST(SubmissionQueue, AttemptsLeftInFlightByAKilledEngineAreDueAgain) {
    qensub_test::TemporaryFolder folder;
    {
        auto queue = openQueue(folder.file("q.sqlite"));
        put(*queue, "A", 0);
        ASSERT_TRUE(queue->startAttempt(queue->takeDue(0, 1).front().id, 5));
        EXPECT_EQ(queue->status().inFlight, 1);
    }
    auto queue = openQueue(folder.file("q.sqlite"));
    ASSERT_TRUE(queue->resetInFlight(7));
    const auto rows = queue->takeDue(7, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].attempts, 1);
}

TEST(SubmissionQueue, LimitsDropTheOldestAndEveryWayOutIsCountedUnderItsName) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    for (const char* uuid : {"1", "2", "3", "4", "5", "6", "7"})
        put(*queue, uuid, 0, 100);
    const std::int64_t first = idOf(*queue, "1");
    ASSERT_TRUE(queue->startAttempt(first, 0)); // in flight: kept
    ASSERT_TRUE(queue->enforceLimits(6, 1000));
    EXPECT_EQ(dueUUIDs(*queue, 0), std::vector<std::string>({"3", "4", "5", "6", "7"}));
    ASSERT_TRUE(queue->enforceLimits(100, 450));
    EXPECT_EQ(dueUUIDs(*queue, 0), std::vector<std::string>({"5", "6", "7"}));

    ASSERT_TRUE(queue->delivered(first, 0));
    ASSERT_TRUE(queue->drop(idOf(*queue, "5"), Drop::Expired, "result 255 (no answer)"));
    ASSERT_TRUE(queue->drop(idOf(*queue, "6"), Drop::Rejected));
    ASSERT_TRUE(queue->count(Drop::TooLarge));
    ASSERT_TRUE(queue->count(Refusal::UnknownUUID));
    ASSERT_TRUE(queue->dropAll(Drop::Consent));
    const auto status = queue->status();
    EXPECT_EQ(status.waiting + status.inFlight, 0);
    // The names queue files and `qensub status` have always used.
    const std::map<std::string, std::int64_t> expected = {
        {"delivered", 1},
        {"dropped.queue full", 3},
        {"dropped.expired", 1},
        {"dropped.rejected", 1},
        {"dropped.too large", 1},
        {"dropped.consent", 1},
        {"refused.unknown uuid", 1},
    };
    EXPECT_EQ(status.counters, expected);
    EXPECT_EQ(status.lastErrors.at("C"), "result 255 (no answer)");
    for (auto [reason, name] :
         std::vector<std::pair<Drop, std::string>>{{Drop::Undecodable, "dropped.undecodable"},
                                                   {Drop::Probability, "dropped.probability"},
                                                   {Drop::Duplicate, "dropped.duplicate"}})
        EXPECT_EQ(qensub_engine::counterName(reason), name);
    EXPECT_STREQ(qensub_engine::counterName(Refusal::Sender), "refused.sender");
    EXPECT_STREQ(qensub_engine::counterName(Refusal::MalformedUUID), "refused.malformed uuid");
}

// A product whose send was not confirmed sends again: a "uuid" delivered within the week is counted
// as a duplicate and not queued; after the week it is a new submission.
TEST(SubmissionQueue, DeliveredUUIDsAreRememberedForAWeek) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    const double day = 86400;
    ASSERT_EQ(put(*queue, "A", 0, 4, 0, 100), SubmissionQueue::Stored::Yes);
    const std::int64_t id = idOf(*queue, "A");
    ASSERT_TRUE(queue->startAttempt(id, 100));
    ASSERT_TRUE(queue->delivered(id, 100));
    {
        auto reopened = openQueue(folder.file("q.sqlite"));
        EXPECT_EQ(put(*reopened, "A", 0, 4, 0, 100 + 6 * day), SubmissionQueue::Stored::Duplicate);
        EXPECT_TRUE(reopened->takeDue(1e9, 10).empty());
        EXPECT_EQ(reopened->status().counters.at("dropped.duplicate"), 1);
    }
    EXPECT_EQ(put(*queue, "A", 0, 4, 0, 100 + 8 * day), SubmissionQueue::Stored::Yes);

    // Deliveries a week old are forgotten as new ones come: the table does not grow without end.
    for (int i = 0; i < 20; ++i) {
        const std::string uuid = "old" + std::to_string(i);
        put(*queue, uuid, 0, 4, 0, 200);
        ASSERT_TRUE(queue->delivered(idOf(*queue, uuid), 200));
    }
    for (int i = 0; i < 20; ++i) {
        const std::string uuid = "new" + std::to_string(i);
        put(*queue, uuid, 0, 4, 0, 200 + 8 * day);
        ASSERT_TRUE(queue->delivered(idOf(*queue, uuid), 200 + 8 * day));
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_open(folder.file("q.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, kSideConnectionWaitMs);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM delivered WHERE uuid LIKE 'old%'", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

// Deliveries are noted for the data store's daily counts in the delivery's own transaction; the
// notes are read in order after a mark, counted per control ID, and forgotten up to a mark.
TEST(SubmissionQueue, DeliveriesAreNotedForTheDailyCountsUntilForgotten) {
    qensub_test::TemporaryFolder folder;
    std::string identity;
    {
        auto queue = openQueue(folder.file("q.sqlite"));
        identity = queue->identity();
        EXPECT_EQ(identity.size(), 32u);
        for (const char* uuid : {"A", "B", "C"})
            put(*queue, uuid, 0);
        ASSERT_TRUE(queue->beginBatch());
        ASSERT_TRUE(queue->delivered(idOf(*queue, "A"), 1));
        ASSERT_TRUE(queue->delivered(idOf(*queue, "B"), 1));
        queue->rollbackBatch(); // not delivered: not noted either
        EXPECT_TRUE(queue->uncountedAfter(0, 10).empty());
        ASSERT_TRUE(queue->delivered(idOf(*queue, "A"), 1));
        ASSERT_TRUE(queue->delivered(idOf(*queue, "B"), 1));
    }
    auto queue = openQueue(folder.file("q.sqlite"));
    EXPECT_EQ(queue->identity(), identity);
    const auto notes = queue->uncountedAfter(0, 10);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_LT(notes[0].seq, notes[1].seq);
    EXPECT_EQ(notes[0].controlId, "C");
    EXPECT_EQ(queue->uncountedFor("C", 0), 2);
    EXPECT_EQ(queue->uncountedFor("C", notes[0].seq), 1);
    EXPECT_EQ(queue->uncountedFor("other", 0), 0);
    EXPECT_EQ(queue->uncountedAfter(notes[0].seq, 10).size(), 1u);
    ASSERT_TRUE(queue->forgetCounted(notes[0].seq));
    EXPECT_EQ(queue->uncountedAfter(0, 10).size(), 1u);
    ASSERT_TRUE(queue->delivered(idOf(*queue, "C"), 1));
    EXPECT_GT(queue->uncountedAfter(0, 10).back().seq, notes[1].seq);
}

// A batch whose statement failed and took the transaction with it does not commit what followed.
TEST(SubmissionQueue, ABatchEitherCommitsAllOrNothing) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    ASSERT_TRUE(queue->beginBatch());
    put(*queue, "A", 0);
    put(*queue, "B", 0);
    queue->rollbackBatch();
    EXPECT_EQ(rowsIn(folder.file("q.sqlite")), 0);
    EXPECT_FALSE(queue->commitBatch()) << "there is no batch to commit";
    ASSERT_TRUE(queue->beginBatch());
    put(*queue, "C", 0);
    ASSERT_TRUE(queue->commitBatch());
    EXPECT_EQ(rowsIn(folder.file("q.sqlite")), 1);
}

// Where each submission is, and what its attempts met: the answer's status line or the connection's
// error, and the cause behind a drop. A delivery ends the last error of its control ID.
TEST(SubmissionQueue, EachSubmissionsAttemptsAndFateAreKept) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    const AttemptNote notFound{255, 404, "404 Not Found"};
    const AttemptNote refused{255, std::nullopt, "connection refused"};
    const AttemptNote ok{0, 200, "200 OK"};
    for (const char* uuid : {"rejected", "expired", "delivered", "waiting", "flying", "full"})
        put(*queue, uuid, 5, 4, 0, 1);
    const auto attempt = [&](const std::string& uuid, double now, const AttemptNote& note) {
        const std::int64_t id = idOf(*queue, uuid);
        EXPECT_TRUE(queue->startAttempt(id, now));
        EXPECT_TRUE(queue->recordAttempts({{id, note}}, now));
        return id;
    };
    ASSERT_TRUE(
        queue->retryAt(attempt("rejected", 10, refused), 20, false, "result 255 (connection refused)"));
    ASSERT_TRUE(queue->drop(attempt("rejected", 20, notFound), Drop::Rejected, "result 255 (404 Not Found)"));
    ASSERT_TRUE(
        queue->retryAt(attempt("expired", 10, refused), 20, false, "result 255 (connection refused)"));
    ASSERT_TRUE(queue->drop(idOf(*queue, "expired"), Drop::Expired));
    ASSERT_TRUE(queue->retryAt(attempt("waiting", 10, notFound), 30, true, "result 255 (404 Not Found)"));
    EXPECT_EQ(queue->status().lastErrors.at("C"), "result 255 (404 Not Found)");
    ASSERT_TRUE(queue->delivered(attempt("delivered", 40, ok), 40));
    ASSERT_TRUE(queue->startAttempt(idOf(*queue, "flying"), 50));
    ASSERT_TRUE(queue->enforceLimits(1, 1 << 20)); // "full" goes, "flying" is in flight

    struct Case {
        std::string uuid;
        Whereabouts where;
        std::string reason, cause;
        std::vector<std::string> causes; // of its attempts
    };
    const std::vector<Case> cases = {
        {"rejected",
         Whereabouts::Dropped,
         "rejected",
         "404 Not Found",
         {"connection refused", "404 Not Found"}},
        {"expired", Whereabouts::Dropped, "expired", "connection refused", {"connection refused"}},
        {"delivered", Whereabouts::Delivered, "", "", {"200 OK"}},
        {"waiting", Whereabouts::Dropped, "queue full", "", {"404 Not Found"}},
        {"full", Whereabouts::Dropped, "queue full", "", {}},
        {"flying", Whereabouts::InFlight, "", "", {}},
        {"never", Whereabouts::Unknown, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        const SubmissionStatus status = queue->submissionStatus(c.uuid);
        EXPECT_EQ(status.where, c.where);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_EQ(status.cause, c.cause);
        std::vector<std::string> causes;
        for (const auto& record : status.history)
            causes.push_back(record.note.cause);
        EXPECT_EQ(causes, c.causes);
    }
    const SubmissionStatus rejected = queue->submissionStatus("rejected");
    ASSERT_EQ(rejected.history.size(), 2u);
    EXPECT_EQ(rejected.history[0].attempt, 1);
    EXPECT_EQ(rejected.history[1].attempt, 2);
    EXPECT_EQ(rejected.history[1].at, 20);
    EXPECT_EQ(rejected.history[1].note.status, 404);
    EXPECT_FALSE(rejected.history[0].note.status);
    EXPECT_EQ(queue->submissionStatus("delivered").leftAt, 40);
    EXPECT_EQ(queue->submissionStatus("flying").attempts, 1);

    const auto status = queue->status();
    EXPECT_EQ(status.lastErrors.count("C"), 0u) << "a delivery of the control ID ends its last error";
    const qensub_engine::DropCauses expected = {{"rejected", {{"404 Not Found", 1}}},
                                                {"expired", {{"connection refused", 1}}}};
    EXPECT_EQ(status.dropCauses, expected);
}

// The outcomes of a pass's ended sends recorded together, more of them than one statement names and
// with outcomes that differ: each row gets its own outcome under its own attempt number, once.
TEST(SubmissionQueue, AttemptsEndedTogetherAreEachRecordedWithTheirOwnOutcome) {
    qensub_test::TemporaryFolder folder;
    auto queue = openQueue(folder.file("q.sqlite"));
    const std::vector<AttemptNote> outcomes = {{0, 200, "200 OK"},
                                               {255, 404, "404 Not Found"},
                                               {255, std::nullopt, "connection refused"},
                                               {255, std::nullopt, ""},
                                               {128, 503, "503 Service Unavailable"}};
    constexpr int kRows = 37;
    std::vector<std::pair<std::int64_t, AttemptNote>> ended;
    for (int i = 0; i < kRows; ++i) {
        const std::string uuid = "u" + std::to_string(i);
        put(*queue, uuid, 0);
        const std::int64_t id = idOf(*queue, uuid);
        // Every third row is on its second attempt.
        for (int attempt = 0; attempt <= (i % 3 == 0 ? 1 : 0); ++attempt)
            ASSERT_TRUE(queue->startAttempt(id, 5));
        ended.emplace_back(id, outcomes[static_cast<std::size_t>(i) % outcomes.size()]);
    }
    ASSERT_TRUE(queue->beginBatch());
    ASSERT_TRUE(queue->recordAttempts(ended, 9)) << queue->lastError();
    ASSERT_TRUE(queue->commitBatch()) << queue->lastError();
    for (int i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        const SubmissionStatus status = queue->submissionStatus("u" + std::to_string(i));
        ASSERT_EQ(status.history.size(), 1u);
        const AttemptNote& expected = outcomes[static_cast<std::size_t>(i) % outcomes.size()];
        EXPECT_EQ(status.history[0].attempt, i % 3 == 0 ? 2 : 1);
        EXPECT_EQ(status.history[0].at, 9);
        EXPECT_EQ(status.history[0].note.result, expected.result);
        EXPECT_EQ(status.history[0].note.status, expected.status);
        EXPECT_EQ(status.history[0].note.cause, expected.cause);
    }
}

// A queue file of the versions whose triggers counted the remembered deliveries opens without them,
// and the count stays right through deliveries, a "uuid" delivered again after its week (remembered
// from then on), and the forgetting of week-old ones.
TEST(SubmissionQueue, RememberedDeliveriesStayCountedOnAnEarlierFile) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    openQueue(path).reset();
    ASSERT_TRUE(execOn(path, "CREATE TRIGGER delivered_added AFTER INSERT ON delivered BEGIN"
                             " UPDATE totals SET remembered = remembered + 1 WHERE id = 1; END;"
                             "CREATE TRIGGER delivered_removed AFTER DELETE ON delivered BEGIN"
                             " UPDATE totals SET remembered = remembered - 1 WHERE id = 1; END;"
                             "INSERT INTO delivered VALUES('X', 0)"));
    const auto countRight = [&] {
        return valueOf(path, "SELECT remembered = (SELECT count(*) FROM delivered) FROM totals") == 1;
    };
    ASSERT_TRUE(countRight());
    auto queue = openQueue(path);
    EXPECT_EQ(valueOf(path, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE"
                            " 'delivered_%'"),
              0);
    constexpr double kDay = 86400;
    const auto deliverAll = [&](const std::vector<std::string>& uuids, double now) {
        std::vector<std::int64_t> ids;
        for (const std::string& uuid : uuids) {
            EXPECT_EQ(put(*queue, uuid, 0, 4, 0, now), SubmissionQueue::Stored::Yes) << uuid;
            ids.push_back(idOf(*queue, uuid));
        }
        EXPECT_TRUE(queue->delivered(ids, now)) << queue->lastError();
    };
    std::vector<std::string> firstDay, secondDay;
    for (int i = 0; i < 16; ++i) {
        firstDay.push_back("r" + std::to_string(i));
        secondDay.push_back("s" + std::to_string(i));
    }
    deliverAll({"X"}, 8 * kDay); // delivered a week ago, not forgotten yet
    EXPECT_EQ(valueOf(path, "SELECT at FROM delivered WHERE uuid = 'X'"), 8 * kDay);
    EXPECT_TRUE(countRight());
    deliverAll(firstDay, 8 * kDay);
    EXPECT_TRUE(countRight());
    EXPECT_EQ(valueOf(path, "SELECT remembered FROM totals"), 17);
    EXPECT_EQ(put(*queue, "X", 0, 4, 0, 9 * kDay), SubmissionQueue::Stored::Duplicate);

    // A week later X and the first day's are forgotten as these are delivered.
    deliverAll(secondDay, 16 * kDay);
    EXPECT_TRUE(countRight());
    EXPECT_EQ(valueOf(path, "SELECT remembered FROM totals"), 16);
    EXPECT_EQ(put(*queue, "X", 0, 4, 0, 16 * kDay), SubmissionQueue::Stored::Yes);
}

// The history keeps a week, and at most kHistoryRows rows of each kind however fast they come.
TEST(SubmissionQueue, TheHistoryIsPrunedByAgeAndByCount) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    auto queue = openQueue(path);
    const double week = qensub_engine::kHistorySeconds;
    const AttemptNote refused{255, std::nullopt, "connection refused"};
    const auto settleMany = [&](const std::string& prefix, double now) {
        for (int i = 0; i < 40; ++i) {
            const std::string uuid = prefix + std::to_string(i);
            put(*queue, uuid, 0, 4, 0, now);
            const std::int64_t id = idOf(*queue, uuid);
            ASSERT_TRUE(queue->startAttempt(id, now));
            ASSERT_TRUE(queue->recordAttempts({{id, refused}}, now));
            ASSERT_TRUE(i % 2 ? queue->delivered(id, now) : queue->drop(id, Drop::Rejected));
        }
    };
    settleMany("old", 100);
    settleMany("new", 100 + week + 1);
    EXPECT_EQ(queue->submissionStatus("old3").where, Whereabouts::Unknown);
    EXPECT_TRUE(queue->submissionStatus("old3").history.empty());
    EXPECT_EQ(queue->submissionStatus("new4").where, Whereabouts::Dropped);
    EXPECT_EQ(queue->submissionStatus("new3").where, Whereabouts::Delivered);

    // Far more rows than the bound, all of this week (written as a queue file of this size would be).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, kSideConnectionWaitMs);
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(qensub_engine::kHistoryRows + 100) + ")";
    ASSERT_EQ(sqlite3_exec(db,
                           (fill +
                            " INSERT INTO attempts(uuid, attempt, at, result, cause)"
                            " SELECT 'bulk' || i, 1, 1e9, 255, '' FROM n;" +
                            fill +
                            " INSERT INTO fates(uuid, at, fate, cause) SELECT 'bulk' || i, 1e9,"
                            " 'dropped.rejected', '' FROM n;")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    settleMany("last", 1e9);
    for (const char* table : {"attempts", "fates"}) {
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &count,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_LE(sqlite3_column_int64(count, 0), qensub_engine::kHistoryRows) << table;
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    EXPECT_EQ(queue->submissionStatus("last39").where, Whereabouts::Delivered);
}

// A queue file of a version without the history: read as it is, it tells where queued submissions
// are; opened by the engine, it gains the history and keeps every row.
TEST(SubmissionQueue, AFileWithoutTheHistoryIsReadAndUpgradedWithoutLosingRows) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    {
        auto queue = openQueue(path);
        put(*queue, "queued", 5);
        put(*queue, "gone", 5);
        ASSERT_TRUE(queue->delivered(idOf(*queue, "gone"), 7));
    }
    // Without the history, and with the index on age that earlier versions kept.
    ASSERT_TRUE(
        execOn(path, "DROP TABLE attempts; DROP TABLE fates; CREATE INDEX queue_age ON queue(inflight, id)"));
    {
        std::string error;
        auto reader = SubmissionQueue::openForReading(path, error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->submissionStatus("queued").where, Whereabouts::Waiting);
        EXPECT_EQ(reader->submissionStatus("gone").where, Whereabouts::Delivered); // remembered delivery
        EXPECT_TRUE(reader->status().dropCauses.empty());
    }
    auto queue = openQueue(path);
    EXPECT_EQ(rowsIn(path), 1);
    EXPECT_EQ(queue->status().counters.at("delivered"), 1);
    EXPECT_EQ(indexesOfTheQueue(path), std::vector<std::string>({"queue_next", "sqlite_autoindex_queue_1"}));
    const std::int64_t id = idOf(*queue, "queued");
    ASSERT_TRUE(queue->startAttempt(id, 9));
    ASSERT_TRUE(queue->recordAttempts({{id, AttemptNote{255, 404, "404 Not Found"}}}, 9));
    ASSERT_TRUE(queue->drop(id, Drop::Rejected));
    EXPECT_EQ(queue->submissionStatus("queued").cause, "404 Not Found");
    EXPECT_EQ(queue->submissionStatus("gone").where, Whereabouts::Delivered);
}

// A delivery whose noting for the daily counts fails half-way leaves nothing of itself: on its own,
// and inside a batch, where the whole batch then fails to commit (the other outcomes of the batch
// are recorded again by the next one), rather than keeping a half-recorded delivery.
TEST(SubmissionQueue, AnOperationThatFailsHalfWayKeepsNothingOfItself) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    auto queue = openQueue(path);
    for (const char* uuid : {"A", "B"})
        put(*queue, uuid, 0);
    const std::int64_t a = idOf(*queue, "A");
    const std::int64_t b = idOf(*queue, "B");
    ASSERT_TRUE(execOn(path, "CREATE TRIGGER refuse BEFORE INSERT ON uncounted"
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const auto nothingDelivered = [&] {
        EXPECT_EQ(valueOf(path, "SELECT count(*) FROM delivered"), 0);
        EXPECT_EQ(valueOf(path, "SELECT count(*) FROM counters WHERE name = 'delivered'"), 0);
        EXPECT_EQ(rowsIn(path), 2);
    };

    EXPECT_FALSE(queue->delivered(a, 1));
    nothingDelivered();

    ASSERT_TRUE(queue->beginBatch());
    ASSERT_TRUE(queue->startAttempt(b, 1));
    ASSERT_TRUE(queue->retryAt(b, 500, true, "result 255 (HTTP 404)"));
    EXPECT_FALSE(queue->delivered(a, 1));
    EXPECT_FALSE(queue->commitBatch());
    EXPECT_NE(queue->lastError().find("refused"), std::string::npos) << queue->lastError();
    EXPECT_FALSE(queue->inBatch());
    nothingDelivered();
    EXPECT_EQ(valueOf(path, "SELECT attempts FROM queue WHERE uuid = 'B'"), 0);

    // The same batch again once the failure is gone.
    ASSERT_TRUE(execOn(path, "DROP TRIGGER refuse"));
    ASSERT_TRUE(queue->beginBatch());
    ASSERT_TRUE(queue->startAttempt(b, 1));
    ASSERT_TRUE(queue->retryAt(b, 500, true, "result 255 (HTTP 404)"));
    ASSERT_TRUE(queue->delivered(a, 1));
    ASSERT_TRUE(queue->commitBatch()) << queue->lastError();
    EXPECT_EQ(valueOf(path, "SELECT count(*) FROM delivered"), 1);
    EXPECT_EQ(valueOf(path, "SELECT rejects FROM queue WHERE uuid = 'B'"), 1);
    EXPECT_EQ(rowsIn(path), 1);
}

// Attempts and deliveries of many rows at once, fewer and more than one statement names: each row once,
// the others untouched; a failure at any row keeps nothing of any of them.
TEST(SubmissionQueue, RowsStartedAndDeliveredTogether) {
    for (const std::size_t together : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{40}}) {
        SCOPED_TRACE(together);
        qensub_test::TemporaryFolder folder;
        const std::string path = folder.file("q.sqlite");
        auto queue = openQueue(path);
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < together + 3; ++i) {
            put(*queue, "u" + std::to_string(i), 0);
            ids.push_back(idOf(*queue, "u" + std::to_string(i)));
        }
        const std::vector<std::int64_t> chosen(ids.begin(),
                                               ids.begin() + static_cast<std::ptrdiff_t>(together));
        ASSERT_TRUE(queue->startAttempts(chosen, 7));
        EXPECT_EQ(
            valueOf(path,
                    "SELECT count(*) FROM queue WHERE inflight = 1 AND attempts = 1 AND last_attempt = 7"),
            static_cast<long long>(together));
        EXPECT_EQ(queue->takeDue(1e9, 1000).size(), 3u);

        // The last chosen row refuses to be remembered: none is delivered.
        const std::string refuse = "CREATE TRIGGER refuse BEFORE INSERT ON delivered WHEN new.uuid = 'u" +
                                   std::to_string(together - 1) +
                                   "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
        ASSERT_TRUE(execOn(path, refuse.c_str()));
        EXPECT_FALSE(queue->delivered(chosen, 8));
        EXPECT_EQ(rowsIn(path), static_cast<long long>(together + 3));
        EXPECT_EQ(valueOf(path, "SELECT count(*) FROM delivered"), 0);
        EXPECT_TRUE(queue->uncountedAfter(0, 1000).empty());

        ASSERT_TRUE(execOn(path, "DROP TRIGGER refuse"));
        ASSERT_TRUE(queue->delivered(chosen, 8)) << queue->lastError();
        EXPECT_EQ(rowsIn(path), 3);
        EXPECT_EQ(queue->status().counters.at("delivered"), static_cast<std::int64_t>(together));
        EXPECT_EQ(queue->uncountedFor("C", 0), static_cast<std::int64_t>(together));
        EXPECT_EQ(valueOf(path, "SELECT count(*) FROM delivered WHERE at = 8"),
                  static_cast<long long>(together));
        EXPECT_EQ(valueOf(path, "SELECT remembered FROM totals"), static_cast<long long>(together));
        EXPECT_EQ(put(*queue, "u0", 0, 4, 0, 9), SubmissionQueue::Stored::Duplicate);
    }
}

// A queue file of the version whose trigger took each removed row off the totals opens without that
// trigger, keeps its totals and counters, and every way out of the queue keeps the totals right.
TEST(SubmissionQueue, TotalsStayRightThroughEveryRemovalAndOnAnEarlierFile) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    {
        auto earlier = openQueue(path);
        for (int i = 0; i < 6; ++i)
            put(*earlier, "r" + std::to_string(i), 0, 10 + static_cast<std::size_t>(i));
        ASSERT_TRUE(earlier->count(Refusal::Sender));
    }
    ASSERT_TRUE(execOn(path, "CREATE TRIGGER queue_removed AFTER DELETE ON queue BEGIN"
                             " UPDATE totals SET rows = rows - 1, bytes = bytes - old.size WHERE id = 1; END;"
                             "DELETE FROM queue WHERE uuid = 'r5'"));
    const auto totalsMatch = [&] {
        return valueOf(path,
                       "SELECT rows = (SELECT count(*) FROM queue) AND bytes = (SELECT coalesce(sum(size), 0)"
                       " FROM queue) FROM totals") == 1;
    };
    ASSERT_TRUE(totalsMatch());

    auto queue = openQueue(path);
    EXPECT_EQ(valueOf(path, "SELECT count(*) FROM sqlite_master WHERE name = 'queue_removed'"), 0);
    EXPECT_TRUE(totalsMatch());
    EXPECT_EQ(queue->status().counters.at("refused.sender"), 1);

    ASSERT_TRUE(queue->delivered({idOf(*queue, "r0"), idOf(*queue, "r1")}, 5));
    EXPECT_TRUE(totalsMatch()) << "delivered";
    ASSERT_TRUE(queue->drop(idOf(*queue, "r2"), Drop::Rejected));
    EXPECT_TRUE(totalsMatch()) << "dropped";
    ASSERT_TRUE(queue->enforceLimits(1, 1 << 20));
    EXPECT_EQ(rowsIn(path), 1);
    EXPECT_TRUE(totalsMatch()) << "limits";
    ASSERT_TRUE(queue->dropAll(Drop::Consent));
    EXPECT_EQ(valueOf(path, "SELECT rows + bytes FROM totals"), 0);
    put(*queue, "r6", 0, 33);
    EXPECT_TRUE(totalsMatch()) << "added again";
    EXPECT_EQ(queue->status().counters.at("delivered"), 2);
}

// The write-ahead log is copied into the database file while the queue stays open (not only at its
// close), and under writes that never pause it stays bounded: it is used again from its start.
TEST(SubmissionQueue, TheLogIsCopiedIntoTheFileAndStaysBounded) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    auto queue = openQueue(path);
    // The log's bounds are counted in pages: two rows to a page, whatever the file's page size.
    const long long page = valueOf(path, "PRAGMA page_size");
    ASSERT_GT(page, 0);
    const std::size_t bodySize = static_cast<std::size_t>(page / 2 - 100);
    const auto write = [&](const std::string& prefix, int rows) {
        for (int batch = 0; batch < rows / 100; ++batch) {
            ASSERT_TRUE(queue->beginBatch());
            for (int i = 0; i < 100; ++i)
                put(*queue, prefix + std::to_string(batch) + "-" + std::to_string(i), 0, bodySize);
            ASSERT_TRUE(queue->commitBatch()) << queue->lastError();
        }
    };
    // About 1,300 pages of the log: more than one checkpoint asks for.
    write("a", 2400);
    const std::uintmax_t inFile = 2400 * bodySize;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::file_size(path) < inFile && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::filesystem::file_size(path), inFile);

    // Five times the longest log, without a pause: past that length the committing connection copies
    // the log in itself, once the thread's copy is done.
    write("b", 40000);
    const std::uintmax_t frame = static_cast<std::uintmax_t>(page) + 24;
    EXPECT_LT(std::filesystem::file_size(path + "-wal"), 2 * qensub_engine::kLongestLogPages * frame);
    EXPECT_EQ(rowsIn(path), 42400);
}

// How SQLite runs every statement of the per-message and per-send paths on a queue of thousands of
// rows: each one seeks an index; none reads the whole table or sorts in a temporary B-tree.
TEST(SubmissionQueue, EveryStatementOnTheHotPathsSeeksAnIndex) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("q.sqlite");
    auto queue = openQueue(path);
    ASSERT_TRUE(queue->beginBatch());
    for (int i = 0; i < 3000; ++i)
        put(*queue, "u" + std::to_string(i), i % 2 ? 1e9 : 5, 64, 0, 10);
    ASSERT_TRUE(queue->commitBatch());
    // Every verb of intake and delivery, once.
    ASSERT_TRUE(queue->beginBatch());
    ASSERT_EQ(put(*queue, "fresh", 5, 64, 0, 10), SubmissionQueue::Stored::Yes);
    ASSERT_TRUE(queue->enforceLimits(2999, 1 << 30));
    ASSERT_TRUE(queue->expedite("u3", 10));
    const auto due = queue->takeDue(10, 4);
    ASSERT_EQ(due.size(), 4u);
    queue->nextDue();
    for (const auto& row : due)
        ASSERT_TRUE(queue->startAttempt(row.id, 10));
    ASSERT_TRUE(queue->delivered(due[0].id, 10));
    // Enough attempts recorded for the history to be pruned once.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(queue->recordAttempts({{due[1 + i % 2].id, AttemptNote{255, 404, "404 Not Found"}}}, 10));
    ASSERT_TRUE(queue->retryAt(due[1].id, 100, true, "result 255 (HTTP 404)"));
    ASSERT_TRUE(queue->drop(due[2].id, Drop::Rejected, "result 255 (HTTP 404)"));
    ASSERT_TRUE(queue->count(Refusal::Sender));
    EXPECT_EQ(queue->uncountedAfter(0, 10).size(), 1u);
    EXPECT_EQ(queue->uncountedFor("C", 0), 1);
    ASSERT_TRUE(queue->forgetCounted(1));
    ASSERT_TRUE(queue->commitBatch());
    ASSERT_TRUE(queue->resetInFlight(10));
    // A pass of sixteen a week later: their outcomes together, and one "uuid" delivered again after
    // its week, and the forgetting of the week-old deliveries.
    const double later = 10 + 8 * 86400.0;
    const auto weekOld = queue->takeDue(10, 1);
    ASSERT_EQ(weekOld.size(), 1u);
    ASSERT_TRUE(queue->delivered(weekOld[0].id, 10));
    ASSERT_EQ(put(*queue, due[0].uuid, 4, 64, 0, later), SubmissionQueue::Stored::Yes);
    std::vector<std::int64_t> ids;
    std::vector<std::pair<std::int64_t, AttemptNote>> outcomes;
    for (const auto& row : queue->takeDue(later, 16)) {
        ids.push_back(row.id);
        outcomes.emplace_back(row.id, AttemptNote{0, 200, "200 OK"});
    }
    ASSERT_TRUE(queue->beginBatch());
    ASSERT_TRUE(queue->startAttempts(ids, later));
    ASSERT_TRUE(queue->recordAttempts(outcomes, later));
    ASSERT_TRUE(queue->delivered(ids, later));
    ASSERT_TRUE(queue->commitBatch());
    EXPECT_EQ(valueOf(path, ("SELECT at FROM delivered WHERE uuid = '" + due[0].uuid + "'").c_str()), later);
    EXPECT_EQ(valueOf(path, "SELECT count(*) FROM delivered WHERE at < 86400"), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, kSideConnectionWaitMs);
    const std::vector<std::string> statements = queue->preparedStatements();
    EXPECT_GE(statements.size(), 10u);
    for (const std::string& sql : statements) {
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr),
                  SQLITE_OK)
            << sql;
        std::string steps;
        while (sqlite3_step(plan) == SQLITE_ROW)
            steps += std::string(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) + "\n";
        sqlite3_finalize(plan);
        const bool pragma = sql.find("pragma_") != std::string::npos; // table-valued pragmas, no rows
        EXPECT_TRUE(pragma || steps.find("SCAN") == std::string::npos) << sql << "\n" << steps;
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << steps;
    }
    sqlite3_close(db);
}

// Pages of a populated queue overwritten with garbage: the file is moved aside with the time in its
// name, what SQLite still reads is carried into a fresh queue at the same path, and the queue serves.
TEST(SubmissionQueue, ADamagedQueueIsMovedAsideAndWhatCanBeReadIsCarriedOver) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("queue.sqlite");
    constexpr int kRows = 400;
    {
        auto queue = openQueue(path);
        ASSERT_TRUE(queue->beginBatch());
        for (int i = 0; i < kRows; ++i)
            put(*queue, "u" + std::to_string(i), 0, 900);
        ASSERT_TRUE(queue->commitBatch());
        ASSERT_TRUE(queue->count(Refusal::Sender));
    }
    ASSERT_EQ(rowsIn(path), kRows);
    // Overwrite 4,000 bytes in the middle of the table's pages.
    ASSERT_TRUE(qensub_test::overwriteMiddleLeaf(path, "queue", '\x5A'));
    std::string problem;
    {
        std::string error;
        auto reader = SubmissionQueue::openForReading(path, error);
        ASSERT_TRUE(reader) << error;
        EXPECT_FALSE(reader->check(problem));
        EXPECT_FALSE(problem.empty());
    }

    std::string repaired;
    auto queue = openQueue(path, &repaired);
    ASSERT_TRUE(queue);
    EXPECT_NE(repaired.find("damaged"), std::string::npos) << repaired;
    EXPECT_EQ(queue->identity().size(), 32u);
    const auto aside = filesStartingWith(folder.path(), "queue.sqlite.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(repaired.find(aside[0]), std::string::npos) << repaired;
    EXPECT_TRUE(queue->check(problem)) << problem;
    const long long carried = rowsIn(path);
    EXPECT_GT(carried, kRows / 2);
    EXPECT_LT(carried, kRows);
    EXPECT_EQ(queue->status().counters.at("refused.sender"), 1);
    // It serves on: a new submission is stored, and the limits see the carried rows.
    EXPECT_EQ(put(*queue, "after", 0), SubmissionQueue::Stored::Yes);
    ASSERT_TRUE(queue->enforceLimits(carried, 1 << 30));
    EXPECT_EQ(rowsIn(path), carried);
}

TEST(SubmissionQueue, AFileThatIsNotADatabaseIsMovedAsideForAFreshQueue) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("queue.sqlite");
    ASSERT_EQ(qensub_test::runCommand("head -c 4096 /dev/urandom > " + path), 0);
    std::string repaired;
    auto queue = openQueue(path, &repaired);
    ASSERT_TRUE(queue);
    EXPECT_NE(repaired.find("damaged"), std::string::npos) << repaired;
    EXPECT_EQ(filesStartingWith(folder.path(), "queue.sqlite.damaged-").size(), 1u);
    EXPECT_EQ(put(*queue, "A", 0), SubmissionQueue::Stored::Yes);
    EXPECT_EQ(rowsIn(path), 1);
}

} // namespace
