// Stream sockets at a path, for the benchmarks' plain socket loops. flags are socket(2)'s type flags
// (SOCK_CLOEXEC, SOCK_NONBLOCK); both return the descriptor, or -1.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline sockaddr_un unixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

inline int listenOnUnixSocket(const std::string& path, int flags) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    const sockaddr_un address = unixSocketAddress(path);
    if (fd >= 0 &&
        (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connectToUnixSocket(const std::string& path, int flags) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    const sockaddr_un address = unixSocketAddress(path);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
