// Domains in one process: typed round trips, kinds, staged writes, transactions, observers.
#include "DomainFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using QenSS::ErrorCode;
using QenSS::HashHelper;
using qss_test::code;
using DomainTest = qss_test::DomainTest;

// EXPECT is used because a fatal gtest assertion can only stand in a function that returns void; a
// refused text is reported here and the caller still gets the pointer.
std::shared_ptr<QenSS::IUUID> makeUUID(const char* text) {
    std::shared_ptr<QenSS::IUUID> uuid;
    EXPECT_EQ(QenSS::UUIDFactory::Create(uuid, std::string(text)), code(ErrorCode::kSuccess));
    return uuid;
}

// Writes each kind through one connection and reads it back through a second one, so the values
// must come from the store and not from objects the writer still holds.
TEST_F(DomainTest, TypedValuesRoundTripThroughAnotherConnection) {
    auto domain = open();
    // The length is given because the text holds a NUL: without it the string would end after "a".
    // The last byte, 0xff, cannot occur in UTF-8, so this also shows that text stored directly
    // under a key may be arbitrary bytes.
    const std::string binaryText("a\0b\xff", 4);
    auto record = std::shared_ptr<QenSS::IHash>();
    QenSS::HashFactory::Create(record);
    auto inner = std::shared_ptr<QenSS::IHash>();
    QenSS::HashFactory::Create(inner);
    HashHelper::Set(inner, "/FirstSubmission", uint64_t(756000000));
    // The largest unsigned value does not fit a signed 64-bit integer, so it shows whether the
    // sign bit survives storage, here inside a container and below as a value of its own.
    HashHelper::Set(inner, "/SubmissionsCount", UINT64_MAX);
    record->SetHash("control ID é", inner);
    HashHelper::Set(record, "flag", true);
    HashHelper::Set(record, "uuid", makeUUID("68753A44-4D6F-1226-9C60-0050E4C00067"));
    auto list = std::shared_ptr<QenSS::IArray>();
    QenSS::ArrayFactory::Create(list);
    std::shared_ptr<QenSS::IValue> element;
    QenSS::ValueFactory::Create(element, "text");
    list->Append(element);
    // The same hash is now reachable twice, directly from the record and through its list. That is
    // sharing, not a cycle, so it is allowed, and both places must come back with equal content.
    list->Append(inner);
    HashHelper::Set(record, "list", list);
    std::shared_ptr<QenSS::IArray> empty;
    QenSS::ArrayFactory::Create(empty);

    ASSERT_EQ(domain->SetCommit("/Enabled", false), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/SubmissionsCount", UINT64_MAX), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/EnterpriseID", binaryText), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/Empty", std::string()), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/MachineGUID", makeUUID("00000000-0000-0000-0000-0000000000FF")),
              code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/SubmissionsInfo", record), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/SavedSubmissions", empty), code(ErrorCode::kSuccess));

    auto reader = open();
    // The out values start as the opposite of what was stored, true against false and "x" against
    // the empty string, so a Get that reports success without writing is noticed.
    bool enabled = true;
    uint64_t count = 0;
    std::string text, emptyText = "x";
    std::shared_ptr<QenSS::IUUID> guid;
    std::shared_ptr<QenSS::IHash> info;
    std::shared_ptr<QenSS::IArray> saved;
    std::shared_ptr<QenSS::IValue> any;
    EXPECT_EQ(reader->Get("/Enabled", enabled), code(ErrorCode::kSuccess));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(reader->Get("/SubmissionsCount", count), code(ErrorCode::kSuccess));
    EXPECT_EQ(count, UINT64_MAX);
    EXPECT_EQ(reader->Get("/EnterpriseID", text), code(ErrorCode::kSuccess));
    EXPECT_EQ(text, binaryText);
    EXPECT_EQ(reader->Get("/Empty", emptyText), code(ErrorCode::kSuccess));
    EXPECT_EQ(emptyText, "");
    ASSERT_EQ(reader->Get("/MachineGUID", guid), code(ErrorCode::kSuccess));
    // The text was stored with FF and is compared with ff: equality is that of the UUID, not of
    // its spelling.
    EXPECT_TRUE(guid->IsEqual(*makeUUID("00000000-0000-0000-0000-0000000000ff")));
    ASSERT_EQ(reader->Get("/SubmissionsInfo", info), code(ErrorCode::kSuccess));
    EXPECT_TRUE(info->IsEqual(*record));
    EXPECT_NE(info, record); // a new object, not the one stored
    ASSERT_EQ(reader->Get("/SavedSubmissions", saved), code(ErrorCode::kSuccess));
    EXPECT_EQ(saved->GetCount(), 0u);
    // Reading into an IValue accepts whatever kind is stored, so no kWrongKind can arise and the
    // caller asks GetKind. A stored false must still be a bool here and not a number.
    ASSERT_EQ(reader->Get("/SubmissionsInfo", any), code(ErrorCode::kSuccess));
    EXPECT_EQ(any->GetKind(), QenSS::ValueKind::kHash);
    ASSERT_EQ(reader->Get("/Enabled", any), code(ErrorCode::kSuccess));
    EXPECT_EQ(any->GetKind(), QenSS::ValueKind::kBool);
}

