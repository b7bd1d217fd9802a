// Reading a whole small file safely; internal to the base library.
#pragma once

#include <cstddef>
#include <string>

namespace QenBaseFiles {

enum class Trust {
    Any,     // any regular file (symbolic links followed)
    Trusted, // a regular file reached without following a final symbolic link, owned by root or by the
             // process's effective user, and writable by neither group nor others
};

// The file's bytes into out; false (errno set: ENOENT, ELOOP, EFBIG, EPERM, ...) when it cannot be
// opened, is no regular file, is larger than maxBytes or fails the trust rule.
bool readFile(const std::string& path, size_t maxBytes, Trust trust, std::string& out);

} // namespace QenBaseFiles
