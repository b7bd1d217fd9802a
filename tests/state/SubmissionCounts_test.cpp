// Per-control-ID submission counts: the counting window, records with missing or wrong entries, the
// count over all control IDs, and concurrent submitters in several processes.
#include "StateTestSupport.h"

#include <QenSubmission/DataStoreDomain.h>

#include <QenBase/ZCFObject.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace state_test;
using QenSS::ErrorCode;
using QenSS::make_error_code;
using QenSubSDK::DataStoreDomain;
using QenSubSDK::kFirstSubmissionKey;
using QenSubSDK::kSubmissionsCountKey;
using QenSubSDK::kSubmissionsInfoKey;

namespace {

const std::error_code kSuccess = make_error_code(ErrorCode::kSuccess);
const CFStringRef kControlID = CFSTR("dis.detection.v2");
const char kControlIDText[] = "dis.detection.v2";
constexpr uint64_t kHour = 3600;

uint64_t now() {
    return static_cast<uint64_t>(CFAbsoluteTimeGetCurrent());
}

class SubmissionCountsTest : public StateTest {
protected:
    SubmissionCountsTest() { EXPECT_EQ(DataStoreDomain::Create(_domain, false), kSuccess); }

    // Stores a record for kControlID with the entries given.
    void storeRecord(std::optional<uint64_t> start, std::optional<uint64_t> count) {
        std::shared_ptr<QenSS::IHash> record;
        QenSS::HashFactory::Create(record);
        if (start) QenSS::HashHelper::Set(record, kFirstSubmissionKey, *start);
        if (count) QenSS::HashHelper::Set(record, kSubmissionsCountKey, *count);
        storeRecordValue(record);
    }
    void storeRecordValue(const std::shared_ptr<QenSS::IValue>& record) {
        std::shared_ptr<QenSS::IHash> info;
        QenSS::HashFactory::Create(info);
        info->SetValue(kControlIDText, record);
        ASSERT_EQ(_domain->SetCommit(kSubmissionsInfoKey, info), kSuccess);
    }

    std::shared_ptr<QenSS::IHash> record() {
        std::shared_ptr<QenSS::IHash> info, found;
        EXPECT_EQ(_domain->Get(kSubmissionsInfoKey, info), kSuccess);
        EXPECT_EQ(QenSS::HashHelper::Get(info, kControlIDText, found), kSuccess);
        return found;
    }
    uint64_t recordEntry(const char* entry) {
        uint64_t value = 0;
        EXPECT_EQ(QenSS::HashHelper::Get(record(), entry, value), kSuccess);
        return value;
    }
    std::error_code topLevel(const char* key, uint64_t& value) { return _domain->Get(key, value); }

    uint32_t count(CFStringRef controlID = kControlID) {
        uint32_t value = 12345;
        EXPECT_EQ(_domain->GetCountForControlIDSinceToday(controlID, value), kSuccess);
        return value;
    }

    std::shared_ptr<DataStoreDomain> _domain;
};

TEST_F(SubmissionCountsTest, CountsWithinTheWindowAndOverAllControlIDs) {
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
    EXPECT_EQ(count(), 1u);
    const uint64_t start = recordEntry(kFirstSubmissionKey);
    EXPECT_LE(start, now());
    EXPECT_GE(start + 5, now());
    uint64_t total = 0;
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), make_error_code(ErrorCode::kNoValue));

    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(recordEntry(kFirstSubmissionKey), start);
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), kSuccess);
    EXPECT_EQ(total, 1u);
    uint64_t totalStart = 0;
    EXPECT_EQ(topLevel(kFirstSubmissionKey, totalStart), kSuccess);
    EXPECT_GE(totalStart + 5, now());

    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), kSuccess);
    EXPECT_EQ(total, 2u);

    // Another control ID has its own record; its first submission leaves the total alone.
    EXPECT_EQ(_domain->DidSubmitControlID(CFSTR("statping")), kSuccess);
    EXPECT_EQ(count(CFSTR("statping")), 1u);
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), kSuccess);
    EXPECT_EQ(total, 2u);
    EXPECT_TRUE(_reports.reports().empty());
}

