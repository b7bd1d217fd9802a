// The data store domain: opening, forwarding, typed access, and the uniform failure reports.
#include "StateTestSupport.h"

#include <QenSubmission/DataStoreDomain.h>

#include <QenSharedSettings2/Store.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace state_test;
using QenSS::ErrorCode;
using QenSS::make_error_code;
using QenSubSDK::DataStoreDomain;

namespace {

class DataStoreDomainTest : public StateTest {
protected:
    std::shared_ptr<DataStoreDomain> open() {
        std::shared_ptr<DataStoreDomain> domain;
        EXPECT_EQ(DataStoreDomain::Create(domain, false), make_error_code(ErrorCode::kSuccess));
        return domain;
    }
    std::string databaseFile() const { return path(kStoreFolder + "/submissionSDK.db"); }
};

// The report sequence of every data store failure: severity 1, 'DADO', a string failure with the
// plain message and an integer failure with the code, both under the report name.
void expectReport(const QenErrReport& report, const std::string& name, const std::string& message,
                  int value) {
    EXPECT_EQ(report.severity, 1);
    EXPECT_EQ(report.code, 0x4441444Fu);
    EXPECT_EQ(report.text, "");
    EXPECT_EQ(report.module, "Framework");
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].kind, QenErrFailureItem::kString);
    EXPECT_EQ(report.failures[0].where, name);
    EXPECT_EQ(report.failures[0].domain, "QenSubmissionErrorDomain");
    EXPECT_EQ(report.failures[0].message, message);
    EXPECT_EQ(report.failures[1].kind, QenErrFailureItem::kInt);
    EXPECT_EQ(report.failures[1].where, name);
    EXPECT_EQ(report.failures[1].domain, "QenSubmissionErrorDomain");
    EXPECT_EQ(report.failures[1].number, value);
}

