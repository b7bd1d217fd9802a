/*
 * Builds each path anew from its build setting through StatePaths and keeps no copy here, so
 * callers ask again after the root changes; the host name is returned without the root.
 */
#include "kinds/KindPaths.h"

#include "state/StatePaths.h"

namespace QenSubSDK::KindPaths {

std::string systemVersionFile() {
    return StatePaths::pathUnderRoot(QENSUB_SYSTEM_VERSION_FILE);
}

std::string osReleaseFile() {
    return StatePaths::pathUnderRoot(QENSUB_OS_RELEASE_FILE);
}

std::string osReleaseFallbackFile() {
    return StatePaths::pathUnderRoot(QENSUB_OS_RELEASE_FALLBACK_FILE);
}

std::string automationFolder() {
    return StatePaths::pathUnderRoot(QENSUB_AUTOMATION_FOLDER);
}

const char* statPingDefaultHost() {
    return QENSUB_STATPING_DEFAULT_HOST;
}

} // namespace QenSubSDK::KindPaths
