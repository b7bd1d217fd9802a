// Property lists: reading and writing the binary format ("bplist00") and the XML format (version
// 1.0), validity checks and deep copies.
//
// A property list is a tree of CFString, CFNumber, CFBoolean, CFDate, CFData, CFArray and
// CFDictionary objects whose dictionary keys are strings. Results follow the create rule. Every
// function is reentrant and may be called from any thread; the objects passed in must not be mutated
// by another thread during the call.
//
// Errors: readers return NULL and, when `error` is not NULL, a new CFError (create rule) in
// kCFErrorDomainCocoa with one of the codes below; malformed, truncated or hostile input is always
// reported as kCFPropertyListReadCorruptError and never read outside its bounds. Containers may nest
// at most kCFPropertyListMaxDepth levels, in reading and in writing; a cycle (a container that
// contains itself) is an error. A binary reading with mutable containers builds a container for every
// reference to one; a list whose objects would take more heap than 64 times its size plus 1 MiB, with
// a mutable deep copy of them counted in, is refused as corrupt. Writers fail (0 or NULL with kCFPropertyListWriteStreamError) for
// objects that are no property list, for non-string dictionary keys and for values the format cannot
// represent (dates that are not a number; XML: control characters in strings, dates outside the years
// 1 to 9999).
#pragma once

#include <CoreFoundation/CFBase.h>

typedef CFIndex CFPropertyListFormat;
enum : CFIndex {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

// Codes of the errors in kCFErrorDomainCocoa.
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851,
};

// Deepest nesting of containers that is read or written.
enum : CFIndex { kCFPropertyListMaxDepth = 250 };

// Reads a binary or XML property list. `format` (optional) receives the format that was read.
CF_EXPORT CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                                         CFOptionFlags options, CFPropertyListFormat* format,
                                                         CFErrorRef* error);

// Reads streamLength bytes (0: up to the end) from an open stream and parses them.
CF_EXPORT CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                           CFIndex streamLength, CFOptionFlags options,
                                                           CFPropertyListFormat* format, CFErrorRef* error);

// Writes to an open stream in the binary or XML format; returns the number of bytes written, or 0.
// `options` is reserved and must be 0.
CF_EXPORT CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                      CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);

CF_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                             CFPropertyListFormat format, CFOptionFlags options,
                                             CFErrorRef* error);

// A copy of every level. With kCFPropertyListMutableContainers the arrays and dictionaries are
// mutable; with kCFPropertyListMutableContainersAndLeaves the strings and data are mutable too
// (dictionary keys stay immutable). NULL when propertyList holds objects that are no property list.
CF_EXPORT CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                                         CFPropertyListRef propertyList,
                                                         CFOptionFlags mutabilityOption);

CF_EXPORT Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

// Older forms; failures come back as a description string (create rule) instead of a CFError.
CF_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                            CFOptionFlags mutabilityOption,
                                                            CFStringRef* errorString);
CF_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
CF_EXPORT CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                           CFIndex streamLength,
                                                           CFOptionFlags mutabilityOption,
                                                           CFPropertyListFormat* format,
                                                           CFStringRef* errorString);
CF_EXPORT CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                              CFPropertyListFormat format, CFStringRef* errorString);
