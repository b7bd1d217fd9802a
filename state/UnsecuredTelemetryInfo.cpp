// The endpoint ID: process-wide text buffer, its two file locations and the three public operations.
//
// All state below is guarded by UnsecuredTelemetryInfo::endpointMutex. Files are opened through
// openRegularFile, so a link or a FIFO planted in a world-writable folder is never followed or opened.
#include <QenSubmission/UnsecuredTelemetryInfo.h>

#include "state/EndpointState.h"
#include "state/EndpointText.h"
#include "state/RegularFile.h"
#include "state/StatePaths.h"

#include <QenBase/QenErrReporting.h>
#include <QenBase/ZCFObject.h>
#include <os/log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const CFStringRef UnsecuredTelemetryInfo::kUnsecuredTelemetryEndpointIDKey = CFSTR("endpointID");
pthread_mutex_t UnsecuredTelemetryInfo::endpointMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

using QenSubSDK::kEndpointIDLength;
namespace StatePaths = QenSubSDK::StatePaths;

constexpr uint32_t kComponentCode = 0x55546966; // 'UTif'

char endpointBuffer[40];
bool useFallbackLocation = false;

void destroyEndpointMutex() {
    pthread_mutex_destroy(&UnsecuredTelemetryInfo::endpointMutex);
}

struct EndpointMutexDestruction {
    EndpointMutexDestruction() { std::atexit(destroyEndpointMutex); }
} const registerEndpointMutexDestruction;

class EndpointLock {
public:
    EndpointLock() { pthread_mutex_lock(&UnsecuredTelemetryInfo::endpointMutex); }
    ~EndpointLock() { pthread_mutex_unlock(&UnsecuredTelemetryInfo::endpointMutex); }
    EndpointLock(const EndpointLock&) = delete;
    EndpointLock& operator=(const EndpointLock&) = delete;
};

bool isPresent() {
    return strnlen(endpointBuffer, sizeof endpointBuffer) == kEndpointIDLength;
}

void emptyBuffer() {
    endpointBuffer[0] = '\0';
}

std::string currentFolder() {
    return useFallbackLocation ? StatePaths::fallbackFolder() : StatePaths::endpointFolder();
}

std::string currentFile() {
    return useFallbackLocation ? StatePaths::fallbackFile() : StatePaths::endpointFile();
}

QenErrReportRef beginReport(int severity) {
    return QenErrReportingBeginFailureReport(severity, kComponentCode, CFSTR(""), CFSTR("Framework"),
                                             kQenErrLocationCaller);
}

void reportStringFailure(int severity, const char* where, const char* message) {
    QenErrReportRef report = beginReport(severity);
    QenErrReportingAddStringFailure(report, where, NULL, message);
    QenErrReportingEndFailureReport(report);
}

// Gives the Daemon folder its group, unless the process already runs with that group or no such group
// exists. A folder just made also gets the set-group-ID bit of its mode, which mkdir leaves out, so that
// the files made in it take its group. Failures are not fatal: the folder stays usable as it is.
void setDaemonFolderGroup(bool justMade) {
    const int fd =
        open(StatePaths::endpointFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const std::optional<gid_t> group = StatePaths::daemonFolderGroup();
    if (group && getgid() != *group && fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        // Not fatal, as above.
    }
    struct stat info;
    if (justMade && (StatePaths::endpointFolderMode() & S_ISGID) != 0 && fstat(fd, &info) == 0 &&
        fchmod(fd, (info.st_mode & 07777) | S_ISGID) != 0) {
        // Not fatal, as above.
    }
    close(fd);
}

// Reads the endpoint ID file at path (NULL: the current location) into endpointBuffer. 0 when exactly
// 36 bytes came (well-formed or not); an errno value otherwise.
int readEndpointFile(const char* path) {
    const std::string file = path ? std::string(path) : currentFile();
    const int fd = QenSubSDK::openRegularFile(file.c_str(), O_RDONLY, 0);
    if (fd < 0) return errno;
    if (fd == 0) {
        close(fd);
        return EBADF;
    }
    ssize_t bytesRead = 0;
    while (bytesRead < static_cast<ssize_t>(kEndpointIDLength)) {
        const ssize_t count = read(fd, endpointBuffer + bytesRead, kEndpointIDLength - bytesRead);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count < 0 && bytesRead == 0) bytesRead = count;
            break;
        }
        bytesRead += count;
    }
    close(fd);

    if (bytesRead != static_cast<ssize_t>(kEndpointIDLength)) {
        QenErrReportRef report = beginReport(0);
        QenErrReportingAddIntErrorData(report, "bytesRead", static_cast<int64_t>(bytesRead));
        QenErrReportingEndFailureReport(report);
        emptyBuffer();
        return EINVAL;
    }
    endpointBuffer[kEndpointIDLength] = '\0';
    ZCFObject<CFStringRef> text(
        CFStringCreateWithCString(kCFAllocatorDefault, endpointBuffer, kCFStringEncodingUTF8));
    if (text && !QenSubSDK::isValidEndpointID(text)) {
        QenErrReportRef report = beginReport(0);
        QenErrReportingAddStringErrorData(report, "Bad endpointID", endpointBuffer);
        QenErrReportingEndFailureReport(report);
    }
    return 0;
}

