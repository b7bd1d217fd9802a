// The operating system's name, version and build, for the platform facts and the statistics ping.
// Internal to the kinds component.
//
// copySystemVersion reads the system version property list (KindPaths::systemVersionFile). When that
// file cannot be opened (a Linux machine), it takes the values from the os-release file (OSRelease.h):
// "ProductName" from NAME ("Linux" when absent, as os-release defines), "ProductVersion" from
// VERSION_ID, "ProductBuildVersion" from BUILD_ID or else VERSION_CODENAME; absent fields give absent
// keys. A property list that cannot be parsed, or whose top level is no dictionary, is reported
// ('DIS ', severity 0, "CFPropertyListCreateFromStream failed") and gives NULL, as does a machine
// with neither file.
// Ownership: create rule. Threads: any. Errors: QenException::LogicError("inTypeRef") when a URL or
// stream cannot be made; otherwise NULL.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK::SystemVersion {

extern const CFStringRef kProductNameKey;         // "ProductName"
extern const CFStringRef kProductVersionKey;      // "ProductVersion"
extern const CFStringRef kProductBuildVersionKey; // "ProductBuildVersion"

CFDictionaryRef copySystemVersion();

} // namespace QenSubSDK::SystemVersion
