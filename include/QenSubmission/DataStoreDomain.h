// DataStoreDomain: the library's access to persistent state, the shared-settings domain "submissionSDK"
// opened under the client name "DataStore-QSSClient", with typed reads and writes, the machine GUID,
// the submissions switch and the per-control-ID submission counts.
//
// Ownership: objects are made only by Create and owned through std::shared_ptr; the only state is a
// share of the opened QenSS::QSSDomain (getDomain hands out further shares of it).
// Threads: no lock of its own; calls are as safe across threads as the shared-settings domain is.
// Errors: every operation returns the shared-settings error code (100 success, 203 nothing stored, 500
// no domain held, others from QenSS::ErrorCode) unchanged, and makes a failure report (component 'DADO')
// for every failure; nothing throws.
#pragma once

#include <QenSubmission/Export.h>

#include <QenSharedSettings2/QenSharedSettings2.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

namespace QenSubSDK {

// Keys of the domain "submissionSDK".
inline constexpr char kMachineGUIDKey[] = "/MachineGUID";           // IUUID: the machine GUID
inline constexpr char kEnabledKey[] = "/Enabled";                   // bool: submissions switch
inline constexpr char kSavedSubmissionsKey[] = "/SavedSubmissions"; // IArray: saved submissions
inline constexpr char kSubmissionsInfoKey[] = "/SubmissionsInfo";   // IHash: control ID -> record
inline constexpr char kFirstSubmissionKey[] = "/FirstSubmission";   // uint64_t: window start, seconds
inline constexpr char kSubmissionsCountKey[] = "/SubmissionsCount"; // uint64_t: submissions in window
inline constexpr char kEnterpriseIDkey[] = "/EnterpriseID";         // text: enterprise identifier

class QENSUB_EXPORT DataStoreDomain final : public QenSS::IQSSDomain2 {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    // Opens the domain. 100 with outDomain holding the new object (previous content released); on
    // failure the shared-settings code, outDomain unchanged and one report named "constructor".
    static std::error_code Create(std::shared_ptr<DataStoreDomain>& outDomain, bool embedded);

    // Only Create can name the key. Throws QenException::StdErrException when the domain cannot be opened.
    DataStoreDomain(const ConstructionKey&, bool embedded);
    ~DataStoreDomain() = default;
    DataStoreDomain(const DataStoreDomain&) = delete;
    DataStoreDomain& operator=(const DataStoreDomain&) = delete;

    // Forwarded to the wrapped domain; a result other than 100 is reported under the operation's name.
    std::error_code DeleteAndCommit(const char* key) override;
    std::error_code Delete(const char* key) override;
    std::error_code CreateTransaction() override;
    std::error_code CommitTransaction() override;
    std::error_code CommitTransaction(QenSS::CommitCompletion& completion) override;
    std::error_code AddObserver(dispatch_queue_t queue,
                                const std::shared_ptr<QenSS::IObserver>& observer) override;
    std::error_code RemoveObserver(const std::shared_ptr<QenSS::IObserver>& observer) override;
    // Forwarded unchanged, without a report.
    std::error_code PerformBlock(const QenSS::DomainBlock& block) override;
    // 100 with outDomain holding a share of the wrapped domain; 500 (outDomain untouched) when none.
    std::error_code getDomain(std::shared_ptr<QenSS::QSSDomain>& outDomain) override;

    // Typed access for bool (no Set), uint64_t, std::string and std::shared_ptr to QenSS::IValue,
    // IUUID, IArray and IHash. Get reports codes other than 100 and 203; Set and SetCommit report every
    // code other than 100. outValue is whatever the shared-settings library left in it.
    template <typename T> std::error_code Get(const char* key, T& outValue) const {
        const std::error_code code = _domain->Get(key, outValue);
        if (code != QenSS::ErrorCode::kNoValue && code != QenSS::ErrorCode::kSuccess)
            ReportFailure("Get", "failed", code);
        return code;
    }
    template <typename T> std::error_code Set(const char* key, const T& value) {
        static_assert(!std::is_same<T, bool>::value, "a bool is stored with SetCommit");
        const std::error_code code = _domain->Set(key, value);
        if (code != QenSS::ErrorCode::kSuccess) ReportFailure("Set", "failed", code);
        return code;
    }
    template <typename T> std::error_code SetCommit(const char* key, const T& value) {
        const std::error_code code = _domain->SetCommit(key, value);
        if (code != QenSS::ErrorCode::kSuccess) ReportFailure("SetCommit", "failed", code);
        return code;
    }

    // The machine GUID: the stored one, or, on first use, one made from the endpoint ID
    // (UnsecuredTelemetryInfo) and stored. Looking again and storing happen in one transaction, so
    // processes asking at the same time all get the GUID that is stored. An endpoint ID that is not
    // UUID text gives QenSS::ErrorCode::kInvalidArgument.
    std::error_code GetMachineGUID(std::shared_ptr<QenSS::IUUID>& outGUID);
    // Stores the switch; switching off also empties the saved submissions.
    std::error_code SetSubmissionsEnabled(bool enabled);
    // The number of submissions recorded for the control ID in its current counting window (a window
    // holds starts less than 25 hours away from now); 0 when none.
    std::error_code GetCountForControlIDSinceToday(const CFStringRef& inControlID, uint32_t& outCount);
    // Records one submission for the control ID, in one transaction of the domain, so that concurrent
    // submitters (threads or processes) lose no count. Inside the caller's transaction it nests: a
    // failure undoes only its own writes.
    std::error_code DidSubmitControlID(const CFStringRef& inControlID);
    // Records inTimes submissions for the control ID at once, counted as inTimes calls of
    // DidSubmitControlID would count them, in one transaction of the domain (0: nothing).
    std::error_code DidSubmitControlIDTimes(const CFStringRef& inControlID, uint32_t inTimes);

private:
    // The report of one failure: name, plain message and code value (component 'DADO', severity 1).
    static void ReportFailure(const char* name, const char* message, const std::error_code& code);

    std::shared_ptr<QenSS::QSSDomain> _domain;
};

} // namespace QenSubSDK
