// Platform facts from the data store: the machine GUID and the enterprise identifier (plain and
// hashed), each computed once per process.
#include <QenSubmission/DIS.h>

#include "kinds/dis/PlatformReports.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/HTTP.h>

#include <QenBase/ZCFObject.h>
#include <dispatch/dispatch.h>

#include <memory>
#include <string>

namespace QenSubSDK::DIS {
namespace {

CFStringRef gPlatformGUID = nullptr;
CFStringRef gEnterpriseID = nullptr;
CFStringRef gPlatformEnterpriseID = nullptr;

bool openDomain(std::shared_ptr<DataStoreDomain>& domain) {
    const std::error_code code = DataStoreDomain::Create(domain, false);
    if (code == QenSS::ErrorCode::kSuccess) return true;
    PlatformReports::reportDataStore("DataStoreDomain::Create", "Failed to create DataStore domain", code);
    return false;
}

void computeGUID(void*) {
    std::shared_ptr<DataStoreDomain> domain;
    if (!openDomain(domain)) return;
    std::shared_ptr<QenSS::IUUID> guid;
    std::error_code code = domain->GetMachineGUID(guid);
    if (code != QenSS::ErrorCode::kSuccess) {
        PlatformReports::reportDataStore("DataStoreDomain::Get", "Failed to getMachineGUID", code);
        return;
    }
    std::string text;
    code = guid->ToString(text);
    if (code != QenSS::ErrorCode::kSuccess) {
        PlatformReports::reportDataStore("ToString", "Failed to get ToString on machineGUID", code);
        return;
    }
    gPlatformGUID = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("{%s}"), text.c_str());
}

void computeEnterpriseID(void*) {
    std::shared_ptr<DataStoreDomain> domain;
    if (!openDomain(domain)) return;
    std::string text;
    const std::error_code code = domain->Get(kEnterpriseIDkey, text);
    if (code == QenSS::ErrorCode::kSuccess) {
        gEnterpriseID = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("{%s}"), text.c_str());
    } else if (code != QenSS::ErrorCode::kNoValue) {
        PlatformReports::reportDataStore("DataStoreDomain::Get", "Failed to get kEnterpriseIDkey", code);
    }
}

void computePlatformEnterpriseID(void*) {
    CFStringRef enterpriseID = Base::getEnterpriseID();
    if (enterpriseID == nullptr) return;
    ZCFObject<CFDataRef> bytes(
        CFStringCreateExternalRepresentation(kCFAllocatorDefault, enterpriseID, kCFStringEncodingUTF8, 0));
    if (bytes) gPlatformEnterpriseID = HTTP::copyMD5HexStringForData(bytes);
}

} // namespace

CFStringRef Base::getPlatformGUID() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, computeGUID);
    return gPlatformGUID != nullptr ? gPlatformGUID : CFSTR("{0000-0000-0000-0000}");
}

CFStringRef Base::getEnterpriseID() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, computeEnterpriseID);
    return gEnterpriseID;
}

CFStringRef Base::getPlatformEnterpriseId() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, computePlatformEnterpriseID);
    return gPlatformEnterpriseID;
}

} // namespace QenSubSDK::DIS