// Creates the current location's folder when it is missing. 0 or an errno value.
int ensureEndpointFolder() {
    struct stat info;
    if (stat(currentFolder().c_str(), &info) == 0) return 0;
    if (!useFallbackLocation) {
        const std::string parent = StatePaths::endpointParentFolder();
        if (stat(parent.c_str(), &info) != 0 &&
            mkdir(parent.c_str(), StatePaths::endpointFolderMode()) != 0 && errno != EEXIST)
            return errno;
    }
    if (mkdir(currentFolder().c_str(), StatePaths::endpointFolderMode()) != 0) return errno;
    if (!useFallbackLocation) setDaemonFolderGroup(true);
    return 0;
}

// Opens the endpoint ID file for writing, creating it when missing; the descriptor, or -1 with errno.
int openForWriting(const std::string& file) {
    return QenSubSDK::openRegularFile(file.c_str(), O_RDWR | O_CREAT, StatePaths::endpointFileMode());
}

// Flushes a folder's entries (a file just created in it) to disk; true when that worked.
bool syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Stores endpointBuffer's 36 characters in the current location's file; with migrate, an ID found in
// the second location replaces the one in memory first. The copy in the second location is removed
// only once the first location's file holds the ID on disk, so the ID is never only in memory. 0 or an
// errno value.
int writeEndpointFile(bool migrate) {
    int result = ensureEndpointFolder();
    if (result == EACCES && !useFallbackLocation) {
        useFallbackLocation = true;
        result = ensureEndpointFolder();
    }
    if (result != 0) return result;

    const std::string fallback = StatePaths::fallbackFile();
    std::string target = fallback;
    if (!useFallbackLocation) {
        if (migrate) {
            char remembered[sizeof endpointBuffer];
            std::memcpy(remembered, endpointBuffer, sizeof remembered);
            if (readEndpointFile(fallback.c_str()) != 0)
                std::memcpy(endpointBuffer, remembered, sizeof remembered);
        }
        target = StatePaths::endpointFile();
    }

    int fd = openForWriting(target);
    if (fd < 0 && errno == EACCES) {
        useFallbackLocation = true;
        target = fallback;
        fd = openForWriting(target);
    }
    if (fd < 0) return errno;
    if (fd == 0) {
        close(fd);
        return EBADF;
    }

    errno = 0;
    const ssize_t written = pwrite(fd, endpointBuffer, kEndpointIDLength, 0);
    if (written != static_cast<ssize_t>(kEndpointIDLength) || fsync(fd) != 0) {
        result = errno != 0 ? errno : EIO;
        QenErrReportRef report = beginReport(2);
        os_log_fault(OS_LOG_DEFAULT, "Could not create unsecured telemetry folder failed (%d)", result);
        QenErrReportingAddIntFailure(report, "Could not create unsecured telemetry folder",
                                     kQenErrDomainPOSIX, result);
        QenErrReportingEndFailureReport(report);
    }
    close(fd);
    if (result == 0 && target != fallback && syncFolder(StatePaths::endpointFolder()))
        unlink(fallback.c_str()); // its absence is no error
    setDaemonFolderGroup(false);
    return result;
}

// A new ID from a CF UUID (canonical upper-case text). 0, or ENOMEM when no UUID text can be had.
int createEndpointUUID() {
    ZCFObject<CFUUIDRef> uuid(CFUUIDCreate(kCFAllocatorDefault));
    if (!uuid) return ENOMEM;
    ZCFObject<CFStringRef> text(CFUUIDCreateString(kCFAllocatorDefault, uuid));
    char candidate[sizeof endpointBuffer];
    if (!text || !CFStringGetCString(text, candidate, sizeof candidate, kCFStringEncodingUTF8) ||
        std::strlen(candidate) != kEndpointIDLength)
        return ENOMEM;
    std::memcpy(endpointBuffer, candidate, sizeof candidate);
    return 0;
}

