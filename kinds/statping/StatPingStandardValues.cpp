// The standard values of statistics pings: machine identifier, operating system version, the product
// registry's values, the error number and the start-ping flag.
#include <QenSubmission/StatPing.h>

#include "kinds/SystemVersion.h"
#include "kinds/statping/StatPingMachineID.h"
#include "kinds/statping/StatPingRegistryReading.h"
#include "kinds/statping/StatPingReports.h"

#include <QenBase/QenCFUtilities.h>
#include <QenBase/QenRegistry.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <dispatch/dispatch.h>

namespace QenSubSDK::StatPing {
namespace {

CFStringRef retained(CFStringRef string) {
    return static_cast<CFStringRef>(CFRetain(string));
}

// The "ProductVersion" of the system, filled once per process; "unknown" when it cannot be read.
CFStringRef gOSVersion = nullptr;

void fillOSVersion(void*) {
    try {
        ZCFObject<CFDictionaryRef> version(SystemVersion::copySystemVersion());
        if (version) {
            CFTypeRef value = CFDictionaryGetValue(version, SystemVersion::kProductVersionKey);
            if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
                gOSVersion = retained(static_cast<CFStringRef>(value));
        }
    } catch (...) {
        StatPingReports::reportCurrentException();
    }
    if (gOSVersion == nullptr) gOSVersion = CFSTR("unknown");
}

CFStringRef copyOSVersion() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, fillOSVersion);
    return retained(gOSVersion);
}

CFStringRef copyOrNull(CFStringRef string) {
    return string != nullptr ? CFStringCreateCopy(kCFAllocatorDefault, string) : nullptr;
}

// The version with its first "f", "F", "d" or "D" replaced by ".".
CFStringRef copyDottedVersion(CFStringRef version) {
    ZCFObject<CFCharacterSetRef> letters(
        CFCharacterSetCreateWithCharactersInString(kCFAllocatorDefault, CFSTR("fFdD")));
    CFRange found;
    if (!letters || !CFStringFindCharacterFromSet(version, letters,
                                                  CFRangeMake(0, CFStringGetLength(version)), 0, &found))
        return retained(version);
    ZCFObject<CFMutableStringRef> dotted(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, version));
    if (!dotted) return retained(version);
    CFStringReplace(dotted, found, CFSTR("."));
    return dotted.release();
}

CFStringRef copyRegistryValue(CFStringRef key, CFTypeRef identifierProperty) {
    CFStringRef identifier = kQenRegistryOrvikInternetSecurityProductID;
    if (identifierProperty != nullptr) {
        if (CFGetTypeID(identifierProperty) != CFStringGetTypeID()) return retained(CFSTR("unknown"));
        identifier = static_cast<CFStringRef>(identifierProperty);
    }
    ZStSharedObject<QenRegistry::Module> module(RegistryReading::copyModule(identifier), false);
    auto* product = dynamic_cast<QenRegistry::Product*>(module.Get());
    if (product == nullptr) return retained(CFSTR("unknown"));
    if (CFEqual(key, kProductBuildSubmissionValueKey)) {
        ZStSharedObject<QenRegistry::Layout> layout(RegistryReading::copyLayout(*product), false);
        CFStringRef channel = layout.Get() != nullptr ? layout->getChannel() : nullptr;
        return channel != nullptr ? CFStringCreateCopy(kCFAllocatorDefault, channel)
                                  : retained(CFSTR("retail"));
    }
    if (CFEqual(key, kProductVersionSubmissionValueKey)) {
        CFStringRef version = product->getVersion();
        return version != nullptr ? copyDottedVersion(version) : retained(CFSTR("unknown"));
    }
    ZStSharedObject<QenRegistry::Layout> layout(RegistryReading::copyLayout(*product), false);
    if (CFEqual(key, kProductNameSubmissionValueKey))
        return layout.Get() != nullptr ? layout->copyName() : product->copyName();
    CFStringRef language = layout.Get() != nullptr ? copyOrNull(layout->getLanguage()) : nullptr;
    if (language == nullptr) language = copyOrNull(product->getLanguage());
    return language != nullptr ? language : retained(CFSTR("unknown"));
}

} // namespace

CFStringRef Submission::copyValueForStandardKey(CFStringRef key) {
    if (key == nullptr) return nullptr;
    if (CFEqual(key, kMachineIDSubmissionValueKey)) return copyMachineID();
    if (CFEqual(key, kOSVersionSubmissionValueKey)) return copyOSVersion();
    if (CFEqual(key, kProductBuildSubmissionValueKey) || CFEqual(key, kProductNameSubmissionValueKey) ||
        CFEqual(key, kProductVersionSubmissionValueKey) || CFEqual(key, kProductLanguageSubmissionValueKey)) {
        try {
            return copyRegistryValue(key, getProperty(kQenSubmissionProductRegistryIdentifierPropertyKey));
        } catch (...) {
            StatPingReports::reportCurrentException();
            return nullptr;
        }
    }
    if (CFEqual(key, kErrorIDSubmissionValueKey)) return QenCFStringCreateWithInt(kCFAllocatorDefault, 0);
    if (CFEqual(key, kIsStartPingSubmissionValueKey)) return retained(CFSTR("0"));
    return nullptr;
}

} // namespace QenSubSDK::StatPing
