// The built-in folders below the current root (QenBaseSetPathRoot); internal to the base library.
#pragma once

#include <string>

namespace QenBasePaths {

std::string registryFolder();
std::string siloFolder();

} // namespace QenBasePaths
