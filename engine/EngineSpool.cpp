// Writing a submission into the engine's spool.
#include "engine/EngineSpool.h"

#include "state/StatePaths.h"

#include <QenBase/ZStFileDescriptor.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace QenSubSDK {
namespace EngineSpool {
namespace {

// The canonical UUID text of the value, or empty.
std::string canonicalUUID(const void* value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    char text[64];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingASCII))
        return std::string();
    const std::string uuid = text;
    if (uuid.size() != 36) return std::string();
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return std::string();
    }
    return uuid;
}

// Whether one more file of size bytes stays within the bounds.
bool hasRoom(int folderFD, const std::string& path, std::uint64_t size) {
    struct statvfs space {};
    if (fstatvfs(folderFD, &space) != 0 ||
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < size + kFreeReserve)
        return false;
    DIR* listing = opendir(path.c_str());
    if (listing == nullptr) return errno == EACCES; // a product of the group may write, not list
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || std::string(entry->d_name) == ".."))
            continue;
        struct stat file {};
        if (fstatat(dirfd(listing), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++files;
        bytes += static_cast<std::uint64_t>(file.st_size);
    }
    closedir(listing);
    return files < kMaxFiles && bytes + size <= kMaxBytes;
}

bool writeAll(int fd, const UInt8* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

std::string folder() {
    return StatePaths::pathUnderRoot(QENSUB_ENGINE_SPOOL_FOLDER);
}

bool write(const void* uuidValue, CFDataRef message) {
    const std::string uuid = canonicalUUID(uuidValue);
    if (uuid.empty() || message == nullptr) return false;
    const std::string path = folder();
    // O_PATH: a product may write into the folder without being allowed to read it.
    ZStFileDescriptor folderFD(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderFD.Get() < 0) return false;
    const std::size_t size = static_cast<std::size_t>(CFDataGetLength(message));
    if (!hasRoom(folderFD.Get(), path, size)) return false;

    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return false;
    char temporary[80];
    std::snprintf(temporary, sizeof temporary, ".%s.%016llx", uuid.c_str(),
                  static_cast<unsigned long long>(random));
    // Readable by the folder's group, whose only other members cannot list the folder to find it.
    ZStFileDescriptor file(
        openat(folderFD.Get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (file.Get() < 0) return false;
    struct stat spool {
    }, made{};
    bool written =
        fstat(folderFD.Get(), &spool) == 0 && fstat(file.Get(), &made) == 0 &&
        (made.st_gid == spool.st_gid || fchown(file.Get(), static_cast<uid_t>(-1), spool.st_gid) == 0) &&
        writeAll(file.Get(), CFDataGetBytePtr(message), size) && fsync(file.Get()) == 0;
    written = close(file.Release()) == 0 && written;
    if (!written || renameat(folderFD.Get(), temporary, folderFD.Get(), uuid.c_str()) != 0) {
        unlinkat(folderFD.Get(), temporary, 0);
        return false;
    }
    return true;
}

} // namespace EngineSpool
} // namespace QenSubSDK
