#include "kinds/SystemVersion.h"

#include "kinds/KindPaths.h"
#include "kinds/OSRelease.h"

#include <QenBase/QenErrReporting.h>
#include <QenBase/ZCFObject.h>
#include <os/log.h>

#include <map>
#include <string>

namespace QenSubSDK::SystemVersion {

const CFStringRef kProductNameKey = CFSTR("ProductName");
const CFStringRef kProductVersionKey = CFSTR("ProductVersion");
const CFStringRef kProductBuildVersionKey = CFSTR("ProductBuildVersion");

namespace {

constexpr UInt32 kComponentCode = 0x44495320; // 'DIS '
constexpr CFIndex kCocoaPropertyListReadCorruptError = 3840;

void reportUnreadable(CFErrorRef error) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, kComponentCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "CFPropertyListCreateFromStream failed");
    QenErrReportingAddCFErrorFailure(report, "CFPropertyListCreateFromStream", error);
    QenErrReportingEndFailureReport(report);
}

void setText(CFMutableDictionaryRef values, CFStringRef key, const std::string& text) {
    ZCFObject<CFStringRef> string(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
    if (string) CFDictionarySetValue(values, key, string);
}

CFDictionaryRef copyOSReleaseVersion() {
    std::map<std::string, std::string> fields;
    if (!OSRelease::readOSRelease(fields)) return nullptr;
    ZCFObject<CFMutableDictionaryRef> values(CFDictionaryCreateMutable(kCFAllocatorDefault, 3,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
    const auto name = fields.find("NAME");
    setText(values, kProductNameKey, name != fields.end() ? name->second : "Linux");
    const auto version = fields.find("VERSION_ID");
    if (version != fields.end()) setText(values, kProductVersionKey, version->second);
    auto build = fields.find("BUILD_ID");
    if (build == fields.end()) build = fields.find("VERSION_CODENAME");
    if (build != fields.end()) setText(values, kProductBuildVersionKey, build->second);
    return values.release();
}

} // namespace

CFDictionaryRef copySystemVersion() {
    const std::string path = KindPaths::systemVersionFile();
    ZCFObject<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
                                kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.c_str()),
                                static_cast<CFIndex>(path.size()), false),
                            true);
    ZCFObject<CFReadStreamRef> stream(CFReadStreamCreateWithFile(kCFAllocatorDefault, url), true);
    if (!CFReadStreamOpen(stream)) return copyOSReleaseVersion();
    CFErrorRef rawError = nullptr;
    ZCFObject<CFPropertyListRef> list(CFPropertyListCreateWithStream(
        kCFAllocatorDefault, stream, 0, kCFPropertyListImmutable, nullptr, &rawError));
    ZCFObject<CFErrorRef> error(rawError);
    CFReadStreamClose(stream);
    if (list && CFGetTypeID(list) == CFDictionaryGetTypeID())
        return static_cast<CFDictionaryRef>(CFRetain(list.get()));
    if (!error)
        error.reset(CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainCocoa,
                                  kCocoaPropertyListReadCorruptError, nullptr));
    reportUnreadable(error);
    return nullptr;
}

} // namespace QenSubSDK::SystemVersion
