// Values of the settings store: UUIDs, arrays, hashes (nested sharing, cycles) and typed hash entries.
#include <QenSharedSettings2/QenSharedSettings2.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using QenSS::ErrorCode;
using QenSS::HashHelper;

// Results are compared as std::error_code, which is equal only when both the number and the
// category match.
std::error_code code(ErrorCode value) {
    return QenSS::make_error_code(value);
}

using qensub_test::Held;

std::shared_ptr<QenSS::IHash> newHash() {
    std::shared_ptr<QenSS::IHash> hash;
    EXPECT_EQ(QenSS::HashFactory::Create(hash), code(ErrorCode::kSuccess));
    return hash;
}

// The raw numbers are checked, not only the enumerators, so that renumbering one is noticed by
// this test.
TEST(ErrorCodes, HaveTheLibrarysValuesAndOwnCategory) {
    EXPECT_EQ(code(ErrorCode::kSuccess).value(), 100);
    EXPECT_EQ(code(ErrorCode::kNoValue).value(), 203);
    EXPECT_EQ(code(ErrorCode::kGeneralFailure).value(), 500);
    EXPECT_STREQ(code(ErrorCode::kSuccess).category().name(), "QenSS");
    // The same number, 100, in the generic category is a different error, so callers must compare
    // with a code of this library.
    EXPECT_NE(code(ErrorCode::kSuccess), std::error_code(100, std::generic_category()));
    const ErrorCode distinct[] = {ErrorCode::kIOError, ErrorCode::kBusy, ErrorCode::kCorrupt,
                                  ErrorCode::kWrongKind, ErrorCode::kGeneralFailure};
    for (ErrorCode a : distinct) {
        for (ErrorCode b : distinct) {
            if (a != b) {
                EXPECT_NE(code(a), code(b));
            }
        }
    }
    EXPECT_EQ(code(ErrorCode::kCorrupt).message(), "database corrupt");
}

// Takes one UUID through each form: from a CFUUID to text, to a CFString, back to a CFUUID, and
// parsed from text. Text is written in upper case but read in either case.
TEST(UUIDValues, MatchTheCFUUIDAndItsText) {
    const char* text = "68753A44-4D6F-1226-9C60-0050E4C00067";
    Held<CFStringRef> cfText(CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII));
    Held<CFUUIDRef> cfUUID(CFUUIDCreateFromString(nullptr, cfText.get()));
    ASSERT_NE(cfUUID, nullptr);
    std::shared_ptr<QenSS::IUUID> uuid;
    // get() only lends the reference, and cfUUID stays its owner until the end of the test.
    const CFUUIDRef borrowed = cfUUID.get();
    ASSERT_EQ(QenSS::UUIDFactory::Create(uuid, borrowed), code(ErrorCode::kSuccess));

    std::string written;
    EXPECT_EQ(uuid->ToString(written), code(ErrorCode::kSuccess));
    EXPECT_EQ(written, text);
    // By the Core Foundation naming rule the caller owns what a Create function returns, so both
    // results go into a Held, which releases them.
    Held<CFStringRef> created(uuid->CreateString());
    EXPECT_TRUE(CFEqual(created.get(), cfText.get()));
    Held<CFUUIDRef> back(uuid->CreateCFUUID());
    EXPECT_TRUE(CFEqual(back.get(), cfUUID.get()));

    std::shared_ptr<QenSS::IUUID> parsed;
    ASSERT_EQ(QenSS::UUIDFactory::Create(parsed, std::string("68753a44-4d6f-1226-9c60-0050e4c00067")),
              code(ErrorCode::kSuccess));
    EXPECT_TRUE(parsed->IsEqual(*uuid));
}

TEST(UUIDValues, RejectWhatIsNotUUIDText) {
    // The texts are, in order: empty, one digit short, one digit too long, a wrong separator at
    // index 8, a first character that is no hex digit, and a last byte outside ASCII. The last
    // three have the right length of 36, so a length check alone would let them through.
    const std::string bad[] = {"",
                               "68753A44-4D6F-1226-9C60-0050E4C0006",
                               "68753A44-4D6F-1226-9C60-0050E4C000677",
                               "68753A44x4D6F-1226-9C60-0050E4C00067",
                               "G8753A44-4D6F-1226-9C60-0050E4C00067",
                               "68753A44-4D6F-1226-9C60-0050E4C0006\xff"};
    for (const std::string& text : bad) {
        std::shared_ptr<QenSS::IUUID> uuid;
        EXPECT_EQ(QenSS::UUIDFactory::Create(uuid, text), code(ErrorCode::kInvalidArgument)) << text;
        EXPECT_EQ(uuid, nullptr);
    }
    std::shared_ptr<QenSS::IUUID> uuid;
    // The cast selects the overload that takes a CFUUIDRef; a null one is refused like bad text.
    EXPECT_EQ(QenSS::UUIDFactory::Create(uuid, CFUUIDRef(nullptr)), code(ErrorCode::kInvalidArgument));
}

