// QenCFDictionaryWriteToURL: an XML property list written to a temporary file beside the target,
// given its mode and renamed over the target.
#include <QenBase/QenCFDictionaryWriteToURL.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class CFHold {
public:
    explicit CFHold(CFTypeRef object) : _object(object) {}
    ~CFHold() {
        if (_object != nullptr) CFRelease(_object);
    }
    CFHold(const CFHold&) = delete;
    CFHold& operator=(const CFHold&) = delete;

private:
    CFTypeRef _object;
};

bool writeAll(int fd, const UInt8* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool QenCFDictionaryWriteToURL(CFAllocatorRef allocator, CFDictionaryRef dictionary, CFURLRef url,
                               mode_t mode) {
    if (dictionary == nullptr || url == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID())
        return false;
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return false;
    CFDataRef data =
        CFPropertyListCreateData(allocator, dictionary, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) return false;
    CFHold dataHold(data);

    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, mode & 07777) == 0 &&
                   writeAll(fd, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data))) &&
                   ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (::close(fd) != 0) written = false;
    if (written && ::rename(temporary.c_str(), path) == 0) return true;
    const int failure = written ? errno : savedErrno;
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
}
