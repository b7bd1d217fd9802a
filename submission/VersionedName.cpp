/*
 * Splits an argument such as "Name[3.1]" into name and version, and tests the requested version
 * against one from a control file, both version texts going through the same decomposition.
 */
#include "submission/VersionedName.h"

#include <QenBase/QenRegistryUtilities.h>

#include <cstring>

namespace QenSubSDK {

bool VersionedName::parse(const char* text, VersionedName& out) {
    const char* open = std::strchr(text, '[');
    if (open == nullptr) {
        out = VersionedName{text};
        return true;
    }
    const char* close = std::strchr(open + 1, ']');
    if (close == nullptr) return false;
    const std::string version(open + 1, close);
    // Filled as a local copy first, so that a version text that fails to decompose leaves the
    // caller's `out` as it was.
    VersionedName parsed{std::string(text, open), true};
    if (!QenRegistry::Utilities::decomposeVersion(version.c_str(), parsed.major, parsed.minor)) return false;
    out = parsed;
    return true;
}

bool VersionedName::matches(const std::string& fileVersion) const {
    unsigned short fileMajor = 0;
    unsigned short fileMinor = 0;
    if (fileVersion.empty() ||
        !QenRegistry::Utilities::decomposeVersion(fileVersion.c_str(), fileMajor, fileMinor)) {
        return false;
    }
    return fileMajor == major && (fileMinor == minor || (fileMinor == 0 && minor == 0xFFFF));
}

} // namespace QenSubSDK
