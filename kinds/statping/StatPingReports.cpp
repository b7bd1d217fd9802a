#include "kinds/statping/StatPingReports.h"

#include "submission/ExceptionReport.h"

#include <QenBase/QenErrReporting.h>
#include <os/log.h>

namespace QenSubSDK::StatPingReports {
namespace {

constexpr UInt32 kDataStoreCode = 0x53504453; // 'SPDS'
constexpr UInt32 kStatCode = 0x53746174;      // 'Stat'
const CFStringRef kDataStoreDomain = CFSTR("StatPingDataStoreDomainError");

} // namespace

void reportDataStore(const char* message, const char* function, const std::error_code& code) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(1, kDataStoreCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "%s", message);
    QenErrReportingAddStringFailure(report, function, kDataStoreDomain, message);
    os_log_fault(OS_LOG_DEFAULT, "%s failed (%d)", function, static_cast<int>(code.value()));
    QenErrReportingAddIntFailure(report, function, kDataStoreDomain, code.value());
    QenErrReportingEndFailureReport(report);
}

void reportCurrentException() {
    QenSubSDK::reportCurrentException(0, kStatCode);
}

} // namespace QenSubSDK::StatPingReports