// A failed Get must not touch its out value, whether the key holds another kind or nothing. The
// number and text therefore start as 5 and "t", and the pointers as null, and are compared again
// after all the failures. The two failures have different codes, so a caller can tell a missing
// setting from one of an unexpected kind.
TEST_F(DomainTest, ValueOfAnotherKindAndNothingStoredLeaveTheOutValueAlone) {
    auto domain = open();
    ASSERT_EQ(domain->SetCommit("/Enabled", true), code(ErrorCode::kSuccess));
    uint64_t number = 5;
    std::string text = "t";
    std::shared_ptr<QenSS::IUUID> uuid;
    std::shared_ptr<QenSS::IArray> array;
    std::shared_ptr<QenSS::IHash> hash;
    // No conversion is tried: a stored true is not readable as the number 1 or as text.
    EXPECT_EQ(domain->Get("/Enabled", number), code(ErrorCode::kWrongKind));
    EXPECT_EQ(domain->Get("/Enabled", text), code(ErrorCode::kWrongKind));
    EXPECT_EQ(domain->Get("/Enabled", uuid), code(ErrorCode::kWrongKind));
    EXPECT_EQ(domain->Get("/Enabled", array), code(ErrorCode::kWrongKind));
    EXPECT_EQ(domain->Get("/Enabled", hash), code(ErrorCode::kWrongKind));
    EXPECT_EQ(domain->Get("/Missing", number), code(ErrorCode::kNoValue));
    EXPECT_EQ(domain->Get("/Missing", hash), code(ErrorCode::kNoValue));
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(text, "t");
    EXPECT_EQ(uuid, nullptr);
    EXPECT_EQ(hash, nullptr);
}

