// Verifying and registering with the trusted-caller service: find the image holding _QenTCQ, check its
// signature against the configured requirement, and hand the service the registration record.
#include "engine/EngineTrustedCaller.h"

#include <QenBase/QenCodeRequirement.h>
#include <QenBase/QenTrustedCaller.h>
#include <Security/Security.h>
#include <dispatch/dispatch.h>

#include <dlfcn.h>
#include <sys/time.h>

// Provided by systems whose dynamic loader has it; absent here, where dladdr answers.
extern "C" const char* dyld_image_path_containing_address(const void* address) __attribute__((weak));
// Present on systems whose static code check takes kSecCSNoNetworkAccess.
extern "C" CFTypeID SecAccessControlGetTypeID(void) __attribute__((weak));

namespace QenSubSDK {
namespace {

dispatch_once_t trustedCallerOnce = 0;
bool signatureVerified = false;
TrustedCallerRegistration registration;

const char* imagePathOfTrustedCallerService() {
    const void* entry = reinterpret_cast<const void*>(&_QenTCQ);
    if (dyld_image_path_containing_address != nullptr) return dyld_image_path_containing_address(entry);
    Dl_info info;
    if (dladdr(entry, &info) == 0) return nullptr;
    return info.dli_fname;
}

bool imageMeetsRequirement(const char* path) {
    SecCSFlags flags = kSecCSDoNotValidateResources;
    if (SecAccessControlGetTypeID != nullptr) flags |= kSecCSNoNetworkAccess;
    return QenCheckCodeRequirement(path, flags) == errSecSuccess;
}

void verifyTrustedCallerService(void*) {
    const char* path = imagePathOfTrustedCallerService();
    if (path == nullptr || !imageMeetsRequirement(path)) return;
    signatureVerified = true;
    struct timeval now;
    gettimeofday(&now, nullptr);
    const uint64_t token = QenTrustedCallerToken(now);
    _QenTCQ(token, QenTrustedCallerBinding(token, &registration));
}

} // namespace

int trustedCallerStatus() noexcept {
    dispatch_once_f(&trustedCallerOnce, nullptr, verifyTrustedCallerService);
    const QenTrustedCallerVerdictFunction verdict = registration.verdict.load(std::memory_order_acquire);
    if (verdict == nullptr || !signatureVerified) return kTrustedCallerServiceUnavailable;
    return verdict();
}

} // namespace QenSubSDK
