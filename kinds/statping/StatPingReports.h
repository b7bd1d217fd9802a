// The failure reports of statistics pings. Internal to the kinds component.
#pragma once

#include <system_error>

namespace QenSubSDK::StatPingReports {

// 'SPDS', severity 1: the traced message, a string failure under function in
// "StatPingDataStoreDomainError", the trace "<function> failed (%d)" with the code's value and an
// integer failure.
void reportDataStore(const char* message, const char* function, const std::error_code& code);

// 'Stat', severity 0: the exception being handled (call from inside a catch block).
void reportCurrentException();

} // namespace QenSubSDK::StatPingReports
