// Taking in the spool.
#include "SpoolIntake.h"

#include "EngineLog.h"
#include "UUIDText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace qensub_engine {
namespace {

// Moves submission files from a spool folder into the intake, all on one run loop. start() sets an
// inotify watch, clears out old dot files and takes what already lies there; later renames into
// the folder reach changed(), which passes each name to take(). take() settles one file and
// returns false when it should be tried again, and a single timer then leads to another full pass
// through takeAll(). Names that begin with a dot are treated as writes still in progress and are
// not taken in.
constexpr CFTimeInterval kRetryAfter = 5.0;
// A client's temporary file this old belongs to a write that will never finish.
constexpr time_t kAbandonedAfter = 3600;

bool readAll(int fd, std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 means the file is now shorter than the size the buffer was made for. That
        // fails the read, so a partly filled buffer is not passed on.
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// A listing of the folder from its first entry (the descriptor's offset is shared with folderFD);
// null when it cannot be listed.
DIR* listFolder(int folderFD) {
    // closedir() closes the descriptor its listing was made from, so a duplicate is given away and
    // folderFD stays open for later calls.
    const int fd = dup(folderFD);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    rewinddir(listing);
    return listing;
}

} // namespace

SpoolIntake::SpoolIntake(Intake& intake, const SenderCheck& senders, std::string folder,
                         std::size_t maxMessageSize)
    : _intake(intake), _senders(senders), _folder(std::move(folder)), _maxMessageSize(maxMessageSize) {}

SpoolIntake::~SpoolIntake() {
    // The timer and the watch both carry a plain pointer to this object, so they are invalidated
    // before it goes. Invalidating the watch also closes the inotify descriptor.
    if (_retry) {
        CFRunLoopTimerInvalidate(_retry);
        CFRelease(_retry);
    }
    if (_source) CFRelease(_source);
    if (_watch) {
        CFFileDescriptorInvalidate(_watch);
        CFRelease(_watch);
    }
    if (_folderFD >= 0) close(_folderFD);
}

bool SpoolIntake::start(CFRunLoopRef runLoop) {
    _runLoop = runLoop;
    _folderFD = open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_folderFD < 0) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    // Only renames into the folder are reported, so a client writes under a dot name and renames
    // the file once it is complete.
    if (inotify_add_watch(fd, _folder.c_str(), IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        close(fd);
        return false;
    }
    CFFileDescriptorContext context = {0, this, nullptr, nullptr, nullptr};
    _watch = CFFileDescriptorCreate(kCFAllocatorDefault, fd, true, changed, &context);
    if (!_watch) {
        close(fd);
        return false;
    }
    _source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, _watch, 0);
    if (!_source) return false;
    CFRunLoopAddSource(runLoop, _source, kCFRunLoopDefaultMode);
    CFFileDescriptorEnableCallBacks(_watch, kCFFileDescriptorReadCallBack);
    removeAbandoned();
    takeAll(); // after the watch is set, so that nothing renamed in between is missed
    return true;
}

void SpoolIntake::removeAbandoned() {
    DIR* listing = listFolder(_folderFD);
    if (!listing) return;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(listing)) {
        struct stat file {};
        // Only dot files whose last change is at least an hour old get past this test: one changed
        // at 1000 is kept at 4599 and removed at 4600.
        if (entry->d_name[0] != '.' || std::strcmp(entry->d_name, ".") == 0 ||
            std::strcmp(entry->d_name, "..") == 0 ||
            fstatat(_folderFD, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            file.st_mtime + kAbandonedAfter > now)
            continue;
        logLine("removed the abandoned spool file %s", entry->d_name);
        unlinkat(_folderFD, entry->d_name, 0);
    }
    closedir(listing);
}

