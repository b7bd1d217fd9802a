// Security: shared types and result codes of the code-signing interface.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

#define SEC_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t SecCSFlags;

// Flags of the static code calls. Only the ones listed are accepted; any other bit gives
// errSecCSInvalidFlags.
enum : SecCSFlags {
    kSecCSDefaultFlags = 0,
    kSecCSDoNotValidateResources = 1u << 2, // accepted; there are no resources besides the image
    kSecCSNoNetworkAccess = 1u << 29,       // accepted; the check never uses the network anyway
};

// Result codes (OSStatus).
enum : OSStatus {
    errSecSuccess = 0,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecCSInvalidObjectRef = -67071,
    errSecCSInvalidFlags = -67070,
    errSecCSStaticCodeNotFound = -67068, // the image file cannot be opened, or is not a regular file
    errSecCSUnsigned = -67062,           // no signature file beside the image
    errSecCSSignatureFailed = -67061,    // the signature does not match the image's bytes
    errSecCSBadResource = -67054,        // unsafe image: writable by others, or not the mapped file
    errSecCSReqInvalid = -67052,         // requirement data in the wrong form
    errSecCSReqFailed = -67050,          // signed, but not by an identity the requirement accepts
    errSecCSBadObjectFormat = -67049,    // the signature file is not a detached CMS signature
};

typedef const struct __SecCode* SecStaticCodeRef;
typedef const struct __SecRequirement* SecRequirementRef;
