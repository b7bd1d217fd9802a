// MD5 hex strings of files (mapped, not read) and of data objects.
#include "MD5Digest.h"

#include <QenSubmission/HTTP.h>

#include <QenBase/QenErrReporting.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZStMappedFile.h>
#include <os/log.h>

namespace QenSubSDK {
namespace HTTP {

namespace {

constexpr UInt32 kHelpersComponent = 'SubH';

void appendHexDigest(CFMutableStringRef text, const unsigned char* bytes, size_t length) {
    unsigned char digest[CC_MD5_DIGEST_LENGTH];
    detail::digestMD5(bytes, length, digest);
    static const char kHex[] = "0123456789abcdef";
    char hex[2 * CC_MD5_DIGEST_LENGTH + 1];
    for (size_t i = 0; i < CC_MD5_DIGEST_LENGTH; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    hex[2 * CC_MD5_DIGEST_LENGTH] = '\0';
    CFStringAppendCString(text, hex, kCFStringEncodingASCII);
}

} // namespace

CFMutableStringRef copyMD5HexStringForFile(const char* path) {
    if (path == nullptr) return nullptr;
    ZStMappedFile file(path, false);
    ZCFObject<CFMutableStringRef> text(CFStringCreateMutable(kCFAllocatorDefault, 32));
    if (file.GetErrorCode() != 0) {
        QenErrReportRef report =
            QenErrReportingBeginFailureReport(0, kHelpersComponent, "", "Framework", kQenErrLocationCaller);
        os_log_fault(OS_LOG_DEFAULT, "ZStMappedFile failed (%d)", file.GetErrorCode());
        QenErrReportingAddIntFailure(report, "ZStMappedFile", kQenErrDomainPOSIX, file.GetErrorCode());
        QenErrReportingAddStringErrorData(report, "Path", path);
        QenErrReportingEndFailureReport(report);
        return text.release();
    }
    if (text) appendHexDigest(text, file.GetBytes(), file.GetLength());
    return text.release();
}

CFMutableStringRef copyMD5HexStringForData(CFDataRef data) {
    if (data == nullptr) return nullptr;
    ZCFObject<CFMutableStringRef> text(CFStringCreateMutable(kCFAllocatorDefault, 32));
    if (text) appendHexDigest(text, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
    return text.release();
}

} // namespace HTTP
} // namespace QenSubSDK
