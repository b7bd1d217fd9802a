// CFData and CFMutableData: byte buffers.
//
// Creators copy the bytes they are given, except CFDataCreateWithBytesNoCopy, which takes the buffer
// over and frees it with bytesDeallocator when the object goes (kCFAllocatorNull: never freed; NULL:
// the default allocator, that is free()). The capacity of a mutable data object is a hint: it grows
// as needed, so no bytes are ever dropped. Mutating functions do nothing on an immutable object,
// on a NULL object or on a range outside the bytes; reads outside the bytes copy nothing. Immutable
// objects may be read from many threads; a mutable one belongs to one thread at a time.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef CFOptionFlags CFDataSearchFlags;
enum : CFOptionFlags {
    kCFDataSearchBackwards = 1UL << 0,
    kCFDataSearchAnchored = 1UL << 1,
};

CF_EXPORT CFTypeID CFDataGetTypeID(void);
CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                                CFAllocatorRef bytesDeallocator);
CF_EXPORT CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
CF_EXPORT CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CF_EXPORT CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                   CFDataRef theData);

CF_EXPORT CFIndex CFDataGetLength(CFDataRef theData);
// The bytes stay valid until the object is mutated or released. May be NULL for empty data.
CF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef theData);
// NULL for an immutable object.
CF_EXPORT UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
CF_EXPORT void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);

// New bytes are zero-filled.
CF_EXPORT void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
CF_EXPORT void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength);
CF_EXPORT void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
CF_EXPORT void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes,
                                  CFIndex newLength);
CF_EXPORT void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

// The first (or, with kCFDataSearchBackwards, last) occurrence of dataToFind within searchRange;
// kCFDataSearchAnchored looks only at the start (or end) of the range. {kCFNotFound, 0} when absent.
CF_EXPORT CFRange CFDataFind(CFDataRef theData, CFDataRef dataToFind, CFRange searchRange,
                             CFDataSearchFlags compareOptions);
