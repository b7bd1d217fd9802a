// CF helpers of the base library.
//
// Ownership: create rule; the caller releases the result. Threads: any. Errors: NULL when the object
// cannot be created.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

// The decimal text of `value` ("-42", "0").
QENBASE_EXPORT CFStringRef QenCFStringCreateWithInt(CFAllocatorRef allocator, SInt64 value);