// A new ID of random hexadecimal digits in the UUID's shape, when no CF UUID can be made.
void BuildOurOwnRandomIdentifier() {
    const int fd = open(StatePaths::randomDevice().c_str(), O_RDONLY | O_CLOEXEC);
    bool complete = fd >= 0;
    for (size_t position = 0; complete && position < kEndpointIDLength; ++position) {
        if (QenSubSDK::isEndpointHyphenPosition(position)) {
            endpointBuffer[position] = '-';
            continue;
        }
        unsigned char byte = 0;
        ssize_t count;
        do
            count = read(fd, &byte, 1);
        while (count < 0 && errno == EINTR);
        complete = count == 1;
        endpointBuffer[position] = "0123456789abcdef"[byte & 0x0f];
    }
    if (fd >= 0) close(fd);
    if (complete) {
        endpointBuffer[kEndpointIDLength] = '\0';
        return;
    }
    emptyBuffer();
    reportStringFailure(1, "BuildOurOwnRandomIdentifier", "Could not create random identifier");
}

// Reads the current location's file; true when it gave an ID.
bool readCurrentFile() {
    return readEndpointFile(nullptr) == 0 && isPresent();
}

// Loads or creates the endpoint ID unless one is held; the caller holds endpointMutex.
void ensureEndpointID() {
    if (isPresent()) return;
    if (readCurrentFile()) return;
    if (!useFallbackLocation) {
        useFallbackLocation = true;
        const bool found = readCurrentFile();
        useFallbackLocation = false;
        if (found) {
            writeEndpointFile(true);
            return;
        }
    }
    if (createEndpointUUID() != 0) BuildOurOwnRandomIdentifier();
    if (endpointBuffer[0] == '\0') return;
    writeEndpointFile(true);
}

} // namespace

namespace QenSubSDK::EndpointState {

void forget() {
    EndpointLock lock;
    emptyBuffer();
    useFallbackLocation = false;
}

} // namespace QenSubSDK::EndpointState

CFDictionaryRef UnsecuredTelemetryInfo::CreateUnsecuredTelemetryInfo() {
    EndpointLock lock;
    ensureEndpointID();
    if (!isPresent()) return NULL;
    ZCFObject<CFStringRef> text(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                        reinterpret_cast<const UInt8*>(endpointBuffer),
                                                        kEndpointIDLength, kCFStringEncodingUTF8, false));
    if (!text) return NULL;
    const void* keys[] = {kUnsecuredTelemetryEndpointIDKey};
    const void* values[] = {text.get()};
    CFDictionaryRef info =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    if (!info)
        reportStringFailure(0, "CreateUnsecuredTelemetryInfo",
                            "Could not create unsecured telemetry dictionary");
    return info;
}

const char* UnsecuredTelemetryInfo::GetUnsecuredEndpointID(const char* path) {
    EndpointLock lock;
    if (!path)
        ensureEndpointID();
    else if (!isPresent())
        readEndpointFile(path);
    return endpointBuffer;
}

int UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(CFDictionaryRef info) {
    if (!info) {
        reportStringFailure(0, "WriteUnsecuredTelemetryInfo", "No input dict");
        return EINVAL;
    }
    const void* value = NULL;
    if (!CFDictionaryGetValueIfPresent(info, kUnsecuredTelemetryEndpointIDKey, &value)) {
        reportStringFailure(0, "WriteUnsecuredTelemetryInfo", "No endpoint ID");
        return EINVAL;
    }
    if (!QenSubSDK::isValidEndpointID(value)) {
        QenErrReportRef report = beginReport(0);
        QenErrReportingAddCFTypeErrorData(report, "Invalid EndpointID String", value);
        QenErrReportingEndFailureReport(report);
        return EINVAL;
    }

    EndpointLock lock;
    if (!CFStringGetCString(static_cast<CFStringRef>(value), endpointBuffer, sizeof endpointBuffer,
                            kCFStringEncodingUTF8)) {
        reportStringFailure(0, "WriteUnsecuredTelemetryInfo", "Unable to extract UUID");
        return EINVAL;
    }
    return writeEndpointFile(false);
}
