// sysctlbyname for the processor facts the SDK reads ("hw.cpufamily", "machdep.cpu.stepping",
// "machdep.cpu.brand_string"), answered from /proc/cpuinfo.
//
// Returns 0 on success, else -1 with errno set: ENOENT for a name without an answer here or on this
// machine, ENOMEM when *oldlenp is shorter than the value, EPERM when a new value is given, EINVAL for
// a NULL name or length. With a NULL oldp, *oldlenp receives the value's length (a text's NUL
// included). Threads: any; each call reads the file afresh. Errors: errno, never an exception.
#pragma once

#include <stddef.h>

#define SYSCTL_EXPORT extern "C" __attribute__((visibility("default")))

SYSCTL_EXPORT int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
