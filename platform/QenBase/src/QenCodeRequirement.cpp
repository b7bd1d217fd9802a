// Checking a file's signature against the code requirement compiled into this build.
#include <QenBase/QenCodeRequirement.h>
#include <QenBase/ZCFObject.h>

#include <QenSubCodeRequirement.h>

#include <cstring>

// Asks the Security framework whether the file at path is validly signed and meets the compiled-in
// requirement. The path and the requirement bytes are first wrapped as CF objects, then turned
// into a static code object and a requirement object, and the first step that fails returns its
// status.
OSStatus QenCheckCodeRequirement(const char* path, SecCSFlags flags) {
    ZCFObject<CFURLRef> url(
        CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                static_cast<CFIndex>(std::strlen(path)), false));
    // The data object borrows the compiled-in array; kCFAllocatorNull keeps it from freeing those
    // bytes.
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, kQenSubCodeRequirement,
                                                          sizeof kQenSubCodeRequirement, kCFAllocatorNull));
    if (url == nullptr || data == nullptr) return errSecAllocate;
    SecStaticCodeRef code = nullptr;
    OSStatus status = SecStaticCodeCreateWithPath(url, kSecCSDefaultFlags, &code);
    // The holder takes over the reference before the status is looked at, so each later return
    // releases it.
    ZCFObject<SecStaticCodeRef> codeHolder(code);
    if (status != errSecSuccess) return status;
    SecRequirementRef requirement = nullptr;
    status = SecRequirementCreateWithData(data, kSecCSDefaultFlags, &requirement);
    ZCFObject<SecRequirementRef> requirementHolder(requirement);
    if (status != errSecSuccess) return status;
    return SecStaticCodeCheckValidity(code, flags, requirement);
}
