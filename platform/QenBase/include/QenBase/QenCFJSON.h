// Reading a JSON object file into a CF dictionary.
//
// QenCFDictionaryCreateWithContentsOfJSONAtURL reads the file of a file URL holding one JSON object
// and returns it as an immutable dictionary: objects as dictionaries (a repeated member keeps the
// last value), arrays as arrays, strings as strings, integers as 64-bit numbers (larger ones as
// doubles), other numbers as doubles, true and false as the CF booleans, null as kCFNull.
//
// Limits: files above kQenJSONMaxFileBytes and nesting deeper than kQenJSONMaxDepth are refused, so a
// hostile file costs bounded memory and stack. With kQenJSONReadTrustedFileOnly in options, the file
// is read only when it is a regular file reached without following a final symbolic link, owned by
// root or by the process's effective user, and writable by neither group nor others (a file that
// decides what a process sends must be one that only the process's own user can change).
//
// Ownership: create rule; *outError (when outError is not NULL) receives a new error that the caller
// releases: kCFErrorDomainPOSIX with errno for a file that cannot be read or is refused,
// kCFErrorDomainCocoa 3840 for text that is no JSON object within the limits.
// Threads: any. Errors: NULL, never an exception.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

enum : CFOptionFlags {
    kQenJSONReadTrustedFileOnly = 1,
};

inline constexpr size_t kQenJSONMaxFileBytes = 1 << 20;
inline constexpr size_t kQenJSONMaxDepth = 64;

QENBASE_EXPORT CFDictionaryRef QenCFDictionaryCreateWithContentsOfJSONAtURL(CFAllocatorRef allocator,
                                                                            CFURLRef url,
                                                                            CFOptionFlags options,
                                                                            CFErrorRef* outError);

// The same for JSON text in memory (no file rules apply; the size limit does).
QENBASE_EXPORT CFDictionaryRef QenCFDictionaryCreateWithJSONBytes(CFAllocatorRef allocator,
                                                                  const UInt8* bytes, size_t length,
                                                                  CFErrorRef* outError);
