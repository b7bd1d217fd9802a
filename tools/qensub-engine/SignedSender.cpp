// Checking a sending process's executable against the code requirement.
#include "SignedSender.h"

#include <QenBase/ZCFObject.h>
#include <Security/Security.h>

#include <QenSubCodeRequirement.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace qensub_engine {
namespace {

bool meetsRequirement(const std::string& path) {
    ZCFObject<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        false));
    if (url == nullptr) return false;
    SecStaticCodeRef code = nullptr;
    if (SecStaticCodeCreateWithPath(url, kSecCSDefaultFlags, &code) != errSecSuccess) return false;
    ZCFObject<SecStaticCodeRef> codeHolder(code);
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, kQenSubCodeRequirement,
                                                          sizeof kQenSubCodeRequirement, kCFAllocatorNull));
    SecRequirementRef requirement = nullptr;
    if (data == nullptr ||
        SecRequirementCreateWithData(data, kSecCSDefaultFlags, &requirement) != errSecSuccess)
        return false;
    ZCFObject<SecRequirementRef> requirementHolder(requirement);
    return SecStaticCodeCheckValidity(code, kSecCSDoNotValidateResources | kSecCSNoNetworkAccess,
                                      requirement) == errSecSuccess;
}

} // namespace

bool senderIsSigned(pid_t pid) {
    if (pid <= 0) return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char target[PATH_MAX];
    const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    struct stat running {
    }, named{};
    const bool same = length > 0 && fstat(fd, &running) == 0 &&
                      stat(std::string(target, static_cast<std::size_t>(length)).c_str(), &named) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    close(fd);
    return same && meetsRequirement(std::string(target, static_cast<std::size_t>(length)));
}

} // namespace qensub_engine
