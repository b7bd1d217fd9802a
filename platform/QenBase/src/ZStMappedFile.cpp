// Read-only file mapping with mmap.
#include <QenBase/QenException.h>
#include <QenBase/ZStMappedFile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps a regular file's bytes read-only for the lifetime of the object. The constructor has
// mapFile open, check and map the path, keeps the errno result and derives from it whether a
// mapping exists; the destructor unmaps only then. An empty file counts as success and points at
// this static byte, so its pointer is non-null with length 0.
const unsigned char kNoBytes[1] = {0};

// Opens and maps `path`; returns 0 or an errno value.
int mapFile(const char* path, const unsigned char*& bytes, size_t& length) {
    if (path == nullptr) return EINVAL;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (info.st_size == 0) {
        bytes = kNoBytes;
        length = 0;
    } else {
        void* address = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            error = errno;
        } else {
            bytes = static_cast<const unsigned char*>(address);
            length = static_cast<size_t>(info.st_size);
        }
    }
    // A mapping stays valid after its descriptor is closed. The error was saved earlier because
    // close may change errno.
    close(fd);
    return error;
}

} // namespace

ZStMappedFile::ZStMappedFile(const char* path, bool throwOnError)
    : _bytes(nullptr), _length(0), _errorCode(0), _mapped(false) {
    _errorCode = mapFile(path, _bytes, _length);
    // Error 0 with length 0 is the empty file, whose static byte must not reach munmap.
    _mapped = _errorCode == 0 && _length > 0;
    if (_errorCode != 0 && throwOnError) {
        throw QenException::StdErrException(std::error_code(_errorCode, std::system_category()),
                                            "ZStMappedFile");
    }
}

ZStMappedFile::~ZStMappedFile() {
    if (_mapped) munmap(const_cast<unsigned char*>(_bytes), _length);
}