TEST_F(DataStoreDomainTest, StoresEveryValueKindDurably) {
    auto domain = open();
    ASSERT_TRUE(domain);
    std::shared_ptr<QenSS::IUUID> uuid;
    ASSERT_EQ(QenSS::UUIDFactory::Create(uuid, std::string("68753A44-4D6F-1226-9C60-0050E4C00067")),
              make_error_code(ErrorCode::kSuccess));
    std::shared_ptr<QenSS::IArray> array;
    QenSS::ArrayFactory::Create(array);
    std::shared_ptr<QenSS::IHash> hash;
    QenSS::HashFactory::Create(hash);
    QenSS::HashHelper::Set(hash, "/n", uint64_t{7});
    std::shared_ptr<QenSS::IValue> value;
    QenSS::ValueFactory::Create(value, std::string("value"));

    EXPECT_EQ(domain->SetCommit("/bool", true), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->SetCommit("/u64", uint64_t{1} << 63), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->Set("/text", std::string("enterprise")), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->Set("/uuid", uuid), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->Set("/array", array), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->Set("/hash", hash), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->SetCommit("/value", value), make_error_code(ErrorCode::kSuccess));
    domain.reset();

    auto reopened = open();
    bool flag = false;
    uint64_t number = 0;
    std::string text;
    std::shared_ptr<QenSS::IUUID> uuidRead;
    std::shared_ptr<QenSS::IArray> arrayRead;
    std::shared_ptr<QenSS::IHash> hashRead;
    std::shared_ptr<QenSS::IValue> valueRead;
    EXPECT_EQ(reopened->Get("/bool", flag), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(flag);
    EXPECT_EQ(reopened->Get("/u64", number), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(number, uint64_t{1} << 63);
    EXPECT_EQ(reopened->Get("/text", text), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(text, "enterprise");
    ASSERT_EQ(reopened->Get("/uuid", uuidRead), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(uuidRead->IsEqual(*uuid));
    ASSERT_EQ(reopened->Get("/array", arrayRead), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(arrayRead->GetCount(), 0u);
    ASSERT_EQ(reopened->Get("/hash", hashRead), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(hashRead->IsEqual(*hash));
    ASSERT_EQ(reopened->Get("/value", valueRead), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(valueRead->IsEqual(*value));
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(DataStoreDomainTest, GetOfNothingIsNotReported) {
    auto domain = open();
    bool flag = true;
    EXPECT_EQ(domain->Get(QenSubSDK::kEnabledKey, flag), make_error_code(ErrorCode::kNoValue));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(DataStoreDomainTest, GetOfAnotherKindIsReported) {
    auto domain = open();
    ASSERT_EQ(domain->SetCommit(QenSubSDK::kEnterpriseIDkey, std::string("text")),
              make_error_code(ErrorCode::kSuccess));
    uint64_t number = 5;
    EXPECT_EQ(domain->Get(QenSubSDK::kEnterpriseIDkey, number), make_error_code(ErrorCode::kWrongKind));
    EXPECT_EQ(number, 5u);
    ASSERT_EQ(_reports.reports().size(), 1u);
    expectReport(_reports.reports()[0], "Get", "failed", 415);
}

TEST_F(DataStoreDomainTest, FailuresAreReportedWithTheirTraceMessages) {
    auto domain = open();
    TraceRecorder traces;
    const std::shared_ptr<QenSS::IHash> none;
    EXPECT_EQ(domain->Set("/hash", none), make_error_code(ErrorCode::kInvalidArgument));
    EXPECT_EQ(domain->SetCommit("/hash", none), make_error_code(ErrorCode::kInvalidArgument));
    ASSERT_EQ(_reports.reports().size(), 2u);
    expectReport(_reports.reports()[0], "Set", "failed", 400);
    expectReport(_reports.reports()[1], "SetCommit", "failed", 400);
    const std::vector<std::string> expected = {"failed", "Set failed (400)", "failed",
                                               "SetCommit failed (400)"};
    EXPECT_EQ(traces.messages(), expected);
}

struct NoticingObserver : QenSS::IObserver {
    void DomainChanged(const std::string&, const std::vector<std::string>&) override {}
};

TEST_F(DataStoreDomainTest, ForwardingOperationsReportUnderTheirNames) {
    auto domain = open();
    auto observer = std::make_shared<NoticingObserver>();
    const std::shared_ptr<QenSS::IObserver> shared = observer;
    struct Case {
        const char* name;
        std::function<std::error_code()> call;
    };
    const Case cases[] = {
        {"DeleteAndCommit", [&] { return domain->DeleteAndCommit("no slash"); }},
        {"Delete", [&] { return domain->Delete(nullptr); }},
        {"AddObserver", [&] { return domain->AddObserver(nullptr, shared); }},
        {"RemoveObserver", [&] { return domain->RemoveObserver(shared); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _reports.clear();
        const std::error_code code = c.call();
        EXPECT_NE(code, make_error_code(ErrorCode::kSuccess));
        ASSERT_EQ(_reports.reports().size(), 1u);
        expectReport(_reports.reports()[0], c.name, "failed", code.value());
    }
}

TEST_F(DataStoreDomainTest, TransactionsForwardAndCommit) {
    auto domain = open();
    EXPECT_EQ(domain->CreateTransaction(), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->SetCommit("/inside", uint64_t{3}), make_error_code(ErrorCode::kSuccess));
    std::error_code completed = make_error_code(ErrorCode::kGeneralFailure);
    QenSS::CommitCompletion completion = [&](const std::error_code& code) { completed = code; };
    EXPECT_EQ(domain->CommitTransaction(completion), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(completed, make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(domain->CommitTransaction(), make_error_code(ErrorCode::kSuccess)); // nothing staged

    uint64_t number = 0;
    EXPECT_EQ(open()->Get("/inside", number), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(number, 3u);
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(DataStoreDomainTest, PerformBlockAndGetDomainNeverReport) {
    auto domain = open();
    bool ran = false;
    EXPECT_EQ(domain->PerformBlock([&] { ran = true; }), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(ran);

    std::shared_ptr<QenSS::QSSDomain> wrapped;
    EXPECT_EQ(domain->getDomain(wrapped), make_error_code(ErrorCode::kSuccess));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->GetDomainName(), "submissionSDK");
    EXPECT_EQ(wrapped->GetClientName(), "DataStore-QSSClient");
    EXPECT_EQ(wrapped->GetPath(), databaseFile());
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(DataStoreDomainTest, CreateReplacesTheHeldDomain) {
    auto domain = open();
    std::weak_ptr<DataStoreDomain> old = domain;
    EXPECT_EQ(DataStoreDomain::Create(domain, false), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(old.expired());
    EXPECT_TRUE(domain);
}

// A damaged database is reported with its own code, once, and left as it is.
TEST_F(DataStoreDomainTest, CreateFailsOnADamagedDatabase) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    };
    const Case cases[] = {
        {"random bytes",
         [](const std::string& file) {
             std::string noise(8192, '\0');
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = static_cast<char>((i * 2654435761u) >> 13);
             writeFile(file, noise);
         }},
        {"truncated",
         [this](const std::string& file) {
             {
                 auto domain = open();
                 for (uint64_t i = 0; i < 200; ++i)
                     domain->SetCommit(("/key" + std::to_string(i)).c_str(), std::string(100, 'v'));
             }
             unlink((file + "-wal").c_str());
             unlink((file + "-shm").c_str());
             ASSERT_EQ(truncate(file.c_str(), 1500), 0);
         }},
        {"a folder", [](const std::string& file) { makeFolders(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove_all(path("/var/lib/qensub/settings"), ignored);
        makeFolders(path("/var/lib/qensub/settings"));
        c.damage(databaseFile());
        struct stat before;
        ASSERT_EQ(stat(databaseFile().c_str(), &before), 0);
        _reports.clear();

        std::shared_ptr<DataStoreDomain> domain;
        EXPECT_EQ(DataStoreDomain::Create(domain, false), make_error_code(ErrorCode::kCorrupt));
        EXPECT_FALSE(domain);
        ASSERT_EQ(_reports.reports().size(), 1u);
        expectReport(_reports.reports()[0], "constructor", "exception", 503);
        struct stat after;
        ASSERT_EQ(stat(databaseFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// The persistent-state root moves the settings store with the other state: each root has a store of
// its own, and no root gives the built-in store folder back.
TEST_F(DataStoreDomainTest, ThePersistentStateRootMovesTheSettingsStore) {
    auto domain = open();
    ASSERT_TRUE(domain);
    std::shared_ptr<QenSS::QSSDomain> wrapped;
    ASSERT_EQ(domain->getDomain(wrapped), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(std::filesystem::equivalent(wrapped->GetPath(), databaseFile())) << wrapped->GetPath();
    ASSERT_EQ(domain->SetCommit("/x", true), make_error_code(ErrorCode::kSuccess));

    qensub_test::TemporaryFolder otherRoot;
    QenSubSDK::SetPersistentStateRoot(otherRoot.path().c_str());
    auto other = open();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->getDomain(wrapped), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(std::filesystem::equivalent(wrapped->GetPath(),
                                            otherRoot.path() + kStoreFolder + "/submissionSDK.db"))
        << wrapped->GetPath();
    bool flag = false;
    EXPECT_EQ(other->Get("/x", flag), make_error_code(ErrorCode::kNoValue));

    QenSubSDK::SetPersistentStateRoot(nullptr);
    EXPECT_EQ(QenSS::GetStoreFolder(), kStoreFolder);
}

TEST_F(DataStoreDomainTest, FailedCreateLeavesTheHeldDomain) {
    auto domain = open();
    const DataStoreDomain* held = domain.get();
    domain->SetCommit("/x", true);
    QenSS::SetStoreFolder(path("/var/lib/qensub/other"));
    makeFolders(path("/var/lib/qensub/other"));
    writeFile(path("/var/lib/qensub/other/submissionSDK.db"), std::string(4096, 'z'));
    EXPECT_EQ(DataStoreDomain::Create(domain, false), make_error_code(ErrorCode::kCorrupt));
    EXPECT_EQ(domain.get(), held);
}

} // namespace
