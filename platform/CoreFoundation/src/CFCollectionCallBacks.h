// The callbacks behind the collections' standard CF-type callback tables: retain and release through
// the runtime, CFCopyDescription, CFEqual and CFHash, and the string-copying retain of the copy-string
// key and set callbacks.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace CFCollections {

const void* retainType(CFAllocatorRef, const void* value);
void releaseType(CFAllocatorRef, const void* value);
CFStringRef describeType(const void* value);
Boolean equalType(const void* a, const void* b);
CFHashCode hashType(const void* value);
// Strings are stored as immutable copies; anything else is retained as it is.
const void* retainStringCopy(CFAllocatorRef allocator, const void* value);

} // namespace CFCollections