// Containers in memory hold their children by reference: the hash read back is the very object put
// in, and raising its count from 1 to 2 is seen by the next read through the outer hash. A domain
// differs here, as reading from it gives new objects.
TEST(HashValues, NestedHashIsSharedWithTheOuterHash) {
    auto outer = newHash();
    auto record = newHash();
    ASSERT_EQ(HashHelper::Set(record, "/SubmissionsCount", uint64_t(1)), code(ErrorCode::kSuccess));
    ASSERT_EQ(outer->SetHash("control-1", record), code(ErrorCode::kSuccess));

    std::shared_ptr<QenSS::IHash> readBack;
    ASSERT_EQ(HashHelper::Get(outer, "control-1", readBack), code(ErrorCode::kSuccess));
    EXPECT_EQ(readBack, record);
    ASSERT_EQ(HashHelper::Set(readBack, "/SubmissionsCount", uint64_t(2)), code(ErrorCode::kSuccess));

    std::shared_ptr<QenSS::IHash> again;
    uint64_t count = 0;
    ASSERT_EQ(HashHelper::Get(outer, "control-1", again), code(ErrorCode::kSuccess));
    ASSERT_EQ(HashHelper::Get(again, "/SubmissionsCount", count), code(ErrorCode::kSuccess));
    EXPECT_EQ(count, 2u);
}

TEST(HashValues, TypedEntriesReportAbsenceOtherKindsAndNullHashes) {
    auto hash = newHash();
    ASSERT_EQ(HashHelper::Set(hash, "/n", uint64_t(7)), code(ErrorCode::kSuccess));
    // A string literal converts to bool more readily than to std::string in overload resolution.
    // Reading this entry back as text below shows that it was stored as text.
    ASSERT_EQ(HashHelper::Set(hash, "/t", "text"), code(ErrorCode::kSuccess));
    ASSERT_EQ(HashHelper::Set(hash, "/h", newHash()), code(ErrorCode::kSuccess));

    // Start values that no entry holds, so that a failed Get which wrote to them would show up in
    // the comparisons below.
    uint64_t number = 99;
    bool flag = false;
    std::string text = "unchanged";
    std::shared_ptr<QenSS::IHash> nested;
    EXPECT_EQ(HashHelper::Get(hash, "/missing", number), code(ErrorCode::kNoValue));
    EXPECT_EQ(HashHelper::Get(hash, "/t", number), code(ErrorCode::kWrongKind));
    EXPECT_EQ(HashHelper::Get(hash, "/h", number), code(ErrorCode::kWrongKind));
    EXPECT_EQ(HashHelper::Get(hash, "/n", flag), code(ErrorCode::kWrongKind));
    EXPECT_EQ(HashHelper::Get(hash, "/n", text), code(ErrorCode::kWrongKind));
    EXPECT_EQ(HashHelper::Get(hash, "/n", nested), code(ErrorCode::kWrongKind));
    EXPECT_EQ(number, 99u);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(nested, nullptr);
    EXPECT_EQ(HashHelper::Get(hash, "/t", text), code(ErrorCode::kSuccess));
    EXPECT_EQ(text, "text");

    std::shared_ptr<QenSS::IHash> none;
    // A missing hash is the caller's error, kInvalidArgument, and is kept apart from a missing
    // entry, which gives kNoValue.
    EXPECT_EQ(HashHelper::Get(none, "/n", number), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(HashHelper::Set(none, "/n", uint64_t(1)), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(HashHelper::Set(hash, "/x", std::shared_ptr<QenSS::IHash>()),
              code(ErrorCode::kInvalidArgument));
    // The refused null hash has left no "/x" entry behind, so three remain. The keys come back
    // sorted, although they were set in the order "/n", "/t", "/h".
    EXPECT_EQ(hash->GetCount(), 3u);
    EXPECT_EQ(hash->CopyKeys(), (std::vector<std::string>{"/h", "/n", "/t"}));
}

// Containers are held by shared pointers, so a cycle would never be freed, and a deep copy of it
// would not end. Each insertion that would close one is refused, however long the way round.
TEST(ContainerValues, RefuseToContainThemselves) {
    auto a = newHash();
    auto b = newHash();
    ASSERT_EQ(a->SetHash("b", b), code(ErrorCode::kSuccess));
    EXPECT_EQ(a->SetHash("self", a), code(ErrorCode::kInvalidArgument));
    // The hash b is already inside a, so putting a into b would close the ring a, b, a.
    EXPECT_EQ(b->SetHash("a", a), code(ErrorCode::kInvalidArgument));

    std::shared_ptr<QenSS::IArray> list;
    ASSERT_EQ(QenSS::ArrayFactory::Create(list), code(ErrorCode::kSuccess));
    EXPECT_EQ(list->Append(list), code(ErrorCode::kInvalidArgument));
    ASSERT_EQ(b->SetValue("list", list), code(ErrorCode::kSuccess));
    // The way round now has three steps and mixes kinds: a holds b, b holds the list, and the list
    // would hold a. Both refused appends must leave the list empty.
    EXPECT_EQ(list->Append(a), code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(ContainerValues, CopyIsDeepAndEqualityComparesContent) {
    auto hash = newHash();
    auto nested = newHash();
    HashHelper::Set(nested, "n", uint64_t(1));
    hash->SetHash("nested", nested);
    std::shared_ptr<QenSS::IValue> copy = hash->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsEqual(*hash));
    // The original shares this nested hash and changes with it, while the copy has its own with n
    // still 1. That is why the two stop being equal.
    HashHelper::Set(nested, "n", uint64_t(2));
    EXPECT_FALSE(copy->IsEqual(*hash));

    std::shared_ptr<QenSS::IValue> one, other;
    QenSS::ValueFactory::Create(one, uint64_t(1));
    // The number 1 and true have the same numeric value, but values of different kinds are never
    // equal.
    QenSS::ValueFactory::Create(other, true);
    EXPECT_FALSE(one->IsEqual(*other)); // another kind
}

} // namespace
