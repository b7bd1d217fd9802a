/*
 * Adapts the runtime's retain, release, describe, equality and hash functions to the collection
 * callback signatures, ignoring the allocator except in retainStringCopy, which passes it on when
 * it copies a string and merely retains other types.
 */
#include "CFCollectionCallBacks.h"

namespace CFCollections {

const void* retainType(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}

void releaseType(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

CFStringRef describeType(const void* value) {
    return CFCopyDescription(value);
}

Boolean equalType(const void* a, const void* b) {
    return CFEqual(a, b);
}

CFHashCode hashType(const void* value) {
    return CFHash(value);
}

const void* retainStringCopy(CFAllocatorRef allocator, const void* value) {
    if (CFGetTypeID(value) != CFStringGetTypeID()) return CFRetain(value);
    return CFStringCreateCopy(allocator, static_cast<CFStringRef>(value));
}

} // namespace CFCollections
