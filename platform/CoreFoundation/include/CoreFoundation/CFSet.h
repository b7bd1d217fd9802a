// CFSet and CFMutableSet: hash sets of pointer values.
//
// Callbacks as for CFDictionary keys: kCFTypeSetCallBacks retains CF objects and uses CFEqual and
// CFHash; kCFCopyStringSetCallBacks stores an immutable copy of each string (CFStringCreateCopy); NULL
// callbacks store raw pointers, unretained, compared by identity. The set copies the callbacks
// structure; copies share the original's callbacks. Iteration order is unspecified but deterministic.
// Mutators do nothing on an immutable set. The capacity of a mutable one is a hint: it grows as needed,
// so no value is ever dropped. Immutable sets may be read from many threads; a mutable one belongs to one
// thread at a time.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef const void* (*CFSetRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFSetReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFSetCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFSetEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFSetHashCallBack)(const void* value);

typedef struct {
    CFIndex version;
    CFSetRetainCallBack retain;
    CFSetReleaseCallBack release;
    CFSetCopyDescriptionCallBack copyDescription;
    CFSetEqualCallBack equal;
    CFSetHashCallBack hash;
} CFSetCallBacks;

CF_EXPORT const CFSetCallBacks kCFTypeSetCallBacks;
CF_EXPORT const CFSetCallBacks kCFCopyStringSetCallBacks;

typedef void (*CFSetApplierFunction)(const void* value, void* context);

CF_EXPORT CFTypeID CFSetGetTypeID(void);
// Duplicates are stored once (the first one given).
CF_EXPORT CFSetRef CFSetCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                               const CFSetCallBacks* callBacks);
CF_EXPORT CFSetRef CFSetCreateCopy(CFAllocatorRef allocator, CFSetRef theSet);
CF_EXPORT CFMutableSetRef CFSetCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                             const CFSetCallBacks* callBacks);
CF_EXPORT CFMutableSetRef CFSetCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFSetRef theSet);

CF_EXPORT CFIndex CFSetGetCount(CFSetRef theSet);
CF_EXPORT CFIndex CFSetGetCountOfValue(CFSetRef theSet, const void* value);
CF_EXPORT Boolean CFSetContainsValue(CFSetRef theSet, const void* value);
// The stored value equal to candidate (borrowed), or NULL.
CF_EXPORT const void* CFSetGetValue(CFSetRef theSet, const void* value);
CF_EXPORT Boolean CFSetGetValueIfPresent(CFSetRef theSet, const void* candidate, const void** value);
// values must hold GetCount entries.
CF_EXPORT void CFSetGetValues(CFSetRef theSet, const void** values);
CF_EXPORT void CFSetApplyFunction(CFSetRef theSet, CFSetApplierFunction applier, void* context);

// Adds only when absent.
CF_EXPORT void CFSetAddValue(CFMutableSetRef theSet, const void* value);
// Adds, or replaces the equal stored value.
CF_EXPORT void CFSetSetValue(CFMutableSetRef theSet, const void* value);
// Replaces only when an equal value is present.
CF_EXPORT void CFSetReplaceValue(CFMutableSetRef theSet, const void* value);
CF_EXPORT void CFSetRemoveValue(CFMutableSetRef theSet, const void* value);
CF_EXPORT void CFSetRemoveAllValues(CFMutableSetRef theSet);
