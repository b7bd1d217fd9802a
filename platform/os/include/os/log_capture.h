// A seam through which tests observe the trace log.
//
// While a capture function is installed it receives every message after formatting (annotations
// stripped), with the level and the handle's subsystem and category; the messages still go to syslog.
// Threads: calls are serialized; once _os_log_set_capture returns, the previous function is not running
// and will not be called again. A message logged from inside the capture function is not captured.
#pragma once

#include <os/log.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*os_log_capture_function_t)(os_log_type_t type, const char* subsystem, const char* category,
                                          const char* message, void* context);

// Installs `function` (NULL removes the capture) with its context.
OS_LOG_EXPORT void _os_log_set_capture(os_log_capture_function_t function, void* context);

#ifdef __cplusplus
}
#endif
