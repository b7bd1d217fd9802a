// The engine's paths and its instance lock.
#include "EnginePaths.h"

#include <QenSubmission/StatePaths.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qensub_engine {
namespace {

std::string& root() {
    static std::string value;
    return value;
}

} // namespace

void setEngineRoot(const std::string& newRoot) {
    root() = newRoot;
    while (root().size() > 1 && root().back() == '/')
        root().pop_back();
    if (root() == "/") root().clear();
    QenSubSDK::SetPersistentStateRoot(root().empty() ? nullptr : root().c_str());
    _CFMessagePortSetFolderRoot(root().empty() ? nullptr : root().c_str());
}

std::string stateFolder() {
    return root() + QENSUB_ENGINE_STATE_FOLDER;
}

std::string queuePath() {
    return stateFolder() + "/queue.sqlite";
}

std::string spoolFolder() {
    return root() + QENSUB_ENGINE_SPOOL_FOLDER;
}

std::string messagePortFolder() {
    return root() + QENSUB_MESSAGE_PORT_FOLDER;
}

bool makeFolders(const std::string& folder, unsigned mode) {
    for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

InstanceLock::~InstanceLock() {
    if (_fd >= 0) close(_fd);
}

bool InstanceLock::acquire(std::string& error) {
    const std::string folder = messagePortFolder();
    if (!makeFolders(folder, 0755) || !makeFolders(stateFolder(), 0700)) {
        error = "cannot make " + folder + " or " + stateFolder() + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = folder + "/qensub-engine.lock";
    _fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another engine serves " + folder
                                     : "cannot lock " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace qensub_engine
