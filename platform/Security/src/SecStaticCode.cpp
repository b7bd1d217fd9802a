// Static code objects: an image path, checked on demand against its detached signature.
#include "SecImageFile.h"
#include "SecInternal.h"

#include <climits>

namespace {

__CFRuntimeClass gStaticCodeClass = {0,       "SecStaticCode", _CFRuntimeDestroy<__SecCode>,
                                     nullptr, nullptr,         nullptr};

} // namespace

CFTypeID SecStaticCodeGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gStaticCodeClass);
    return typeID;
}

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode) {
    if (staticCode == nullptr) return errSecParam;
    *staticCode = nullptr;
    if (path == nullptr || CFGetTypeID(path) != CFURLGetTypeID()) return errSecParam;
    if (flags != kSecCSDefaultFlags) return errSecCSInvalidFlags;
    UInt8 buffer[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(path, true, buffer, sizeof buffer))
        return errSecCSStaticCodeNotFound;
    try {
        SecStaticCodeGetTypeID();
        *staticCode =
            _CFRuntimeCreate<__SecCode>(&gStaticCodeClass, std::string(reinterpret_cast<char*>(buffer)));
    } catch (const std::bad_alloc&) {
        return errSecAllocate;
    }
    return *staticCode != nullptr ? errSecSuccess : errSecAllocate;
}

OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef requirement) {
    if (!_CFIsType(staticCode, SecStaticCodeGetTypeID())) return errSecCSInvalidObjectRef;
    if (requirement != nullptr && !_CFIsType(requirement, SecRequirementGetTypeID()))
        return errSecCSInvalidObjectRef;
    if ((flags & ~security::kKnownFlags) != 0) return errSecCSInvalidFlags;
    try {
        security::MappedBytes image, signature;
        const OSStatus status = security::openSignedImage(staticCode->path, image, signature);
        if (status != errSecSuccess) return status;
        return security::verifyDetachedSignature(signature.bytes(), signature.length(), image.bytes(),
                                                 image.length(), requirement);
    } catch (const std::bad_alloc&) {
        return errSecAllocate;
    }
}