TEST_F(DomainTest, BadKeysNamesAndValuesAreRefused) {
    auto domain = open();
    bool flag = false;
    // The cast gives the braced list a single element type, which a bare nullptr beside string
    // literals would not. The third key is refused because it lacks the leading slash that the
    // accepted keys in these tests have.
    for (const char* key : {static_cast<const char*>(nullptr), "", "Enabled"}) {
        EXPECT_EQ(domain->Get(key, flag), code(ErrorCode::kInvalidArgument));
        EXPECT_EQ(domain->SetCommit(key, true), code(ErrorCode::kInvalidArgument));
        EXPECT_EQ(domain->DeleteAndCommit(key), code(ErrorCode::kInvalidArgument));
    }
    // A null container or null text is an error and not another way of deleting the key. The casts
    // choose the overload that is to be tested.
    EXPECT_EQ(domain->SetCommit("/h", std::shared_ptr<QenSS::IHash>()), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(domain->SetCommit("/t", static_cast<const char*>(nullptr)), code(ErrorCode::kInvalidArgument));

    auto hash = std::shared_ptr<QenSS::IHash>();
    QenSS::HashFactory::Create(hash);
    // These two bytes are not UTF-8. The entry is put into the hash first, and it is the write to
    // the domain that must refuse the whole hash.
    HashHelper::Set(hash, "bad", std::string("\xff\xfe"));
    EXPECT_EQ(domain->SetCommit("/h", hash),
              code(ErrorCode::kInvalidArgument)); // text in a container is UTF-8

    // A second pointer to the open domain is handed to each failing Create, so that the final
    // comparison shows that a refused call leaves the caller's pointer as it was.
    std::shared_ptr<QenSS::QSSDomain> untouched = domain;
    // The name becomes a file name, as in "submissionSDK.db" in the embedded test, so a name that
    // is empty, means a folder or contains a slash is refused.
    for (const char* name : {static_cast<const char*>(nullptr), "", ".", "..", "a/b"})
        EXPECT_EQ(QenSS::QSSDomain::Create(untouched, name, "client", "/tmp", false),
                  code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(QenSS::QSSDomain::Create(untouched, "d", "", "/tmp", false), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(untouched, domain);
}

// Fixes the depth limit from both sides: a chain of 65 hashes, the outermost and 64 below it, is
// stored, while one more is refused.
TEST_F(DomainTest, NestingIsLimited) {
    auto build = [](int depth) {
        std::shared_ptr<QenSS::IHash> top;
        QenSS::HashFactory::Create(top);
        std::shared_ptr<QenSS::IHash> at = top;
        // The count starts at 1 because the top hash is already the first level: build(1) gives
        // one empty hash, and build(65) runs the loop 64 times.
        for (int i = 1; i < depth; ++i) {
            std::shared_ptr<QenSS::IHash> next;
            QenSS::HashFactory::Create(next);
            at->SetHash("n", next);
            at = next;
        }
        return top;
    };
    auto domain = open();
    EXPECT_EQ(domain->SetCommit("/deep", build(65)), code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->SetCommit("/deeper", build(66)), code(ErrorCode::kInvalidArgument));
    std::shared_ptr<QenSS::IHash> back;
    // Reading must accept the same depth as writing, or a value could be stored that nobody can
    // load again. The fresh connection makes the read go through the store.
    EXPECT_EQ(open()->Get("/deep", back), code(ErrorCode::kSuccess));
}

// With an explicit path the database is "<path>/<name>.db", apart from the store folder that
// open() uses. The two domains do not see each other's keys.
TEST_F(DomainTest, EmbeddedDomainLivesUnderTheGivenPath) {
    const std::string embedded = _folder.path() + "/EmbeddedDomain/DataStore";
    std::shared_ptr<QenSS::QSSDomain> domain;
    ASSERT_EQ(
        QenSS::QSSDomain::Create(domain, "submissionSDK", "DataStore-QSSClient", embedded.c_str(), true),
        code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->GetPath(), embedded + "/submissionSDK.db");
    EXPECT_EQ(domain->GetClientName(), "DataStore-QSSClient");
    ASSERT_EQ(domain->SetCommit("/x", true), code(ErrorCode::kSuccess));
    bool flag = false;
    EXPECT_EQ(open()->Get("/x", flag), code(ErrorCode::kNoValue)); // the store folder's domain is another one
}

// Set and Delete without an open transaction are only staged in the connection that made them. Its
// own Get sees them at once, a deleted key reading as absent, while another connection still gets
// the committed state until CommitTransaction.
TEST_F(DomainTest, StagedWritesAreSeenOnlyHereUntilCommitted) {
    auto writer = open();
    auto reader = open();
    ASSERT_EQ(writer->SetCommit("/gone", true), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->Set("/a", uint64_t(1)), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->Delete("/gone"), code(ErrorCode::kSuccess));
    uint64_t a = 0;
    bool gone = false;
    EXPECT_EQ(writer->Get("/a", a), code(ErrorCode::kSuccess));
    EXPECT_EQ(writer->Get("/gone", gone), code(ErrorCode::kNoValue));
    // The variable still holds 1 from the writer's read just above, so it is the result code that
    // shows that the reader found nothing.
    EXPECT_EQ(reader->Get("/a", a), code(ErrorCode::kNoValue));
    EXPECT_EQ(reader->Get("/gone", gone), code(ErrorCode::kSuccess));

    ASSERT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess));
    EXPECT_EQ(reader->Get("/a", a), code(ErrorCode::kSuccess));
    EXPECT_EQ(reader->Get("/gone", gone), code(ErrorCode::kNoValue));
    EXPECT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess)); // nothing staged
    // Deleting a key that was never set counts as success, so callers need not check for it first.
    EXPECT_EQ(writer->DeleteAndCommit("/never-set"), code(ErrorCode::kSuccess));
}

