#include "EngineReach.h"

#include "EnginePaths.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace qensub {
namespace {

constexpr char kPortName[] = "com.qenvale.subsdk.messageport";

std::string userName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : "#" + std::to_string(uid);
}

bool isEngineUser(uid_t uid) {
    const passwd* engine = getpwnam(QENSUB_ENGINE_USER);
    return engine != nullptr && engine->pw_uid == uid;
}

bool inGroup(const char* name) {
    const group* entry = getgrnam(name);
    if (entry == nullptr) return false;
    if (getegid() == entry->gr_gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == entry->gr_gid) return true;
    return false;
}

} // namespace

std::string unreachableEngineCause() {
    const std::string folder = qensub_engine::messagePortFolder();
    const std::string socketPath = folder + "/" + kPortName;
    if (access(folder.c_str(), X_OK) != 0) {
        if (errno == ENOENT)
            return "no engine serves " + folder + " (it does not exist; is qensub-engine running?)";
        return "the permissions of " + folder + " keep this user out (" + std::strerror(errno) +
               "); products that are not root run as members of the group " + QENSUB_ENGINE_ALLOWED_GROUP;
    }
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) return "the socket path " + socketPath + " is too long";
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket can be made: ") + std::strerror(errno);
    std::string cause;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            cause = "no engine serves " + socketPath + " (is qensub-engine running?)";
        else if (error == EACCES || error == EPERM)
            cause = "the permissions of " + socketPath + " keep this user out (" + std::strerror(error) +
                    "); products that are not root run as members of the group " +
                    QENSUB_ENGINE_ALLOWED_GROUP;
        else
            cause = "the engine at " + socketPath + " cannot be reached: " + std::strerror(error);
    } else {
        ucred server{};
        socklen_t size = sizeof server;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &size) == 0 && server.uid != 0 &&
            server.uid != geteuid() && !isEngineUser(server.uid))
            cause = "the engine at " + socketPath + " runs as the user " + userName(server.uid) +
                    ", which is not trusted (only root, " QENSUB_ENGINE_USER " and this user are)";
    }
    close(fd);
    return cause;
}

std::string unconfirmedCause() {
    const uid_t uid = geteuid();
    if (uid != 0 && !isEngineUser(uid) && !inGroup(QENSUB_ENGINE_ALLOWED_GROUP))
        return "the engine refused this sender: it accepts root, " QENSUB_ENGINE_USER
               " and members of the group " QENSUB_ENGINE_ALLOWED_GROUP ", and " +
               userName(uid) + " is none of them";
    return "the engine declined it: it could not store it (is the disk of its queue full? its log says why)";
}

} // namespace qensub
