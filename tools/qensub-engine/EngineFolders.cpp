// Making the engine's folders and its queue file.
#include "EngineFolders.h"

#include "EnginePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qensub_engine {
namespace {

// Makes the folder (and missing parents, 0755) and gives a folder made here its mode.
bool makeFolder(const std::string& folder, mode_t mode, std::string& error) {
    const std::string::size_type slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash), 0755)) {
        error = "cannot make " + folder.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST) return true;
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool given = fd >= 0 && fchmod(fd, mode) == 0;
    if (fd >= 0) close(fd);
    if (!given) error = "cannot set the mode of " + folder + ": " + std::strerror(errno);
    return given;
}

} // namespace

bool makeEngineFolders(std::string& error) {
    if (!makeFolder(messagePortFolder(), 0750, error) || !makeFolder(stateFolder(), 0700, error) ||
        !makeFolder(spoolFolder(), 01730, error))
        return false;
    const int queue = open(queuePath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (queue >= 0) {
        close(queue);
    } else if (errno != EEXIST) {
        error = "cannot make " + queuePath() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace qensub_engine