// Starts relative to now: less than 25 whole hours away on either side is inside the window.
TEST_F(SubmissionCountsTest, TheWindowHoldsStartsLessThan25HoursAway) {
    struct Case {
        const char* name;
        uint64_t start;
        bool inside;
    };
    const uint64_t t = now();
    const Case cases[] = {
        {"24h59m old", t - 25 * kHour + 60, true},        {"25h01m old", t - 25 * kHour - 60, false},
        {"24h59m ahead", t + 25 * kHour - 60, true},      {"25h01m ahead", t + 25 * kHour + 60, false},
        {"years ahead", t + 3 * 365 * 24 * kHour, false}, {"zero", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeRecord(c.start, 7);
        EXPECT_EQ(count(), c.inside ? 7u : 0u);
        EXPECT_EQ(recordEntry(kSubmissionsCountKey), 7u); // reading changes nothing

        EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
        EXPECT_EQ(recordEntry(kSubmissionsCountKey), c.inside ? 8u : 1u);
        const uint64_t expectedStart = c.inside ? c.start : now();
        EXPECT_LE(recordEntry(kFirstSubmissionKey), expectedStart);
        EXPECT_GE(recordEntry(kFirstSubmissionKey) + 5, expectedStart);
    }
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(SubmissionCountsTest, TheTotalWindowResetsLikeARecord) {
    EXPECT_EQ(_domain->SetCommit(kFirstSubmissionKey, now() - 30 * kHour), kSuccess);
    EXPECT_EQ(_domain->SetCommit(kSubmissionsCountKey, uint64_t{40}), kSuccess);
    storeRecord(now(), 1);
    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
    uint64_t total = 0, totalStart = 0;
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), kSuccess);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(topLevel(kFirstSubmissionKey, totalStart), kSuccess);
    EXPECT_GE(totalStart + 5, now());
}

// A record missing an entry cannot be counted, and is repaired by the next submission.
TEST_F(SubmissionCountsTest, RecordsWithAMissingEntry) {
    struct Case {
        const char* name;
        std::optional<uint64_t> start;
        std::optional<uint64_t> count;
        uint64_t countAfterSubmission;
    };
    const uint64_t t = now();
    const Case cases[] = {
        {"no start", std::nullopt, 5, 1},
        {"no count", t, std::nullopt, 1},
        {"empty", std::nullopt, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeRecord(c.start, c.count);
        _reports.clear();
        uint32_t value = 99;
        EXPECT_EQ(_domain->GetCountForControlIDSinceToday(kControlID, value),
                  make_error_code(ErrorCode::kNoValue));
        EXPECT_EQ(value, 99u);
        ASSERT_EQ(_reports.reports().size(), 1u);
        EXPECT_EQ(_reports.reports()[0].failures.at(0).where, "DataStoreDomain");
        EXPECT_EQ(_reports.reports()[0].failures.at(0).message, "Failed to GetCountForControlIDSinceToday");
        EXPECT_EQ(_reports.reports()[0].failures.at(1).number, 203);

        EXPECT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
        EXPECT_EQ(recordEntry(kSubmissionsCountKey), c.countAfterSubmission);
        EXPECT_EQ(count(), c.countAfterSubmission);
    }
}

// Entries, records or the records hash of another kind: an error with reports, and nothing written.
TEST_F(SubmissionCountsTest, ValuesOfAnotherKindAreErrors) {
    std::shared_ptr<QenSS::IValue> text;
    QenSS::ValueFactory::Create(text, std::string("text"));
    struct Case {
        const char* name;
        std::function<void()> store;
        size_t getReports;    // reports of GetCountForControlIDSinceToday
        size_t submitReports; // reports of DidSubmitControlID
    };
    const Case cases[] = {
        {"start is text",
         [&] {
             std::shared_ptr<QenSS::IHash> record;
             QenSS::HashFactory::Create(record);
             record->SetValue(kFirstSubmissionKey, text);
             QenSS::HashHelper::Set(record, kSubmissionsCountKey, uint64_t{2});
             storeRecordValue(record);
         },
         1, 1},
        {"count is text",
         [&] {
             std::shared_ptr<QenSS::IHash> record;
             QenSS::HashFactory::Create(record);
             QenSS::HashHelper::Set(record, kFirstSubmissionKey, now());
             record->SetValue(kSubmissionsCountKey, text);
             storeRecordValue(record);
         },
         1, 1},
        {"record is text", [&] { storeRecordValue(text); }, 1, 1},
        {"records are text", [&] { _domain->SetCommit(kSubmissionsInfoKey, std::string("text")); }, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store();
        std::shared_ptr<QenSS::IValue> before;
        ASSERT_EQ(_domain->Get(kSubmissionsInfoKey, before), kSuccess);
        _reports.clear();

        uint32_t value = 99;
        EXPECT_EQ(_domain->GetCountForControlIDSinceToday(kControlID, value),
                  make_error_code(ErrorCode::kWrongKind));
        EXPECT_EQ(_reports.reports().size(), c.getReports);
        _reports.clear();
        EXPECT_EQ(_domain->DidSubmitControlID(kControlID), make_error_code(ErrorCode::kWrongKind));
        EXPECT_EQ(_reports.reports().size(), c.submitReports);
        ASSERT_FALSE(_reports.reports().empty());
        EXPECT_EQ(_reports.reports().back().failures.at(0).message, "Failed to DidSubmitControlID");

        std::shared_ptr<QenSS::IValue> after;
        ASSERT_EQ(_domain->Get(kSubmissionsInfoKey, after), kSuccess);
        EXPECT_TRUE(after->IsEqual(*before));
    }
}

TEST_F(SubmissionCountsTest, ATotalOfAnotherKindWritesNothing) {
    storeRecord(now(), 4);
    ASSERT_EQ(_domain->SetCommit(kSubmissionsCountKey, std::string("text")), kSuccess);
    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), make_error_code(ErrorCode::kWrongKind));
    EXPECT_EQ(_domain->DidSubmitControlIDTimes(kControlID, 3), make_error_code(ErrorCode::kWrongKind));
    EXPECT_EQ(recordEntry(kSubmissionsCountKey), 4u); // the record is not counted either
}

