// DataStoreDomain: the machine GUID and the submissions switch.
#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/UnsecuredTelemetryInfo.h>

#include "state/DataStoreReport.h"

#include <QenBase/ZCFObject.h>

namespace QenSubSDK {

std::error_code DataStoreDomain::GetMachineGUID(std::shared_ptr<QenSS::IUUID>& outGUID) {
    std::shared_ptr<QenSS::IUUID> stored;
    std::error_code code = Get(kMachineGUIDKey, stored);
    if (code == QenSS::ErrorCode::kSuccess) {
        outGUID = stored;
        return code;
    }
    if (code != QenSS::ErrorCode::kNoValue) {
        reportDataStoreFailure("DataStoreDomain::getMachineGUID", "Failed to get Value of kMachineGUIDKey",
                               code);
        return code;
    }

    // First use: the machine GUID is the endpoint ID of this moment. Text that is no UUID gives no CF
    // UUID, which the factory refuses (kInvalidArgument).
    ZCFObject<CFStringRef> endpointText(CFStringCreateWithCString(
        kCFAllocatorDefault, UnsecuredTelemetryInfo::GetUnsecuredEndpointID(NULL), kCFStringEncodingUTF8));
    ZCFObject<CFUUIDRef> endpointUUID(endpointText ? CFUUIDCreateFromString(kCFAllocatorDefault, endpointText)
                                                   : NULL);
    code = QenSS::UUIDFactory::Create(outGUID, endpointUUID.get());
    if (code != QenSS::ErrorCode::kSuccess) {
        reportDataStoreFailure("UUIDFactory::Create", "Failed to create a UUID object", code);
        return code;
    }
    code = SetCommit(kMachineGUIDKey, outGUID);
    if (code != QenSS::ErrorCode::kSuccess)
        reportDataStoreFailure("SetCommit", "Failed to save a UUID object", code);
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
