#include "kinds/SystemVersion.h"

#include "kinds/KindPaths.h"

#include <QenBase/QenErrReporting.h>
#include <QenBase/ZCFObject.h>
#include <os/log.h>

#include <cstdio>
#include <map>
#include <string>

namespace QenSubSDK::SystemVersion {

const CFStringRef kProductNameKey = CFSTR("ProductName");
const CFStringRef kProductVersionKey = CFSTR("ProductVersion");
const CFStringRef kProductBuildVersionKey = CFSTR("ProductBuildVersion");

namespace {

constexpr UInt32 kComponentCode = 0x44495320; // 'DIS '
constexpr size_t kMaxOSReleaseBytes = 64 * 1024;
constexpr CFIndex kCocoaPropertyListReadCorruptError = 3840;

void reportUnreadable(CFErrorRef error) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, kComponentCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "CFPropertyListCreateFromStream failed");
    QenErrReportingAddCFErrorFailure(report, "CFPropertyListCreateFromStream", error);
    QenErrReportingEndFailureReport(report);
}

// One os-release value: unquoted, or in single or double quotes (with \ escapes in double quotes).
std::string unquoted(const std::string& raw) {
    if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front())
        return raw;
    const std::string inner = raw.substr(1, raw.size() - 2);
    if (raw.front() == '\'') return inner;
    std::string value;
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        value += inner[i];
    }
    return value;
}

// The assignments of an os-release file; false when it cannot be read.
bool readOSRelease(std::map<std::string, std::string>& fields) {
    FILE* file = std::fopen(KindPaths::osReleaseFile().c_str(), "re");
    if (file == nullptr) return false;
    std::string text(kMaxOSReleaseBytes, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) continue;
        fields[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
    }
    return true;
}

void setText(CFMutableDictionaryRef values, CFStringRef key, const std::string& text) {
    ZCFObject<CFStringRef> string(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
    if (string) CFDictionarySetValue(values, key, string);
}

CFDictionaryRef copyOSReleaseVersion() {
    std::map<std::string, std::string> fields;
    if (!readOSRelease(fields)) return nullptr;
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