// A failing submission inside the caller's own transaction undoes only its own part: the caller's
// writes stay in the caller's transaction and are committed with it.
TEST_F(SubmissionCountsTest, AFailureInsideTheCallersTransactionKeepsTheCallersWrites) {
    ASSERT_EQ(_domain->SetCommit(kSubmissionsInfoKey, std::string("text")), kSuccess);
    ASSERT_EQ(_domain->CreateTransaction(), kSuccess);
    ASSERT_EQ(_domain->SetCommit("/callerKey", uint64_t{42}), kSuccess);
    EXPECT_EQ(_domain->DidSubmitControlID(kControlID), make_error_code(ErrorCode::kWrongKind));
    EXPECT_EQ(_domain->CommitTransaction(), kSuccess);

    uint64_t value = 0;
    EXPECT_EQ(_domain->Get("/callerKey", value), kSuccess);
    EXPECT_EQ(value, 42u);
    std::shared_ptr<DataStoreDomain> other;
    ASSERT_EQ(DataStoreDomain::Create(other, false), kSuccess);
    value = 0;
    EXPECT_EQ(other->Get("/callerKey", value), kSuccess); // committed, not merely staged
    EXPECT_EQ(value, 42u);
}

TEST_F(SubmissionCountsTest, AnEmptyControlIDIsNoSubmission) {
    storeRecord(now(), 3);
    for (CFStringRef controlID : {CFSTR(""), static_cast<CFStringRef>(nullptr)}) {
        _reports.clear();
        uint32_t value = 99;
        EXPECT_EQ(_domain->GetCountForControlIDSinceToday(controlID, value), kSuccess);
        EXPECT_EQ(value, 99u);
        ASSERT_EQ(_reports.reports().size(), 1u);
        const QenErrReport report = _reports.reports()[0];
        ASSERT_EQ(report.failures.size(), 1u); // no error value
        EXPECT_EQ(report.failures[0].where, "inControlID is null");
        EXPECT_EQ(report.failures[0].message, "Null String for ControlIDStr");

        _reports.clear();
        EXPECT_EQ(_domain->DidSubmitControlID(controlID), kSuccess);
        EXPECT_TRUE(_reports.reports().empty());
    }
    std::shared_ptr<QenSS::IHash> info;
    ASSERT_EQ(_domain->Get(kSubmissionsInfoKey, info), kSuccess);
    EXPECT_EQ(info->GetCount(), 1u);
    EXPECT_EQ(recordEntry(kSubmissionsCountKey), 3u);
}

TEST_F(SubmissionCountsTest, NonASCIIControlIDsAreKeptAsUTF8) {
    const CFStringRef controlID = CFSTR("contr\xC3\xB4le");
    EXPECT_EQ(_domain->DidSubmitControlID(controlID), kSuccess);
    std::shared_ptr<QenSS::IHash> info, found;
    ASSERT_EQ(_domain->Get(kSubmissionsInfoKey, info), kSuccess);
    EXPECT_EQ(QenSS::HashHelper::Get(info, "contr\xC3\xB4le", found), kSuccess);
    EXPECT_EQ(count(controlID), 1u);
}

