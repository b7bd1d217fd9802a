// See DataStoreReport.h.
#include "state/DataStoreReport.h"

#include <QenBase/QenErrReporting.h>
#include <os/log.h>

namespace QenSubSDK {
namespace {

constexpr UInt32 kComponentCode = 0x4441444F; // 'DADO'
const CFStringRef kQenSubmissionErrorDomain = CFSTR("QenSubmissionErrorDomain");

QenErrReportRef beginWithMessage(const char* name, const char* message) {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(1, kComponentCode, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "%s", message);
    QenErrReportingAddStringFailure(report, name, kQenSubmissionErrorDomain, message);
    return report;
}

} // namespace

void reportDataStoreFailure(const char* name, const char* message, const std::error_code& code) {
    QenErrReportRef report = beginWithMessage(name, message);
    os_log_fault(OS_LOG_DEFAULT, "%s failed (%d)", name, static_cast<int32_t>(code.value()));
    QenErrReportingAddIntFailure(report, name, kQenSubmissionErrorDomain, code.value());
    QenErrReportingEndFailureReport(report);
}

void reportDataStoreMessage(const char* name, const char* message) {
    QenErrReportingEndFailureReport(beginWithMessage(name, message));
}

} // namespace QenSubSDK
