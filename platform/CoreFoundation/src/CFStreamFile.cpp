// File streams: a path, opened with open(2) when the stream opens; POSIX errors as stream errors.
#include "CFScopedRef.h"

#include <CoreFoundation/CFStreamAbstract.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Backs read and write streams with a POSIX file descriptor through two callback tables, whose
// functions share one heap record passed as info. A creator turns a path or file URL into that
// record and hands it to the stream; the open callback then opens the descriptor and moves to an
// offset that was set earlier. A descriptor of -1 means not open, and decides whether an offset is
// stored for later or applied at once. Append mode has to be chosen before opening, because the
// open flags are built from it. Finalizing closes the descriptor and deletes the record.
struct FileStream {
    std::string path;
    int fd = -1;
    bool append = false;
    SInt64 pendingOffset = 0; // where to start when opened

    explicit FileStream(std::string p) : path(std::move(p)) {}
};

FileStream& fileOf(void* info) {
    return *static_cast<FileStream*>(info);
}

CFStreamError posixError(int code) {
    return CFStreamError{kCFStreamErrorDomainPOSIX, code};
}

// Calls a system function again while a signal interrupts it.
template <class Call> auto retryingInterrupts(Call call) {
    decltype(call()) result;
    do {
        // The sign is tested before errno, since errno says something about this call just when it
        // failed; a success may leave an old EINTR there.
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

bool openFile(FileStream& file, int flags, CFStreamError* error) {
    // O_CLOEXEC keeps the descriptor out of programs started with exec. The mode 0666 matters when
    // O_CREAT makes a new file, and the process umask then narrows it.
    file.fd = retryingInterrupts([&] { return ::open(file.path.c_str(), flags | O_CLOEXEC, 0666); });
    if (file.fd < 0) {
        *error = posixError(errno);
        return false;
    }
    // Offset 0 skips the seek, so a pipe or another file that cannot seek still opens when no
    // offset was asked for. If the seek fails, errno is stored before close can overwrite it, and
    // the whole open fails.
    if (file.pendingOffset != 0 && ::lseek(file.fd, static_cast<off_t>(file.pendingOffset), SEEK_SET) < 0) {
        *error = posixError(errno);
        ::close(file.fd);
        file.fd = -1;
        return false;
    }
    return true;
}

void closeFile(FileStream& file) {
    // Resetting fd makes a second call do nothing, which matters because a stream that was closed
    // is closed again when it is finalized.
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

// Closing and finalizing are the same in both directions.
template <class Stream> void fileClose(Stream, void* info) {
    closeFile(fileOf(info));
}

template <class Stream> void fileFinalize(Stream, void* info) {
    closeFile(fileOf(info));
    delete static_cast<FileStream*>(info);
}

CFTypeRef copyOffset(const FileStream& file) {
    // An open file is asked for its real position, which reads and writes have moved; seeking by 0
    // from SEEK_CUR leaves that position alone. Before opening, the answer is the stored start
    // offset.
    SInt64 offset = file.fd >= 0 ? static_cast<SInt64>(::lseek(file.fd, 0, SEEK_CUR)) : file.pendingOffset;
    if (offset < 0) return nullptr;
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &offset);
}

bool setOffset(FileStream& file, CFTypeRef value) {
    SInt64 offset = 0;
    // The type is checked first because the cast to CFNumberRef checks nothing. A number that has
    // no exact SInt64 value, such as 1.5, is refused, as is a negative one, and the stream keeps
    // its offset.
    if (!_CFIsType(value, CFNumberGetTypeID()) ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &offset) || offset < 0) {
        return false;
    }
    if (file.fd < 0) {
        file.pendingOffset = offset;
        return true;
    }
    return ::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// Reading.

Boolean fileReadOpen(CFReadStreamRef, CFStreamError* error, Boolean*, void* info) {
    return openFile(fileOf(info), O_RDONLY, error);
}

CFIndex fileRead(CFReadStreamRef, UInt8* buffer, CFIndex bufferLength, CFStreamError* error, Boolean* atEOF,
                 void* info) {
    // The request is capped at SSIZE_MAX because read returns its count as a signed ssize_t.
    size_t length = static_cast<size_t>(bufferLength < SSIZE_MAX ? bufferLength : SSIZE_MAX);
    ssize_t n = retryingInterrupts([&] { return ::read(fileOf(info).fd, buffer, length); });
    if (n < 0) {
        *error = posixError(errno);
        return -1;
    }
    *atEOF = n == 0;
    return static_cast<CFIndex>(n);
}

CFTypeRef fileReadCopyProperty(CFReadStreamRef, CFStringRef propertyName, void* info) {
    // A non-null result carries a reference that the caller has to release, as CFNumberCreate
    // makes a new one.
    return CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset) ? copyOffset(fileOf(info)) : nullptr;
}

Boolean fileReadSetProperty(CFReadStreamRef, CFStringRef propertyName, CFTypeRef value, void* info) {
    return CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset) && setOffset(fileOf(info), value);
}

constexpr _CFReadStreamCallBacks makeFileReadCallBacks() {
    // The empty initializer leaves callbacks that are not set below null.
    _CFReadStreamCallBacks callbacks = {};
    callbacks.open = fileReadOpen;
    callbacks.read = fileRead;
    callbacks.close = fileClose<CFReadStreamRef>;
    callbacks.copyProperty = fileReadCopyProperty;
    callbacks.setProperty = fileReadSetProperty;
    callbacks.finalize = fileFinalize<CFReadStreamRef>;
    return callbacks;
}
constexpr _CFReadStreamCallBacks kFileReadCallBacks = makeFileReadCallBacks();

