// Where message ports live and whom a remote port may talk to: the folder (a build setting that the
// persistent-state root moves), the socket path of a name and its mode, and the users accepted as
// servers.
#include "CFMessagePortInternal.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

// A Unix socket path, with its terminating NUL, must fit in sockaddr_un's 108 bytes.
constexpr size_t kMaxPathBytes = 108;

std::mutex& folderLock() {
    static std::mutex lock;
    return lock;
}

std::string& folderRoot() {
    static std::string root;
    return root;
}

bool engineUserID(uid_t* uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(QENSUB_ENGINE_USER, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    *uid = found->pw_uid;
    return true;
}

// Every UTF-8 byte of the string, NULs included; empty when it is not a string or has no UTF-8 form.
std::string utf8Bytes(CFStringRef string) {
    if (!_CFIsType(string, CFStringGetTypeID())) return std::string();
    const CFRange all = CFRangeMake(0, CFStringGetLength(string));
    CFIndex size = 0;
    if (CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != all.length ||
        size <= 0 || static_cast<size_t>(size) >= kMaxPathBytes)
        return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    CFStringGetBytes(string, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(&bytes[0]), size,
                     nullptr);
    return bytes;
}

std::string currentFolder() {
    std::lock_guard<std::mutex> lock(folderLock());
    return folderRoot() + QENSUB_MESSAGEPORT_FOLDER;
}

} // namespace

void _CFMessagePortSetFolderRoot(const char* root) {
    std::string value = root != nullptr ? root : "";
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    std::lock_guard<std::mutex> lock(folderLock());
    folderRoot() = value;
}

std::string _CFMessagePortPathForName(CFStringRef name) {
    std::string text = utf8Bytes(name);
    // A name is one path component: no separator, no NUL (which would cut it short), no dot names.
    if (text.empty() || text.find('/') != std::string::npos || text.find('\0') != std::string::npos ||
        text == "." || text == "..")
        return std::string();
    std::string path = currentFolder() + "/" + text;
    return path.size() < kMaxPathBytes ? path : std::string();
}

namespace {
std::atomic<mode_t> gSocketMode{0666};
} // namespace

void _CFMessagePortSetSocketMode(mode_t mode) {
    gSocketMode.store(mode & 0777);
}

mode_t _CFMessagePortSocketMode() {
    return gSocketMode.load();
}

bool _CFMessagePortServerUserIsAccepted(uid_t uid) {
    if (uid == 0 || uid == geteuid()) return true;
    uid_t engine;
    return engineUserID(&engine) && uid == engine;
}
