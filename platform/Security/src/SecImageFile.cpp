// Image and signature files: resolved, opened without following a last link, checked for safe
// ownership and permissions, compared with this process's mappings, and mapped.
#include "SecImageFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr off_t kMaximumSignatureLength = 1 << 20;
constexpr char kSignatureFolder[] = "qensub-signatures";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (_fd >= 0) close(_fd);
    }
    int get() const { return _fd; }

private:
    int _fd;
};

int openNoFollow(const std::string& path) {
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Only root and this process's user may own, and nobody else may write, a file the check relies on:
// not others, and not its group unless that group is root's.
bool safelyOwned(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & S_IWOTH) == 0 &&
           ((info.st_mode & S_IWGRP) == 0 || info.st_gid == 0);
}

// The device and inode this process mapped from path, when it mapped that path (a mapping of a file
// since replaced or removed shows as "path (deleted)").
bool mappedIdentity(const std::string& path, dev_t& device, ino_t& inode) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, deviceText;
        unsigned long long inodeNumber = 0;
        if (!(fields >> range >> permissions >> offset >> deviceText >> inodeNumber)) continue;
        std::string name;
        std::getline(fields >> std::ws, name);
        if (name != path && name != path + " (deleted)") continue;
        unsigned int major = 0, minor = 0;
        if (std::sscanf(deviceText.c_str(), "%x:%x", &major, &minor) != 2) continue;
        device = makedev(major, minor);
        inode = static_cast<ino_t>(inodeNumber);
        return true;
    }
    return false;
}

OSStatus checkImage(const std::string& resolved, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return errSecCSStaticCodeNotFound;
    if (!safelyOwned(info)) return errSecCSBadResource;
    const std::string folder = resolved.substr(0, resolved.rfind('/') + 1);
    struct stat folderInfo;
    if (stat(folder.c_str(), &folderInfo) != 0 || !safelyOwned(folderInfo)) return errSecCSBadResource;
    dev_t device;
    ino_t inode;
    if (mappedIdentity(resolved, device, inode) && (device != info.st_dev || inode != info.st_ino))
        return errSecCSBadResource;
    return errSecSuccess;
}

OSStatus checkSignatureFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode) || info.st_size > kMaximumSignatureLength) return errSecCSBadObjectFormat;
    return safelyOwned(info) ? errSecSuccess : errSecCSBadResource;
}

} // namespace

namespace security {

MappedBytes::~MappedBytes() {
    if (_mapping != nullptr) munmap(_mapping, _length);
}

bool MappedBytes::map(int fd, size_t length) {
    static const unsigned char kNothing = 0;
    if (length == 0) {
        _bytes = &kNothing;
        return true;
    }
    void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return false;
    _mapping = address;
    _bytes = static_cast<const unsigned char*>(address);
    _length = length;
    return true;
}

OSStatus openSignedImage(const std::string& path, MappedBytes& image, MappedBytes& signature) {
    char resolvedPath[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), resolvedPath) == nullptr) return errSecCSStaticCodeNotFound;
    const std::string resolved(resolvedPath);

    FileDescriptor imageFile(openNoFollow(resolved));
    struct stat imageInfo;
    if (imageFile.get() < 0 || fstat(imageFile.get(), &imageInfo) != 0) return errSecCSStaticCodeNotFound;
    if (const OSStatus status = checkImage(resolved, imageInfo); status != errSecSuccess) return status;

    int signatureDescriptor = openNoFollow(resolved + ".sig");
    if (signatureDescriptor < 0 && errno == ENOENT) {
        // Libraries keep theirs in a folder of their own, since the dynamic linker's cache reads every
        // file named like a library in theirs.
        const size_t slash = resolved.rfind('/');
        const std::string folder = resolved.substr(0, slash + 1) + kSignatureFolder;
        struct stat folderInfo;
        if (stat(folder.c_str(), &folderInfo) != 0) return errSecCSUnsigned;
        if (!S_ISDIR(folderInfo.st_mode) || !safelyOwned(folderInfo)) return errSecCSBadResource;
        signatureDescriptor = openNoFollow(folder + "/" + resolved.substr(slash + 1) + ".sig");
    }
    FileDescriptor signatureFile(signatureDescriptor);
    if (signatureFile.get() < 0) return errno == ENOENT ? errSecCSUnsigned : errSecCSBadObjectFormat;
    struct stat signatureInfo;
    if (fstat(signatureFile.get(), &signatureInfo) != 0) return errSecCSBadObjectFormat;
    if (const OSStatus status = checkSignatureFile(signatureInfo); status != errSecSuccess) return status;

    if (!image.map(imageFile.get(), static_cast<size_t>(imageInfo.st_size)) ||
        !signature.map(signatureFile.get(), static_cast<size_t>(signatureInfo.st_size)))
        return errSecAllocate;
    return errSecSuccess;
}

} // namespace security
