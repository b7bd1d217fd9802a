/*
 * Converts between C path strings and CF strings, taking the file system representation to be
 * UTF-8; the size query gives an upper bound, terminating zero included, for allocating the buffer
 * that the conversion then fills.
 */
#include <CoreFoundation/CoreFoundation.h>

CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer) {
    if (buffer == nullptr) return nullptr;
    return CFStringCreateWithCString(alloc, buffer, kCFStringEncodingUTF8);
}

Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen) {
    if (string == nullptr || buffer == nullptr || maxBufLen <= 0) return false;
    return CFStringGetCString(string, buffer, maxBufLen, kCFStringEncodingUTF8);
}

CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string) {
    if (string == nullptr) return 0;
    return CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
}
