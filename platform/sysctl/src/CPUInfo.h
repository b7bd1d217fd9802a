// The fields of the first processor block of a /proc/cpuinfo file.
#pragma once

#include <map>
#include <string>

namespace sysctl_standin {

// Field name (as written, without surrounding blanks) to value; empty when the file cannot be read.
std::map<std::string, std::string> readFirstProcessor(const std::string& path);

} // namespace sysctl_standin