// Inside a transaction SetCommit does not commit by itself, and an inner CommitTransaction only
// ends its own level. Everything, including what was staged before the first CreateTransaction,
// reaches other connections with the outermost commit.
TEST_F(DomainTest, TransactionCommitsEverythingAtTheOutermostCommit) {
    auto writer = open();
    auto reader = open();
    // Staged before any transaction is open; the last check of the test expects it to have been
    // written along with the transaction.
    ASSERT_EQ(writer->Set("/staged", true), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->SetCommit("/a", uint64_t(1)), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->SetCommit("/b", uint64_t(2)), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess)); // inner: nothing committed yet
    uint64_t value = 0;
    bool staged = false;
    EXPECT_EQ(reader->Get("/a", value), code(ErrorCode::kNoValue));
    EXPECT_EQ(writer->Get("/b", value), code(ErrorCode::kSuccess));

    // The completion captures local variables by reference and is expected to have run by the time
    // CommitTransaction returns: value is 2 from the read of "/b" and must be 42 on the next line,
    // with no waiting in between.
    QenSS::CommitCompletion completion = [&](const std::error_code& result) {
        EXPECT_EQ(result, code(ErrorCode::kSuccess));
        value = 42;
    };
    ASSERT_EQ(writer->CommitTransaction(completion), code(ErrorCode::kSuccess));
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(reader->Get("/a", value), code(ErrorCode::kSuccess));
    EXPECT_EQ(reader->Get("/b", value), code(ErrorCode::kSuccess));
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(reader->Get("/staged", staged), code(ErrorCode::kSuccess));
}

// Abort drops what was written since CreateTransaction but leaves earlier staged changes staged:
// the writer still reads "/staged", and a fresh connection does not, since nothing has been
// committed.
TEST_F(DomainTest, AbortedTransactionWritesNothingAndKeepsStagedChanges) {
    auto writer = open();
    ASSERT_EQ(writer->Set("/staged", true), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->SetCommit("/a", uint64_t(1)), code(ErrorCode::kSuccess));
    ASSERT_EQ(writer->AbortTransaction(), code(ErrorCode::kSuccess));
    // With no transaction open an abort is an error, unlike a commit with nothing staged, which
    // succeeds.
    EXPECT_EQ(writer->AbortTransaction(), code(ErrorCode::kInvalidState));
    uint64_t value = 0;
    bool staged = false;
    EXPECT_EQ(open()->Get("/a", value), code(ErrorCode::kNoValue));
    EXPECT_EQ(writer->Get("/staged", staged), code(ErrorCode::kSuccess));
    EXPECT_EQ(open()->Get("/staged", staged), code(ErrorCode::kNoValue));
}

