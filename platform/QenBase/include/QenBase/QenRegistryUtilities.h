// Version helpers of the product registry.
#pragma once

#include <QenBase/QenBaseExport.h>

namespace QenRegistry {

class QENBASE_EXPORT Utilities {
public:
    // Parses "major[.minor[.more...]]" (decimal digits only, each part at most 65535) into the major and
    // minor numbers; a version without a minor part has minor 0. Returns false, leaving the outputs
    // unchanged, for NULL, empty or malformed text.
    static bool decomposeVersion(const char* version, unsigned short& major, unsigned short& minor);
};

} // namespace QenRegistry
