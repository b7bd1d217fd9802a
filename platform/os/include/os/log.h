// The system trace log.
//
// Provides log handles (os_log_create, OS_LOG_DEFAULT) and the levelled logging macros os_log,
// os_log_info, os_log_debug, os_log_error and os_log_fault. Each macro takes a printf-style format;
// the privacy annotations of the original platform ("%{public}s", "%{private}d") are accepted and
// stripped before formatting. "%@" is not supported.
//
// Every message goes to syslog with the handle's subsystem (and category) as its prefix: fault level
// at LOG_CRIT, error level at LOG_ERR, default at LOG_NOTICE, info at LOG_INFO, debug at LOG_DEBUG.
// Tests can observe messages through the seam in <os/log_capture.h>.
//
// Ownership: handles live until the process ends; creating the same subsystem and category twice
// gives the same handle. Threads: every function may be called from any thread. Errors: none; a
// message that cannot be formatted is dropped.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define OS_LOG_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct os_log_s* os_log_t;

typedef uint8_t os_log_type_t;
enum {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO = 0x01,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

// The process's default handle (empty subsystem and category).
OS_LOG_EXPORT extern struct os_log_s _os_log_default;
#define OS_LOG_DEFAULT (&_os_log_default)

// The handle for a subsystem ("com.example.product") and category; NULL counts as "".
OS_LOG_EXPORT os_log_t os_log_create(const char* subsystem, const char* category);

// Always true: this log filters nothing itself (syslog's configuration decides what is kept).
OS_LOG_EXPORT bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// Formats and writes one message; the macros below are the interface. A NULL log is OS_LOG_DEFAULT.
OS_LOG_EXPORT void _os_log_write(os_log_t log, os_log_type_t type, const char* format, ...);

#ifdef __cplusplus
}
#endif

#define os_log_with_type(log, type, ...) _os_log_write((log), (type), __VA_ARGS__)
#define os_log(log, ...) _os_log_write((log), OS_LOG_TYPE_DEFAULT, __VA_ARGS__)
#define os_log_info(log, ...) _os_log_write((log), OS_LOG_TYPE_INFO, __VA_ARGS__)
#define os_log_debug(log, ...) _os_log_write((log), OS_LOG_TYPE_DEBUG, __VA_ARGS__)
#define os_log_error(log, ...) _os_log_write((log), OS_LOG_TYPE_ERROR, __VA_ARGS__)
#define os_log_fault(log, ...) _os_log_write((log), OS_LOG_TYPE_FAULT, __VA_ARGS__)
