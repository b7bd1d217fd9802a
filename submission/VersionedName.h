// A product or component argument split into its name and optional "[major.minor]" version.
#pragma once

#include <string>

namespace QenSubSDK {

struct VersionedName {
    std::string name;
    bool hasVersion = false;
    unsigned short major = 0xFFFF;
    unsigned short minor = 0xFFFF;

    // False for a "[" without a closing "]" after it, or a version text that is not a version.
    static bool parse(const char* text, VersionedName& out);

    // Whether a version attribute of the control file satisfies this requested version: same major,
    // and the same minor, or minor 0 in the file when no minor was asked for (0xFFFF).
    bool matches(const std::string& fileVersion) const;
};

} // namespace QenSubSDK
