// The machine GUID (taken from the endpoint ID once, then kept) and the submissions switch.
#include "StateTestSupport.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/UnsecuredTelemetryInfo.h>

#include <QenSharedSettings2/Store.h>

using namespace state_test;
using QenSS::ErrorCode;
using QenSS::make_error_code;
using QenSubSDK::DataStoreDomain;

namespace {

class MachineStateTest : public StateTest {
protected:
    std::shared_ptr<DataStoreDomain> open() {
        std::shared_ptr<DataStoreDomain> domain;
        EXPECT_EQ(DataStoreDomain::Create(domain, false), make_error_code(ErrorCode::kSuccess));
        return domain;
    }
};

std::string textOf(const std::shared_ptr<QenSS::IUUID>& uuid) {
    std::string text;
    if (uuid) uuid->ToString(text);
    return text;
}

std::vector<std::string> reportNames(const std::vector<QenErrReport>& reports) {
    std::vector<std::string> names;
    for (const QenErrReport& report : reports)
        names.push_back(report.failures.empty() ? "" : report.failures[0].where);
    return names;
}

TEST_F(MachineStateTest, MachineGUIDIsTheEndpointIDAtFirstUseAndThenFixed) {
    auto domain = open();
    std::shared_ptr<QenSS::IUUID> first;
    ASSERT_EQ(domain->GetMachineGUID(first), make_error_code(ErrorCode::kSuccess));
    const std::string endpointID = UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr);
    EXPECT_EQ(textOf(first), endpointID);
    EXPECT_EQ(readFile(endpointFile()), endpointID);

    // A new endpoint ID does not change the stored GUID, in this process or another.
    makeFolders(path(kDaemonFolder));
    writeFile(endpointFile(), "99999999-8888-7777-6666-555555555555");
    QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
    std::shared_ptr<QenSS::IUUID> second;
    ASSERT_EQ(open()->GetMachineGUID(second), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(textOf(second), endpointID);
    EXPECT_TRUE(_reports.reports().empty());
}

// Processes asking for the machine GUID of a fresh store at the same moment all get the one GUID that
// ends up stored. Each process has an endpoint ID of its own (as a process that may not write the first
// location has), so a GUID made but not stored shows. Ten fresh stores, six processes each.
TEST_F(MachineStateTest, ProcessesAskingTogetherGetTheStoredGUID) {
    constexpr int kProcesses = 6;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string roundFolder = "/round" + std::to_string(round);
        for (int i = 0; i < kProcesses; ++i)
            makeFolders(path(roundFolder + "/process" + std::to_string(i) + kDaemonGrandparentFolder));
        const std::string storeFolder = path(roundFolder + "/store");
        std::shared_ptr<DataStoreDomain> domain;
        const std::vector<std::string> guids = runTogetherInChildren(
            kProcesses,
            [&](int i) {
                const std::string root = path(roundFolder + "/process" + std::to_string(i));
                QenSubSDK::SetPersistentStateRoot(root.c_str());
                QenSS::SetStoreFolder(storeFolder);
                UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr);
                DataStoreDomain::Create(domain, false);
            },
            [&] {
                std::shared_ptr<QenSS::IUUID> guid;
                if (!domain || domain->GetMachineGUID(guid) != make_error_code(ErrorCode::kSuccess))
                    return std::string("failed");
                return textOf(guid);
            });
        QenSS::SetStoreFolder(storeFolder);
        std::shared_ptr<QenSS::IUUID> stored;
        ASSERT_EQ(open()->Get(QenSubSDK::kMachineGUIDKey, stored), make_error_code(ErrorCode::kSuccess));
        ASSERT_TRUE(isUpperCaseUUIDText(textOf(stored))) << textOf(stored);
        ASSERT_EQ(guids.size(), size_t{kProcesses});
        for (const std::string& guid : guids)
            EXPECT_EQ(guid, textOf(stored));
    }
}

TEST_F(MachineStateTest, AnEndpointIDThatIsNoUUIDGivesAnError) {
    makeFolders(path(kDaemonFolder));
    writeFile(endpointFile(), std::string(36, 'Z'));
    auto domain = open();
    std::shared_ptr<QenSS::IUUID> guid;
    EXPECT_EQ(domain->GetMachineGUID(guid), make_error_code(ErrorCode::kInvalidArgument));
    EXPECT_FALSE(guid);
    const std::vector<std::string> expected = {"", "UUIDFactory::Create"}; // "Bad endpointID", then ours
    EXPECT_EQ(reportNames(_reports.reports()), expected);
    std::shared_ptr<QenSS::IUUID> stored;
    EXPECT_EQ(domain->Get(QenSubSDK::kMachineGUIDKey, stored), make_error_code(ErrorCode::kNoValue));
}

TEST_F(MachineStateTest, AStoredValueOfAnotherKindIsReportedTwice) {
    auto domain = open();
    ASSERT_EQ(domain->SetCommit(QenSubSDK::kMachineGUIDKey, std::string("not a uuid")),
              make_error_code(ErrorCode::kSuccess));
    std::shared_ptr<QenSS::IUUID> guid;
    EXPECT_EQ(domain->GetMachineGUID(guid), make_error_code(ErrorCode::kWrongKind));
    EXPECT_FALSE(guid);
    const std::vector<std::string> expected = {"Get", "DataStoreDomain::getMachineGUID"};
    EXPECT_EQ(reportNames(_reports.reports()), expected);
    EXPECT_EQ(_reports.reports()[1].failures[0].message, "Failed to get Value of kMachineGUIDKey");
}

TEST_F(MachineStateTest, SwitchingOffEmptiesTheSavedSubmissions) {
    auto domain = open();
    std::shared_ptr<QenSS::IArray> saved;
    QenSS::ArrayFactory::Create(saved);
    std::shared_ptr<QenSS::IValue> entry;
    QenSS::ValueFactory::Create(entry, std::string("a saved submission"));
    saved->Append(entry);
    ASSERT_EQ(domain->SetCommit(QenSubSDK::kSavedSubmissionsKey, saved),
              make_error_code(ErrorCode::kSuccess));

    // Switching on writes only the switch.
    EXPECT_EQ(domain->SetSubmissionsEnabled(true), make_error_code(ErrorCode::kSuccess));
    bool enabled = false;
    EXPECT_EQ(domain->Get(QenSubSDK::kEnabledKey, enabled), make_error_code(ErrorCode::kSuccess));
    EXPECT_TRUE(enabled);
    std::shared_ptr<QenSS::IArray> read;
    ASSERT_EQ(domain->Get(QenSubSDK::kSavedSubmissionsKey, read), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(read->GetCount(), 1u);

    EXPECT_EQ(domain->SetSubmissionsEnabled(false), make_error_code(ErrorCode::kSuccess));
    auto reopened = open();
    EXPECT_EQ(reopened->Get(QenSubSDK::kEnabledKey, enabled), make_error_code(ErrorCode::kSuccess));
    EXPECT_FALSE(enabled);
    ASSERT_EQ(reopened->Get(QenSubSDK::kSavedSubmissionsKey, read), make_error_code(ErrorCode::kSuccess));
    EXPECT_EQ(read->GetCount(), 0u);
    EXPECT_TRUE(_reports.reports().empty());
}

} // namespace
