// A seam through which tests give sysctlbyname another processor description.
//
// path: a file in the format of /proc/cpuinfo read instead of it; NULL restores /proc/cpuinfo. Call
// it while no other thread calls sysctlbyname.
#pragma once

#include <sysctl/sysctl.h>

SYSCTL_EXPORT void _sysctl_set_cpuinfo_path(const char* path);
