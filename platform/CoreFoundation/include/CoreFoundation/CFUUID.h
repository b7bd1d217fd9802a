// CFUUID: immutable 128-bit universally unique identifiers.
//
// CFUUIDCreate makes a random (version 4, RFC 4122 variant) UUID from the kernel's random source and
// answers NULL when that source fails. The canonical text is 36 upper-case hexadecimal characters in
// groups 8-4-4-4-12; CFUUIDCreateFromString also accepts lower case and one pair of surrounding braces
// and answers NULL for anything else. UUIDs with the same bytes are CFEqual and hash alike; their
// description is the canonical text. UUIDs are immutable and may be shared between threads freely.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef struct {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

CF_EXPORT CFTypeID CFUUIDGetTypeID(void);
CF_EXPORT CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
CF_EXPORT CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                          UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                          UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                          UInt8 byte13, UInt8 byte14, UInt8 byte15);
CF_EXPORT CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// NULL when uuidStr is NULL or not UUID text.
CF_EXPORT CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
// The canonical upper-case text; NULL when uuid is NULL.
CF_EXPORT CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
// All zero bytes when uuid is NULL or no UUID.
CF_EXPORT CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
