// See RegularFile.h.
#include "state/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QenSubSDK {

int openRegularFile(const char* path, int flags, mode_t mode) {
    const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat info;
    int failure = 0;
    if (fstat(fd, &info) != 0)
        failure = errno;
    else if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
        failure = EINVAL;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        failure = errno;
    if (failure != 0) {
        close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

} // namespace QenSubSDK
