// Taking the listening socket over from the service manager.
#include "SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qensub_engine {
namespace {

// Decides from the environment whether descriptors were handed to this process, then keeps the
// first that is a listening Unix socket at the wanted path and closes the rest.
constexpr int kFirstHandedOver = 3;

bool parseNumber(const char* text, long& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would look like a
    // failure. "12" is accepted; "12x" stops at the x and "-1" is negative, so both are refused.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && out >= 0;
}

// Whether fd is a listening stream socket bound to path.
bool isSocketAt(int fd, const std::string& path) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return false;
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return false;
    // Only the bytes the kernel reported count as path. With sun_path at offset 2 and a length of
    // 9, 7 bytes are looked at, and strnlen drops the terminator.
    const std::size_t pathBytes =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    return std::string(address.sun_path, strnlen(address.sun_path, pathBytes)) == path;
}

} // namespace

int takeHandedOverSocket(const std::string& path, std::string& error) {
    long pid = 0, count = 0;
    const bool forUs = parseNumber(std::getenv("LISTEN_PID"), pid) && pid == static_cast<long>(getpid()) &&
                       parseNumber(std::getenv("LISTEN_FDS"), count) && count > 0;
    // Both numbers are already parsed into pid and count, so the variables can go, even when they
    // were meant for another process.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs) return -1;
    int found = -1;
    // A count of 2 covers descriptors 3 and 4.
    for (int fd = kFirstHandedOver; fd < kFirstHandedOver + count; ++fd) {
        if (found < 0 && isSocketAt(fd, path)) {
            found = fd;
        } else {
            close(fd); // not ours to keep: nothing else here serves it
        }
    }
    if (found < 0)
        error = "none of the sockets handed over is " + path;
    else
        fcntl(found, F_SETFD, FD_CLOEXEC);
    return found;
}

} // namespace qensub_engine
