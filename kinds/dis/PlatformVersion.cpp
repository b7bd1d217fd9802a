// Platform facts: the operating system description, read once per process.
#include <QenSubmission/DIS.h>

#include "kinds/SystemVersion.h"
#include "kinds/dis/PlatformReports.h"

#include <QenBase/ZCFObject.h>
#include <dispatch/dispatch.h>

namespace QenSubSDK::DIS {
namespace {

CFStringRef gPlatformVersion = nullptr;

void computeVersion(void*) {
    try {
        ZCFObject<CFDictionaryRef> version(SystemVersion::copySystemVersion());
        if (!version) return;
        gPlatformVersion =
            CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@ %@ %@"),
                                     CFDictionaryGetValue(version, SystemVersion::kProductNameKey),
                                     CFDictionaryGetValue(version, SystemVersion::kProductVersionKey),
                                     CFDictionaryGetValue(version, SystemVersion::kProductBuildVersionKey));
    } catch (...) {
        PlatformReports::reportCurrentException();
    }
}

} // namespace

CFStringRef Base::getPlatformVersion() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, computeVersion);
    return gPlatformVersion != nullptr ? gPlatformVersion : CFSTR("Unknown");
}

} // namespace QenSubSDK::DIS
