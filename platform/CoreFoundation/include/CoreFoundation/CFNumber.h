// CFNumber and CFBoolean: immutable boxed numbers and the two boolean constants.
//
// A number keeps a canonical stored type (CFNumberGetType): SInt8, SInt16, SInt32, SInt64, Float32
// or Float64; the C-named types map onto those on creation. CFNumberGetValue converts to any type the
// way a C conversion would (floating values read as integers are truncated toward zero and saturated
// at the type's limits, NaN reads as 0) and returns false when the result does not represent the
// stored value exactly. Numbers compare, hash and test equal by value across integer and floating
// types (1 equals 1.0). kCFBooleanTrue, kCFBooleanFalse and the kCFNumber constants are immortal.
// Numbers and booleans are immutable and may be shared between threads freely.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef CFIndex CFNumberType;
enum : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16,
};

CF_EXPORT const CFBooleanRef kCFBooleanTrue;
CF_EXPORT const CFBooleanRef kCFBooleanFalse;

CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
// False for kCFBooleanFalse and for anything that is not a boolean.
CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

CF_EXPORT const CFNumberRef kCFNumberPositiveInfinity;
CF_EXPORT const CFNumberRef kCFNumberNegativeInfinity;
CF_EXPORT const CFNumberRef kCFNumberNaN;

CF_EXPORT CFTypeID CFNumberGetTypeID(void);
// NULL when valuePtr is NULL, the type is unknown or memory runs out.
CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
CF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
CF_EXPORT CFIndex CFNumberGetByteSize(CFNumberRef number);
CF_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
// Writes the value converted to theType; true when the conversion is exact. An unknown type or a
// NULL argument writes nothing and answers false.
CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
// Numeric order; NaN equals NaN and orders below every other value.
CF_EXPORT CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void* context);

// Unsigned 64-bit integers above INT64_MAX, which property lists carry (a binary property list stores
// them as 16-byte integers). Such a number reports kCFNumberSInt64Type and a byte size of 16; reading
// it as SInt64 writes the value's bit pattern and answers false.
CF_EXPORT CFNumberRef _CFNumberCreateWithUInt64(CFAllocatorRef allocator, UInt64 value);
// True, writing the value, when the number is a non-negative integer that fits in 64 unsigned bits.
CF_EXPORT Boolean _CFNumberGetUInt64(CFNumberRef number, UInt64* valuePtr);
// True when the number holds an unsigned integer above INT64_MAX.
CF_EXPORT Boolean _CFNumberIsUInt64AboveSInt64(CFNumberRef number);
