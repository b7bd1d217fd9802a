// File-system representations of strings. On Linux a path is its UTF-8 bytes.
#pragma once

#include <CoreFoundation/CFString.h>

// NULL when buffer is NULL or not UTF-8.
CF_EXPORT CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer);
// False when the representation with its terminating NUL does not fit in maxBufLen bytes.
CF_EXPORT Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen);
CF_EXPORT CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string);
