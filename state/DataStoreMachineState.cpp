// DataStoreDomain: the machine GUID and the submissions switch.
#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/UnsecuredTelemetryInfo.h>

#include "state/DataStoreReport.h"

#include <QenBase/ZCFObject.h>

namespace QenSubSDK {

namespace {

const std::error_code kSuccess = QenSS::make_error_code(QenSS::ErrorCode::kSuccess);

// Makes the machine GUID from the endpoint ID of this moment and stores it. Text that is no UUID gives
// no CF UUID, which the factory refuses (kInvalidArgument).
std::error_code storeNewMachineGUID(DataStoreDomain& domain, std::shared_ptr<QenSS::IUUID>& outGUID) {
    ZCFObject<CFStringRef> endpointText(CFStringCreateWithCString(
        kCFAllocatorDefault, UnsecuredTelemetryInfo::GetUnsecuredEndpointID(NULL), kCFStringEncodingUTF8));
    ZCFObject<CFUUIDRef> endpointUUID(endpointText ? CFUUIDCreateFromString(kCFAllocatorDefault, endpointText)
                                                   : NULL);
    std::error_code code = QenSS::UUIDFactory::Create(outGUID, endpointUUID.get());
    if (code != kSuccess) {
        reportDataStoreFailure("UUIDFactory::Create", "Failed to create a UUID object", code);
        return code;
    }
    code = domain.SetCommit(kMachineGUIDKey, outGUID);
    if (code != kSuccess) reportDataStoreFailure("SetCommit", "Failed to save a UUID object", code);
    return code;
}

} // namespace

std::error_code DataStoreDomain::GetMachineGUID(std::shared_ptr<QenSS::IUUID>& outGUID) {
    std::shared_ptr<QenSS::IUUID> stored;
    std::error_code code = Get(kMachineGUIDKey, stored);
    if (code == QenSS::ErrorCode::kNoValue) {
        // No GUID yet, or another process is storing one: look again and store a new one only when
        // there is still none, all in one transaction, which no other writer can enter.
        code = CreateTransaction();
        if (code != kSuccess) return code;
        code = Get(kMachineGUIDKey, stored);
        if (code == QenSS::ErrorCode::kNoValue) {
            code = storeNewMachineGUID(*this, outGUID);
            if (code != kSuccess) {
                _domain->AbortTransaction();
                return code;
            }
            code = CommitTransaction();
            if (code != kSuccess) reportDataStoreFailure("SetCommit", "Failed to save a UUID object", code);
            return code;
        }
        _domain->AbortTransaction(); // nothing was written
    }
    if (code == kSuccess) {
        outGUID = stored;
        return code;
    }
    reportDataStoreFailure("DataStoreDomain::getMachineGUID", "Failed to get Value of kMachineGUIDKey", code);
    return code;
}

std::error_code DataStoreDomain::SetSubmissionsEnabled(bool enabled) {
    std::error_code code = SetCommit(kEnabledKey, enabled);
    if (code != QenSS::ErrorCode::kSuccess)
        reportDataStoreFailure("SetSubmissionsEnabled", "failed to set enabled", code);
    if (enabled) return code;

    std::shared_ptr<QenSS::IArray> emptyList;
    code = QenSS::ArrayFactory::Create(emptyList);
    if (code != QenSS::ErrorCode::kSuccess) {
        reportDataStoreFailure("SetSubmissionsEnabled", "failed to create array", code);
        return code;
    }
    code = SetCommit(kSavedSubmissionsKey, emptyList);
    if (code != QenSS::ErrorCode::kSuccess)
        reportDataStoreFailure("SetSubmissionsEnabled", "failed to set empty list", code);
    return code;
}

} // namespace QenSubSDK
