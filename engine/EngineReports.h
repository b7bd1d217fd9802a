// The engine's failure reports, each paired with a trace-log message at fault level.
#pragma once

#include <exception>

namespace QenSubSDK {
namespace EngineReports {

// 'Qsse', severity 2: a string failure `where` in QenSubSDKEngineErrorDomain with message.
void reportEngineFailure(const char* where, const char* message) noexcept;
// 'SEng', severity 2: the exception being handled (call from a catch block only).
void reportCurrentException() noexcept;
// 'Rmot', severity 1: CFMessagePortSendRequest failed with result.
void reportSendFailure(int result) noexcept;

} // namespace EngineReports
} // namespace QenSubSDK
