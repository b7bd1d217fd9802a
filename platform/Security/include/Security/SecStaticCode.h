// Security: static code objects and their validity check.
//
// A static code object names an image file. On Linux its signature is a detached CMS (PKCS #7)
// SignedData file beside it, "<image>.sig", over the image's exact bytes (DER); when there is none
// there, "qensub-signatures/<image name>.sig" in the image's folder (where installed libraries keep
// theirs, out of the dynamic linker's sight). The check:
//   - opens the image without following a final symbolic link and refuses anything but a regular file
//     (errSecCSStaticCodeNotFound);
//   - refuses an image, signature file or folder holding them that others may write, and an image whose
//     path this process has mapped from another file (device and inode differ: the file was replaced
//     after loading) (errSecCSBadResource);
//   - verifies the signature over the bytes read from the opened file (errSecCSUnsigned without a
//     signature file, errSecCSBadObjectFormat for a malformed one, errSecCSSignatureFailed when it does
//     not match);
//   - with a requirement, demands exactly one signer whose certificate chains to one of the
//     requirement's anchors and whose common name is one the requirement accepts (errSecCSReqFailed).
// Certificate validity periods are not checked: a signed image stays valid after its signing
// certificate expires. No network access is made.
//
// Objects are CF types: release them with CFRelease. Threads: any; objects are immutable.
#pragma once

#include <Security/SecBase.h>

SEC_EXPORT CFTypeID SecStaticCodeGetTypeID(void);

// A static code object for the file at path (a file URL). Flags: kSecCSDefaultFlags. The file is
// not read until the check.
SEC_EXPORT OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                                SecStaticCodeRef* staticCode);

// errSecSuccess when the image is signed, unchanged and, when requirement is not NULL, meets it.
SEC_EXPORT OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                               SecRequirementRef requirement);
