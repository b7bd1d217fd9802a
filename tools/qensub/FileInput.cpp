// Whole-file input and output of the command.
#include "FileInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qensub {

ZCFObject<CFDataRef> readInput(const std::string& path, std::string& error) {
    const bool standardInput = path.empty() || path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = standardInput ? "standard input" : path;
    if (fd < 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return ZCFObject<CFDataRef>();
    }
    std::vector<UInt8> bytes;
    UInt8 block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + name + ": " + std::strerror(errno);
            bytes.clear();
            break;
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxInputBytes) {
            error = name + " is larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB";
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    if (!standardInput) close(fd);
    if (!error.empty()) return ZCFObject<CFDataRef>();
    return ZCFObject<CFDataRef>(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
}

bool writeOutput(const std::string& path, CFDataRef data, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    std::size_t left = static_cast<std::size_t>(CFDataGetLength(data));
    while (left > 0) {
        const ssize_t put = write(fd, bytes, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
    if (close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

ZCFObject<CFDictionaryRef> parseSerializedSubmission(CFDataRef data, std::string& error) {
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    const bool shaped = list && CFGetTypeID(list) == CFDictionaryGetTypeID() &&
                        CFDictionaryContainsKey(static_cast<CFDictionaryRef>(list.get()), CFSTR("Binding"));
    if (!shaped) {
        error = "not a serialized submission";
        return ZCFObject<CFDictionaryRef>();
    }
    CFRetain(list.get());
    return ZCFObject<CFDictionaryRef>(static_cast<CFDictionaryRef>(list.get()));
}

} // namespace qensub
