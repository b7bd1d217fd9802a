// The failure reports of the platform facts. Internal to the kinds component.
#pragma once

#include <exception>
#include <system_error>

namespace QenSubSDK::PlatformReports {

// 'DISB', severity 1: the traced message, a string failure under step in "DISBaseDataStoreDomainError",
// the trace "<step> failed (%d)" and an integer failure with the code's value.
void reportDataStore(const char* step, const char* message, const std::error_code& code);

// 'DIS ', severity 0: "sysctlbyname failed (%d)" with error, an integer failure "sysctlbyname" in the
// POSIX domain and the datum "sysctl" naming the setting.
void reportSysctl(const char* setting, int error);

// 'DIS ', severity 0: the exception being handled (call from inside a catch block).
void reportCurrentException();

} // namespace QenSubSDK::PlatformReports
