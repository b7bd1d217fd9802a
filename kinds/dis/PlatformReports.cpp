#include "kinds/dis/PlatformReports.h"

#include "submission/ExceptionReport.h"

#include <QenBase/QenErrReporting.h>
#include <os/log.h>

#include <string>

namespace QenSubSDK::PlatformReports {
namespace {

constexpr UInt32 kDISCode = 0x44495320;       // 'DIS '
constexpr UInt32 kDataStoreCode = 0x44495342; // 'DISB'
const CFStringRef kDataStoreDomain = CFSTR("DISBaseDataStoreDomainError");

} // namespace

void reportDataStore(const char* step, const char* message, const std::error_code& code) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(1, kDataStoreCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "%s", message);
    QenErrReportingAddStringFailure(report, step, kDataStoreDomain, message);
    os_log_fault(OS_LOG_DEFAULT, "%s failed (%d)", step, static_cast<int>(code.value()));
    QenErrReportingAddIntFailure(report, step, kDataStoreDomain, code.value());
    QenErrReportingEndFailureReport(report);
}

void reportSysctl(const char* setting, int error) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(0, kDISCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "sysctlbyname failed (%d)", error);
    QenErrReportingAddIntFailure(report, "sysctlbyname", kQenErrDomainPOSIX, error);
    QenErrReportingAddStringErrorData(report, "sysctl", setting);
    QenErrReportingEndFailureReport(report);
}

void reportCurrentException() {
    QenSubSDK::reportCurrentException(0, kDISCode);
}

} // namespace QenSubSDK::PlatformReports