// Writing.

Boolean fileWriteOpen(CFWriteStreamRef, CFStreamError* error, Boolean*, void* info) {
    FileStream& file = fileOf(info);
    // Without append, an existing file is cut to zero length here, so a start offset of 100 leaves
    // a gap that reads as 100 zero bytes. With O_APPEND, the system puts each write at the end of
    // the file whatever the offset.
    return openFile(file, O_WRONLY | O_CREAT | (file.append ? O_APPEND : O_TRUNC), error);
}

// Writes everything unless the system fails; bytes written before a failure still count.
CFIndex fileWrite(CFWriteStreamRef, const UInt8* buffer, CFIndex bufferLength, CFStreamError* error, Boolean*,
                  void* info) {
    CFIndex written = 0;
    while (written < bufferLength) {
        CFIndex rest = bufferLength - written;
        size_t length = static_cast<size_t>(rest < SSIZE_MAX ? rest : SSIZE_MAX);
        ssize_t n = retryingInterrupts([&] { return ::write(fileOf(info).fd, buffer + written, length); });
        // A result of 0 for a non-empty request sets no errno, so it is reported as EIO; looping
        // on it might not end.
        if (n <= 0) {
            // With 10 bytes to write, 6 accepted and then a failure, the result is 6 and no error
            // is set. The caller still holds the last 4 bytes and meets the error when it writes
            // them.
            if (written > 0) break;
            *error = posixError(n < 0 ? errno : EIO);
            return -1;
        }
        written += n;
    }
    return written;
}

CFTypeRef fileWriteCopyProperty(CFWriteStreamRef, CFStringRef propertyName, void* info) {
    FileStream& file = fileOf(info);
    if (CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset)) return copyOffset(file);
    if (CFEqual(propertyName, kCFStreamPropertyAppendToFile)) {
        // The shared boolean is retained so that the caller can release this result just like the
        // number from copyOffset.
        return CFRetain(file.append ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return nullptr;
}

Boolean fileWriteSetProperty(CFWriteStreamRef stream, CFStringRef propertyName, CFTypeRef value, void* info) {
    FileStream& file = fileOf(info);
    if (CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset)) return setOffset(file, value);
    if (CFEqual(propertyName, kCFStreamPropertyAppendToFile)) {
        // Once the stream has left the not-open state the flag would come too late, as
        // fileWriteOpen reads it while building the open flags.
        if (!_CFIsType(value, CFBooleanGetTypeID()) ||
            CFWriteStreamGetStatus(stream) != kCFStreamStatusNotOpen) {
            return false;
        }
        file.append = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        return true;
    }
    return false;
}

constexpr _CFWriteStreamCallBacks makeFileWriteCallBacks() {
    _CFWriteStreamCallBacks callbacks = {};
    callbacks.open = fileWriteOpen;
    callbacks.write = fileWrite;
    callbacks.close = fileClose<CFWriteStreamRef>;
    callbacks.copyProperty = fileWriteCopyProperty;
    callbacks.setProperty = fileWriteSetProperty;
    callbacks.finalize = fileFinalize<CFWriteStreamRef>;
    return callbacks;
}
constexpr _CFWriteStreamCallBacks kFileWriteCallBacks = makeFileWriteCallBacks();

FileStream* newFileStream(const char* path) {
    if (path == nullptr) return nullptr;
    // Copying the path can throw when memory runs out; catching it here turns that into a null
    // result for the C callers.
    try {
        return new FileStream(path);
    } catch (...) {
        return nullptr;
    }
}

// The file-system path of a file URL; empty when the URL is no file URL.
std::string pathOfFileURL(CFURLRef fileURL) {
    if (fileURL == nullptr) return {};
    _CFScopedRef<CFStringRef> scheme(CFURLCopyScheme(fileURL));
    if (!scheme ||
        CFStringCompare(scheme.get(), CFSTR("file"), kCFCompareCaseInsensitive) != kCFCompareEqualTo) {
        return {};
    }
    UInt8 path[PATH_MAX];
    // Passing true resolves a relative URL against its base. A path that does not fit in PATH_MAX
    // bytes with its terminator gives an empty string, which the creators turn into null.
    if (!CFURLGetFileSystemRepresentation(fileURL, true, path, sizeof path)) return {};
    return reinterpret_cast<const char*>(path);
}

} // namespace

CFReadStreamRef _CFReadStreamCreateWithFilePath(CFAllocatorRef alloc, const char* path) {
    FileStream* file = newFileStream(path);
    return file == nullptr ? nullptr : _CFReadStreamCreate(alloc, &kFileReadCallBacks, file);
}

CFWriteStreamRef _CFWriteStreamCreateWithFilePath(CFAllocatorRef alloc, const char* path) {
    FileStream* file = newFileStream(path);
    return file == nullptr ? nullptr : _CFWriteStreamCreate(alloc, &kFileWriteCallBacks, file);
}

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL) {
    std::string path = pathOfFileURL(fileURL);
    // The local string may go away after this call because newFileStream copies the characters
    // into its own record.
    return path.empty() ? nullptr : _CFReadStreamCreateWithFilePath(alloc, path.c_str());
}

CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL) {
    std::string path = pathOfFileURL(fileURL);
    return path.empty() ? nullptr : _CFWriteStreamCreateWithFilePath(alloc, path.c_str());
}
