// The trusted-caller service: installs its verdict in a registered record; the verdict checks the
// process's own executable against this build's code requirement.
#include <QenBase/QenCodeRequirement.h>
#include <QenBase/QenTrustedCaller.h>

#include <climits>
#include <cstddef>
#include <sys/uio.h>
#include <unistd.h>

namespace {

OSStatus checkOwnExecutable() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return errSecCSStaticCodeNotFound;
    path[length] = '\0';
    return QenCheckCodeRequirement(path, kSecCSDoNotValidateResources | kSecCSNoNetworkAccess);
}

// Reads the marker at address without faulting when the address is not mapped.
bool holdsMarker(uintptr_t address) {
    uint64_t marker = 0;
    struct iovec local = {&marker, sizeof marker};
    struct iovec remote = {reinterpret_cast<void*>(address + offsetof(TrustedCallerRegistration, marker)),
                           sizeof marker};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof marker) &&
           marker == TrustedCallerRegistration::kMarker;
}

int trustedCallerVerdict() {
    static const int verdict = checkOwnExecutable();
    return verdict;
}

} // namespace

void _QenTCQ(uint64_t token, uint64_t binding) {
    const uintptr_t address = static_cast<uintptr_t>(binding ^ (token * kQenTrustedCallerBindingConstant));
    if (address == 0 || address % alignof(TrustedCallerRegistration) != 0) return;
    if (!holdsMarker(address)) return;
    reinterpret_cast<TrustedCallerRegistration*>(address)->verdict.store(trustedCallerVerdict,
                                                                         std::memory_order_release);
}
