// The engine's failure reports.
#include "engine/EngineReports.h"

#include "submission/ExceptionReport.h"

#include <QenSubmission/Engine.h>

#include <QenBase/QenErrReporting.h>
#include <os/log.h>

namespace QenSubSDK {

const CFStringRef QenSubSDKEngineErrorDomain = CFSTR("QenSubSDKEngineErrorDomain");

namespace EngineReports {
namespace {

constexpr UInt32 kCallerComponent = kEngineCallerReportCode;
constexpr UInt32 kExceptionComponent = 'SEng';
constexpr UInt32 kRemoteComponent = kEngineRemoteReportCode;

} // namespace

void reportEngineFailure(const char* where, const char* message) noexcept {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(2, kCallerComponent, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "%s", message);
    QenErrReportingAddStringFailure(report, where, QenSubSDKEngineErrorDomain, message);
    QenErrReportingEndFailureReport(report);
}

void reportCurrentException() noexcept {
    QenSubSDK::reportCurrentException(2, kExceptionComponent);
}

void reportSendFailure(int result) noexcept {
    QenErrReportRef report =
        QenErrReportingBeginFailureReport(1, kRemoteComponent, "", "Framework", kQenErrLocationCaller);
    os_log_fault(OS_LOG_DEFAULT, "CFMessagePortSendRequest failed (%d)", result);
    QenErrReportingAddIntFailure(report, "CFMessagePortSendRequest", CFSTR("CFMessagePort"), result);
    QenErrReportingEndFailureReport(report);
}

} // namespace EngineReports
} // namespace QenSubSDK