// Several submissions at once count as that many single ones, from every starting state: no records,
// no record of the control ID, a record inside or outside its window, a total inside or outside its.
TEST_F(SubmissionCountsTest, SeveralAtOnceCountAsThatManySingleOnes) {
    struct Counts {
        std::optional<uint64_t> count, start, total, totalStart;
    };
    struct Case {
        const char* name;
        std::function<void()> store;
    };
    const uint64_t t = now();
    const auto totalAt = [&](uint64_t start, uint64_t total) {
        ASSERT_EQ(_domain->SetCommit(kFirstSubmissionKey, start), kSuccess);
        ASSERT_EQ(_domain->SetCommit(kSubmissionsCountKey, total), kSuccess);
    };
    const Case cases[] = {
        {"no records", [] {}},
        {"another control ID only",
         [&] {
             std::shared_ptr<QenSS::IHash> info, other;
             QenSS::HashFactory::Create(info);
             QenSS::HashFactory::Create(other);
             QenSS::HashHelper::Set(other, kFirstSubmissionKey, t);
             QenSS::HashHelper::Set(other, kSubmissionsCountKey, uint64_t{2});
             info->SetHash("statping", other);
             ASSERT_EQ(_domain->SetCommit(kSubmissionsInfoKey, info), kSuccess);
             totalAt(t - kHour, 1);
         }},
        {"record and total inside their windows",
         [&] {
             storeRecord(t - 2 * kHour, 5);
             totalAt(t - 3 * kHour, 9);
         }},
        {"record outside its window",
         [&] {
             storeRecord(t - 30 * kHour, 5);
             totalAt(t - kHour, 9);
         }},
        {"total outside its window",
         [&] {
             storeRecord(t - kHour, 5);
             totalAt(t - 26 * kHour, 9);
         }},
    };
    const auto read = [&] {
        Counts counts;
        std::shared_ptr<QenSS::IHash> info, found;
        uint64_t value = 0;
        if (_domain->Get(kSubmissionsInfoKey, info) == kSuccess &&
            QenSS::HashHelper::Get(info, kControlIDText, found) == kSuccess) {
            if (QenSS::HashHelper::Get(found, kSubmissionsCountKey, value) == kSuccess) counts.count = value;
            if (QenSS::HashHelper::Get(found, kFirstSubmissionKey, value) == kSuccess) counts.start = value;
        }
        if (topLevel(kSubmissionsCountKey, value) == kSuccess) counts.total = value;
        if (topLevel(kFirstSubmissionKey, value) == kSuccess) counts.totalStart = value;
        return counts;
    };
    const auto reset = [&] {
        for (const char* key : {kSubmissionsInfoKey, kFirstSubmissionKey, kSubmissionsCountKey})
            _domain->DeleteAndCommit(key);
    };
    // Starts set to now may lie a second apart between the two runs.
    const auto sameStart = [](std::optional<uint64_t> a, std::optional<uint64_t> b) {
        return a.has_value() == b.has_value() && (!a || (*a + 2 >= *b && *b + 2 >= *a));
    };
    for (const Case& c : cases)
        for (uint32_t times : {0u, 1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", times " + std::to_string(times));
            reset();
            c.store();
            for (uint32_t i = 0; i < times; ++i)
                ASSERT_EQ(_domain->DidSubmitControlID(kControlID), kSuccess);
            const Counts single = read();
            reset();
            c.store();
            ASSERT_EQ(_domain->DidSubmitControlIDTimes(kControlID, times), kSuccess);
            const Counts together = read();
            EXPECT_EQ(together.count, single.count);
            EXPECT_EQ(together.total, single.total);
            EXPECT_TRUE(sameStart(together.start, single.start));
            EXPECT_TRUE(sameStart(together.totalStart, single.totalStart));
        }
    EXPECT_TRUE(_reports.reports().empty());
}

// Threads sharing one domain object lose no count either.
TEST_F(SubmissionCountsTest, ConcurrentThreadsLoseNoCount) {
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                if (_domain->DidSubmitControlID(kControlID) != kSuccess) ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count(), 2u * kPerThread);
}

// Two processes submitting at the same time lose no count.
TEST_F(SubmissionCountsTest, ConcurrentProcessesLoseNoCount) {
    _domain.reset();
    constexpr int kPerProcess = 1000;
    const int succeeded = runInChildren(2, [] {
        std::shared_ptr<DataStoreDomain> domain;
        if (DataStoreDomain::Create(domain, false) != kSuccess) return false;
        for (int i = 0; i < kPerProcess; ++i)
            if (domain->DidSubmitControlID(kControlID) != kSuccess) return false;
        return true;
    });
    EXPECT_EQ(succeeded, 2);
    ASSERT_EQ(DataStoreDomain::Create(_domain, false), kSuccess);
    EXPECT_EQ(count(), 2u * kPerProcess);
    uint64_t total = 0;
    EXPECT_EQ(topLevel(kSubmissionsCountKey, total), kSuccess);
    EXPECT_EQ(total, 2u * kPerProcess - 1); // the first submission makes the record only
}

} // namespace
