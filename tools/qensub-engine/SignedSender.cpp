// Checking a sending process's executable against the code requirement.
#include "SignedSender.h"

#include <QenBase/QenCodeRequirement.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace qensub_engine {

// Opens the process's executable, resolves its path and runs the code requirement on that path
// only if both lead to the same device and inode.
bool senderIsSigned(pid_t pid) {
    if (pid <= 0) return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char target[PATH_MAX];
    const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    // readlink writes no terminator; the byte held back from its size leaves room for one, even at
    // full length.
    if (length > 0) target[length] = '\0';
    struct stat running {
    }, named{};
    const bool same = length > 0 && fstat(fd, &running) == 0 && stat(target, &named) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    close(fd);
    return same && QenCheckCodeRequirement(target, kSecCSDoNotValidateResources | kSecCSNoNetworkAccess) ==
                       errSecSuccess;
}

} // namespace qensub_engine
