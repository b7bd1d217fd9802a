// See SharedFiles.h.
#include "SharedFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QenSS::detail {
namespace {

// Makes folders and database files that several processes may be creating at the same moment. Both
// helpers attempt the creation first and then accept "already there" as success, so losing such a
// race does no harm.
constexpr mode_t kFolderMode = 0770;
constexpr mode_t kDatabaseMode = 0660;

std::error_code makeFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), kFolderMode) == 0) return {};
    // Saved at once, because the stat below may overwrite errno.
    const int failure = errno;
    struct stat info;
    if (failure == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    // Something other than a folder holds the name, so EEXIST is turned into the more telling
    // ENOTDIR.
    return std::error_code(failure == EEXIST ? ENOTDIR : failure, std::generic_category());
}

} // namespace

std::error_code createStoreFolders(const std::string& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    // Each parent from the top down, then the folder itself.
    for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        // For "/a/b/c" this makes "/a" and "/a/b"; the search starts at 1 to skip the root slash.
        if (std::error_code code = makeFolder(folder.substr(0, slash))) return code;
    }
    return makeFolder(folder);
}

bool createDatabaseFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDatabaseMode);
    // O_EXCL makes the open fail when the name is taken, which counts as success here.
    if (fd < 0) return errno == EEXIST;
    const bool madeShared = fchmod(fd, kDatabaseMode) == 0; // the umask may have taken bits away
    close(fd);
    return madeShared;
}

} // namespace QenSS::detail
