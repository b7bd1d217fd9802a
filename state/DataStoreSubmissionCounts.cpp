// DataStoreDomain: per-control-ID submission counts and the count over all control IDs.
//
// "/SubmissionsInfo" maps each control ID's UTF-8 text to a record hash {"/FirstSubmission": start,
// "/SubmissionsCount": count}; the top-level "/FirstSubmission" and "/SubmissionsCount" count the
// submissions of control IDs that already had a record. DidSubmitControlID, and DidSubmitControlIDTimes
// (several submissions of one control ID counted as that many single ones would count them), run their
// read-modify-write in one transaction of the domain, so concurrent submitters lose no count, and a
// failure in the middle writes nothing. Inside a caller's transaction it is a nested one: a failure undoes
// only this call's writes and leaves the caller's transaction open.
#include <QenSubmission/DataStoreDomain.h>

#include "state/CountingWindow.h"
#include "state/DataStoreReport.h"

#include <vector>

namespace QenSubSDK {
namespace {

const std::error_code kSuccess = QenSS::make_error_code(QenSS::ErrorCode::kSuccess);

// The control ID's UTF-8 text; empty when it is NULL, empty or cannot be converted.
std::string controlIDText(CFStringRef controlID) {
    if (!controlID || CFGetTypeID(controlID) != CFStringGetTypeID()) return std::string();
    std::vector<char> buffer(static_cast<size_t>(CFStringGetMaximumSizeForEncoding(
                                 CFStringGetLength(controlID), kCFStringEncodingUTF8)) +
                             1);
    if (!CFStringGetCString(controlID, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return std::string();
    return std::string(buffer.data());
}

// Absence reads as 0.
std::error_code zeroWhenAbsent(const std::error_code& code) {
    return code == QenSS::ErrorCode::kNoValue ? kSuccess : code;
}

// Adds added submissions to the count over all control IDs, restarting it when its window is over.
std::error_code addToTotal(DataStoreDomain& domain, uint64_t added, const CountingWindow& window) {
    if (added == 0) return kSuccess;
    uint64_t totalStart = 0, total = 0;
    std::error_code code = zeroWhenAbsent(domain.Get(kFirstSubmissionKey, totalStart));
    if (code == kSuccess) code = zeroWhenAbsent(domain.Get(kSubmissionsCountKey, total));
    if (code != kSuccess) return code;
    if (!window.contains(totalStart)) {
        code = domain.SetCommit(kSubmissionsCountKey, added);
        if (code == kSuccess) code = domain.SetCommit(kFirstSubmissionKey, window.nowSeconds());
        return code;
    }
    return domain.SetCommit(kSubmissionsCountKey, total + added);
}

// The first of the times makes the record only; the others count in the total too.
std::error_code addFirstRecord(DataStoreDomain& domain, const std::shared_ptr<QenSS::IHash>& info,
                               const std::string& controlID, uint32_t times, const CountingWindow& window) {
    std::shared_ptr<QenSS::IHash> record;
    std::error_code code = QenSS::HashFactory::Create(record);
    if (code == kSuccess) code = QenSS::HashHelper::Set(record, kFirstSubmissionKey, window.nowSeconds());
    if (code == kSuccess) code = QenSS::HashHelper::Set(record, kSubmissionsCountKey, uint64_t{times});
    if (code == kSuccess) code = info->SetHash(controlID, record);
    if (code == kSuccess) code = domain.SetCommit(kSubmissionsInfoKey, info);
    if (code == kSuccess) code = addToTotal(domain, times - 1, window);
    return code;
}

std::error_code countInRecord(DataStoreDomain& domain, const std::shared_ptr<QenSS::IHash>& info,
                              const std::shared_ptr<QenSS::IHash>& record, uint32_t times,
                              const CountingWindow& window) {
    uint64_t start = 0, count = 0;
    std::error_code code = zeroWhenAbsent(QenSS::HashHelper::Get(record, kFirstSubmissionKey, start));
    if (code == kSuccess) code = zeroWhenAbsent(QenSS::HashHelper::Get(record, kSubmissionsCountKey, count));
    if (code != kSuccess) return code;

    if (!window.contains(start)) {
        code = QenSS::HashHelper::Set(record, kFirstSubmissionKey, window.nowSeconds());
        if (code == kSuccess) code = QenSS::HashHelper::Set(record, kSubmissionsCountKey, uint64_t{times});
    } else {
        code = QenSS::HashHelper::Set(record, kSubmissionsCountKey, count + times);
    }
    if (code == kSuccess) code = domain.SetCommit(kSubmissionsInfoKey, info);
    if (code == kSuccess) code = addToTotal(domain, times, window);
    return code;
}

// The steps of DidSubmitControlID inside its transaction: times submissions of the control ID, as
// many single ones would count them.
std::error_code recordSubmissions(DataStoreDomain& domain, CFStringRef inControlID, uint32_t times) {
    std::shared_ptr<QenSS::IHash> info;
    std::error_code code = domain.Get(kSubmissionsInfoKey, info);
    if (code == QenSS::ErrorCode::kNoValue) code = QenSS::HashFactory::Create(info);
    if (code != kSuccess) return code;

    const CountingWindow window;
    const std::string controlID = controlIDText(inControlID);
    if (controlID.empty() || times == 0) return kSuccess;

    std::shared_ptr<QenSS::IHash> record;
    code = QenSS::HashHelper::Get(info, controlID, record);
    if (code == QenSS::ErrorCode::kNoValue) return addFirstRecord(domain, info, controlID, times, window);
    if (code != kSuccess) return code;
    return countInRecord(domain, info, record, times, window);
}

} // namespace

std::error_code DataStoreDomain::GetCountForControlIDSinceToday(const CFStringRef& inControlID,
                                                                uint32_t& outCount) {
    std::shared_ptr<QenSS::IHash> info;
    std::error_code code = Get(kSubmissionsInfoKey, info);
    if (code == QenSS::ErrorCode::kNoValue) {
        outCount = 0;
        return kSuccess;
    }
    if (code == kSuccess) {
        const std::string controlID = controlIDText(inControlID);
        if (controlID.empty()) {
            reportDataStoreMessage("inControlID is null", "Null String for ControlIDStr");
            return kSuccess;
        }
        std::shared_ptr<QenSS::IHash> record;
        code = QenSS::HashHelper::Get(info, controlID, record);
        if (code == QenSS::ErrorCode::kNoValue) {
            outCount = 0;
            return kSuccess;
        }
        uint64_t start = 0;
        if (code == kSuccess) code = QenSS::HashHelper::Get(record, kFirstSubmissionKey, start);
        if (code == kSuccess) {
            if (!CountingWindow().contains(start)) {
                outCount = 0;
                return kSuccess;
            }
            uint64_t count = 0;
            code = QenSS::HashHelper::Get(record, kSubmissionsCountKey, count);
            if (code == kSuccess) {
                outCount = static_cast<uint32_t>(count);
                return kSuccess;
            }
        }
    }
    reportDataStoreFailure("DataStoreDomain", "Failed to GetCountForControlIDSinceToday", code);
    return code;
}

std::error_code DataStoreDomain::DidSubmitControlID(const CFStringRef& inControlID) {
    return DidSubmitControlIDTimes(inControlID, 1);
}

std::error_code DataStoreDomain::DidSubmitControlIDTimes(const CFStringRef& inControlID, uint32_t inTimes) {
    std::error_code code = CreateTransaction();
    if (code == kSuccess) {
        code = recordSubmissions(*this, inControlID, inTimes);
        if (code == kSuccess)
            code = CommitTransaction();
        else
            _domain->AbortTransaction();
    }
    if (code != kSuccess) reportDataStoreFailure("DataStoreDomain", "Failed to DidSubmitControlID", code);
    return code;
}

} // namespace QenSubSDK