// Aborting a nested transaction undoes only what was written since its own CreateTransaction; the
// enclosing transaction goes on and commits its own writes.
TEST_F(DomainTest, AbortingANestedTransactionKeepsTheEnclosingOne) {
    struct Case {
        const char* name;
        bool commitInner; // the inner level commits before the middle level aborts
    };
    for (const Case& c : {Case{"innermost aborted", false}, Case{"committed inner, aborted middle", true}}) {
        SCOPED_TRACE(c.name);
        auto writer = open();
        // Both cases use the same store, and the first leaves "/outer" at 42. Removing it and
        // setting "/inner" back to 1 gives each case the same start, so that the values checked
        // below come from this round.
        ASSERT_EQ(writer->DeleteAndCommit("/outer"), code(ErrorCode::kSuccess));
        ASSERT_EQ(writer->SetCommit("/inner", uint64_t(1)), code(ErrorCode::kSuccess));
        ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
        ASSERT_EQ(writer->SetCommit("/outer", uint64_t(42)), code(ErrorCode::kSuccess));
        ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
        ASSERT_EQ(writer->SetCommit("/inner", uint64_t(2)), code(ErrorCode::kSuccess));
        // In the second case a third level writes 3 and commits. That only hands the write to the
        // middle level, so aborting the middle level must drop it too: "/inner" has to read 1
        // again, neither 2 nor 3.
        if (c.commitInner) {
            ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
            ASSERT_EQ(writer->SetCommit("/inner", uint64_t(3)), code(ErrorCode::kSuccess));
            ASSERT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess));
        }
        ASSERT_EQ(writer->AbortTransaction(), code(ErrorCode::kSuccess));
        uint64_t value = 0;
        EXPECT_EQ(writer->Get("/inner", value), code(ErrorCode::kSuccess));
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(writer->Get("/outer", value), code(ErrorCode::kSuccess));
        EXPECT_EQ(value, 42u);

        // Ends the outermost level, the only one still open. Just the write of 42 is left to
        // commit.
        ASSERT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess));
        EXPECT_EQ(writer->AbortTransaction(), code(ErrorCode::kInvalidState)); // all levels ended
        auto reader = open();
        EXPECT_EQ(reader->Get("/outer", value), code(ErrorCode::kSuccess));
        EXPECT_EQ(value, 42u);
        EXPECT_EQ(reader->Get("/inner", value), code(ErrorCode::kSuccess));
        EXPECT_EQ(value, 1u);
    }
}

// An open transaction belongs to the thread that created it. A write by another thread through the
// same domain object must wait for its end and then commit by itself; had it joined the
// transaction, the abort would have dropped "/other".
TEST_F(DomainTest, OtherThreadsWaitForATransaction) {
    auto domain = open();
    ASSERT_EQ(domain->CreateTransaction(), code(ErrorCode::kSuccess));
    ASSERT_EQ(domain->SetCommit("/mine", true), code(ErrorCode::kSuccess));
    // Written by the other thread and read only after join, which orders the two accesses, so it
    // needs no lock.
    std::error_code otherResult;
    std::thread other([&] { otherResult = domain->SetCommit("/other", true); });
    // The pause makes an overlap likely but does not guarantee it. The checks below hold in either
    // order, so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // give the other thread time to try
    // The transaction has to end before the join: the other thread is waiting for it, and joining
    // first would block both.
    ASSERT_EQ(domain->AbortTransaction(), code(ErrorCode::kSuccess));
    other.join();
    EXPECT_EQ(otherResult, code(ErrorCode::kSuccess));
    bool flag = false;
    EXPECT_EQ(open()->Get("/other", flag), code(ErrorCode::kSuccess)); // not part of the aborted transaction
    EXPECT_EQ(open()->Get("/mine", flag), code(ErrorCode::kNoValue));
}

// The block's writes are committed together when it returns. If it throws, they are discarded and
// the exception reaches the caller of PerformBlock.
TEST_F(DomainTest, PerformBlockRunsTheBlockInOneTransaction) {
    auto domain = open();
    auto reader = open();
    uint64_t seen = 0;
    const std::error_code result = domain->PerformBlock([&] {
        domain->SetCommit("/a", uint64_t(1));
        // This read finds no value and leaves seen at 0, which is checked after the block; the
        // same read after the commit gives 1.
        reader->Get("/a", seen); // another connection: not yet committed
    });
    EXPECT_EQ(result, code(ErrorCode::kSuccess));
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(reader->Get("/a", seen), code(ErrorCode::kSuccess));
    EXPECT_EQ(seen, 1u);
    EXPECT_THROW(domain->PerformBlock([&] {
        domain->SetCommit("/b", true);
        throw std::runtime_error("block failed");
    }),
                 std::runtime_error);
    bool flag = false;
    EXPECT_EQ(reader->Get("/b", flag), code(ErrorCode::kNoValue));
    EXPECT_EQ(domain->CreateTransaction(), code(ErrorCode::kSuccess)); // nothing left open
    EXPECT_EQ(domain->CommitTransaction(), code(ErrorCode::kSuccess));
}

