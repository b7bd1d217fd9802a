#include "submission/ExceptionReport.h"

#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>

#include <exception>

namespace QenSubSDK {

void reportCurrentException(int severity, UInt32 code) noexcept {
    try {
        throw;
    } catch (const QenException::RuntimeError& error) {
        QenErrReportingReportCxxException(severity, code, "", "Framework", kQenErrLocationCaller, error);
    } catch (const QenException::LogicError& error) {
        QenErrReportingReportCxxException(severity, code, "", "Framework", kQenErrLocationCaller, error);
    } catch (const std::exception& error) {
        QenErrReportingReportCxxException(severity, code, "", "Framework", kQenErrLocationCaller, error);
    } catch (...) {
        QenErrReportingReportCxxException(severity, code, "", "Framework", kQenErrLocationCaller,
                                          std::current_exception());
    }
}

} // namespace QenSubSDK
