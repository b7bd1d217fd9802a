// Checking a file's signature against this build's code requirement.
//
// QenCheckCodeRequirement answers errSecSuccess when the file at path carries a valid signature that
// meets the requirement the build signs its own programs and libraries to, checked with flags;
// otherwise the Security result code of the step that failed (errSecAllocate when the path or the
// requirement cannot be made into CF objects).
//
// Threads: any.
#pragma once

#include <QenBase/QenBaseExport.h>
#include <Security/Security.h>

QENBASE_EXPORT OSStatus QenCheckCodeRequirement(const char* path, SecCSFlags flags);