// Records notifications; the test waits for them.
class RecordingObserver : public QenSS::IObserver {
public:
    // Runs on the observer's queue while the test thread reads, hence the lock. Each call is kept
    // as one string, such as "submissionSDK:/b,/y,", with the keys in the order received, so the
    // tests can check both the grouping by commit and the key order.
    void DomainChanged(const std::string& domainName, const std::vector<std::string>& keys) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(domainName + ":" + [&] {
            std::string joined;
            for (const std::string& key : keys)
                joined += key + ",";
            return joined;
        }());
        _changed.notify_all();
    }
    // Returns a copy of all calls so far, which may be more than count, or fewer once ten seconds
    // have passed. With a count of 0 it does not wait and simply gives the present state.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition is tested before sleeping and after each wake-up, so a call that arrived
        // before the wait is not missed and a spurious wake-up does no harm.
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _calls.size() >= count; });
        return _calls;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _calls;
};

// Blocks a queue until released, to show that a notification runs on that queue.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by mutex and never set back to false, so a wait that begins after release returns at
    // once. A gate serves once.
    bool open = false;
    // Static with a void pointer because dispatch_async_f takes a plain function and a context.
    // The gate must outlive this call, since the queue holds only its address.
    static void wait(void* context) {
        auto* gate = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [gate] { return gate->open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// On a serial queue the empty function runs after everything queued before it, and the call
// returns only when it has run, so earlier notifications are finished by then. Calling it from the
// queue itself would deadlock.
void drain(dispatch_queue_t queue) {
    dispatch_sync_f(queue, nullptr, [](void*) {});
}

TEST_F(DomainTest, ObserversAreToldOnTheirQueueAfterEachCommit) {
    // A null attribute makes the queue serial: notifications run one at a time and stay behind the
    // gate while it is closed.
    dispatch_queue_t queue = dispatch_queue_create("com.qenvale.test.observer", nullptr);
    auto observed = open();
    auto writer = open();
    auto observer = std::make_shared<RecordingObserver>();
    ASSERT_EQ(observed->AddObserver(queue, observer), code(ErrorCode::kSuccess));

    Gate gate;
    // Queued before the commit, so that the notification has to line up behind it. SetCommit must
    // still return, which shows that a writer does not wait for observers.
    dispatch_async_f(queue, &gate, Gate::wait);
    ASSERT_EQ(writer->SetCommit("/b", true), code(ErrorCode::kSuccess));
    EXPECT_TRUE(observer->waitFor(0).empty()); // its queue is still blocked
    gate.release();
    EXPECT_EQ(observer->waitFor(1), (std::vector<std::string>{"submissionSDK:/b,"}));

    ASSERT_EQ(writer->Set("/staged", true), code(ErrorCode::kSuccess)); // no commit, no call
    ASSERT_EQ(writer->CreateTransaction(), code(ErrorCode::kSuccess));
    // One commit gives one call, naming the staged key, the new one and the deleted one. The keys
    // come sorted, "/b,/staged,/y,", although they were written in the order "/staged", "/y",
    // "/b".
    writer->SetCommit("/y", uint64_t(1));
    writer->Delete("/b");
    ASSERT_EQ(writer->CommitTransaction(), code(ErrorCode::kSuccess));
    EXPECT_EQ(observer->waitFor(2)[1], "submissionSDK:/b,/staged,/y,");

    ASSERT_EQ(observed->RemoveObserver(observer), code(ErrorCode::kSuccess));
    EXPECT_EQ(observed->RemoveObserver(observer), code(ErrorCode::kNoValue));
    // Nobody observes any more. Draining the queue lets a notification that was already queued run
    // before the calls are counted, and the count must stay at 2.
    ASSERT_EQ(writer->SetCommit("/z", true), code(ErrorCode::kSuccess));
    drain(queue);
    EXPECT_EQ(observer->waitFor(0).size(), 2u);

    EXPECT_EQ(observed->AddObserver(nullptr, observer), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(observed->AddObserver(queue, nullptr), code(ErrorCode::kInvalidArgument));
    // The test owns the reference it got from dispatch_queue_create and gives it up here.
    dispatch_release(queue);
}

} // namespace
