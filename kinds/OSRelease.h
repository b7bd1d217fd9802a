// The os-release file of a Linux machine, read as os-release(5) describes it. Internal to the kinds
// component.
//
// readOSRelease opens KindPaths::osReleaseFile(), or KindPaths::osReleaseFallbackFile() when that one
// does not exist, without blocking (a FIFO or device in its place is refused) and reads at most 64 KiB.
// Each line is NAME=VALUE with shell quoting: single quotes keep their text, double quotes and
// unquoted text take backslash escapes; a CR before the line end, blank lines, comments and white
// space after the value are passed over. A line that is no such assignment is passed over, and so is a
// value holding a control character or bytes that are not UTF-8.
// Threads: any. Errors: false when neither file can be read; never throws for the file's content.
#pragma once

#include <map>
#include <string>

namespace QenSubSDK::OSRelease {

bool readOSRelease(std::map<std::string, std::string>& fields);

} // namespace QenSubSDK::OSRelease
