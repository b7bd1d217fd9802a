#include "kinds/statping/StatPingReports.h"

#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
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
    try {
        throw;
    } catch (const QenException::RuntimeError& error) {
        QenErrReportingReportCxxException(0, kStatCode, "", "Framework", kQenErrLocationCaller, error);
    } catch (const QenException::LogicError& error) {
        QenErrReportingReportCxxException(0, kStatCode, "", "Framework", kQenErrLocationCaller, error);
    } catch (const std::exception& error) {
        QenErrReportingReportCxxException(0, kStatCode, "", "Framework", kQenErrLocationCaller, error);
    } catch (...) {
        QenErrReportingReportCxxException(0, kStatCode, "", "Framework", kQenErrLocationCaller,
                                          std::current_exception());
    }
}

} // namespace QenSubSDK::StatPingReports