void SpoolIntake::takeAll() {
    if (!_senders.acceptsSpool()) return;
    DIR* listing = listFolder(_folderFD);
    if (!listing) {
        logLine("cannot list the spool %s: %s", _folder.c_str(), std::strerror(errno));
        return;
    }
    // The names are collected first because take() unlinks files, and changing a folder while it
    // is being read can disturb the listing.
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(listing);
    bool left = false;
    // take() stands on the left of the || so that it runs for every name, even after an earlier
    // one was left behind.
    for (const std::string& name : names)
        left = !take(name.c_str()) || left;
    if (left) scheduleRetry();
}

void SpoolIntake::changed(CFFileDescriptorRef descriptor, CFOptionFlags, void* info) {
    auto* self = static_cast<SpoolIntake*>(info);
    alignas(inotify_event) char buffer[16 * 1024];
    bool overflowed = false, left = false;
    for (;;) {
        const ssize_t count = read(CFFileDescriptorGetNativeDescriptor(descriptor), buffer, sizeof buffer);
        if (count <= 0) break;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: a 16-byte header with a len of 48 puts the next one 64 bytes
            // on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) overflowed = true;
            if (event->len > 0 && event->name[0] != '.' && self->_senders.acceptsSpool())
                left = !self->take(event->name) || left;
        }
    }
    // Each callback disables itself, so without this call later renames would go unnoticed.
    CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    // An overflow means that events were lost, so only a full listing can find their files.
    // takeAll() schedules its own retry.
    if (overflowed)
        self->takeAll();
    else if (left)
        self->scheduleRetry();
}

void SpoolIntake::retry(CFRunLoopTimerRef, void* info) {
    auto* self = static_cast<SpoolIntake*>(info);
    // The timer fires once. _retry is cleared before takeAll() because scheduleRetry() does
    // nothing while it is set, and files left again would get no further try.
    CFRelease(self->_retry);
    self->_retry = nullptr;
    self->takeAll();
}

void SpoolIntake::scheduleRetry() {
    if (_retry) return;
    CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
    _retry = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kRetryAfter, 0, 0, 0,
                                  retry, &context);
    if (_retry) CFRunLoopAddTimer(_runLoop, _retry, kCFRunLoopDefaultMode);
}

bool SpoolIntake::take(const char* name) {
    // Without O_NONBLOCK, opening a FIFO placed here would block the run loop until a writer came.
    // O_NOFOLLOW makes a symbolic link fail to open, and it is then removed below.
    const int fd = openat(_folderFD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // One file can be named twice: renamed in after the watch was set, it is taken by the
        // first listing and its event then finds nothing.
        if (errno == ENOENT) return true;
        // A local shortage (descriptors, memory) is tried again; a file we may not read is removed.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) return false;
        logLine("removed the spool file %s: %s", name, std::strerror(errno));
        unlinkat(_folderFD, name, 0);
        return true;
    }
    struct stat file {};
    // These checks use the open descriptor, so they describe the very file that is read. The link
    // count matters because a second hard link would carry the owner of the original file, and the
    // size is bounded before any buffer is allocated.
    const bool isSpoolFile = fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 1 &&
                             static_cast<std::uint64_t>(file.st_size) <= _maxMessageSize &&
                             isCanonicalUUID(name);
    std::vector<std::uint8_t> bytes;
    bool done = true;
    if (!isSpoolFile) {
        logLine("removed %s from the spool: not a spool file", name);
    } else if (!_senders.allowedOwner(file.st_uid)) {
        // done stays true here, so a refused sender's file is removed and not tried again.
        _intake.refuseSenderNow(static_cast<unsigned>(file.st_uid));
    } else {
        bytes.resize(static_cast<std::size_t>(file.st_size));
        if (!readAll(fd, bytes)) {
            logLine("cannot read the spool file %s: %s", name, std::strerror(errno));
            done = false;
        } else {
            // The file is unlinked only after this call returns, so it stays in the spool if the
            // engine ends before then. NotStored keeps it for the retry; any other verdict lets it
            // go.
            done = _intake.storeSubmission(bytes.data(), bytes.size()) != Intake::Verdict::NotStored;
        }
    }
    close(fd);
    if (done) unlinkat(_folderFD, name, 0);
    return done;
}

} // namespace qensub_engine
