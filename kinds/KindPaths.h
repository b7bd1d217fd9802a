// The files the submission kinds read (build settings below the persistent-state root) and the
// default statistics server host. Internal to the kinds component.
#pragma once

#include <string>

namespace QenSubSDK::KindPaths {

std::string systemVersionFile();
std::string osReleaseFile();
std::string osReleaseFallbackFile();
std::string automationFolder();
const char* statPingDefaultHost();

} // namespace QenSubSDK::KindPaths
