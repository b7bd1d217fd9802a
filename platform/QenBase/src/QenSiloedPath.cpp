/*
 * Joins a relative path to the silo folder after checking it component by component as text; the
 * file system is not consulted. A refused path or a failed allocation gives null.
 */
#include <QenBase/QenSiloedPath.h>

#include "QenBasePaths.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Relative, without empty, "." or ".." components.
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // The <= lets a trailing slash yield one last empty component, so "a/" is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

} // namespace

char* QenCreateSiloedPath(CFAllocatorRef, const char* relativePath, void*) {
    if (relativePath == nullptr || !staysInside(relativePath)) return nullptr;
    const std::string path = QenBasePaths::siloFolder() + "/" + relativePath;
    // Allocated with malloc, so the caller must release it with free.
    char* result = static_cast<char*>(std::malloc(path.size() + 1));
    if (result != nullptr) std::memcpy(result, path.c_str(), path.size() + 1);
    return result;
}
