#include "BoundedFile.h"

#include <QenBase/ZStFileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QenBaseFiles {
namespace {

bool refuse(int error) {
    errno = error;
    return false;
}

} // namespace

bool readFile(const std::string& path, size_t maxBytes, Trust trust, std::string& out) {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (trust == Trust::Trusted) flags |= O_NOFOLLOW;
    ZStFileDescriptor fd(open(path.c_str(), flags));
    if (fd.Get() < 0) return false;
    struct stat info;
    if (fstat(fd.Get(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return refuse(EINVAL);
    if (trust == Trust::Trusted &&
        ((info.st_uid != 0 && info.st_uid != geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return refuse(EPERM);
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) return refuse(EFBIG);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(fd.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        // The file may grow after fstat; the bound holds for what is read.
        if (bytes.size() + static_cast<size_t>(count) > maxBytes) return refuse(EFBIG);
        bytes.append(buffer, static_cast<size_t>(count));
    }
    out.swap(bytes);
    return true;
}

} // namespace QenBaseFiles
