// Making streams of new kinds (for the stand-ins built on CoreFoundation, such as an HTTP read stream).
//
// A stream kind is a table of callbacks plus an info pointer that the stream owns: the finalize
// callback frees it when the stream goes (also when _CF...StreamCreate fails, then with a NULL
// stream, so info never leaks).
// The generic stream keeps the status, the error and the client; the callbacks only move bytes and
// report what happened. Each callback gets the stream and the info. A callback left NULL means:
//   open               the stream opens at once;
//   read / write       -1 with the POSIX error ENOTSUP;
//   getBuffer          CFReadStreamGetBuffer answers NULL with a count of 0;
//   canRead / canWrite true;
//   close, requestEvents, schedule, unschedule, finalize: nothing to do;
//   copyProperty / setProperty: no properties (NULL, false);
//   copyError          the generic mapping (POSIX and OSStatus domains; others by number).
// Callbacks are called only in the states where the public function acts: open once, from NotOpen;
// read, getBuffer and write while Opening or Open; close once, if open was called. An asynchronous
// stream reports progress with _CF...StreamSignalEvent from the thread it is scheduled on; the generic
// stream updates its status (OpenCompleted: Open, EndEncountered: AtEnd, ErrorOccurred: Error with the
// error given) and then calls the client when it asked for that event.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFStream.h>

typedef struct {
    CFIndex version; // 0
    // False with *error set when the stream cannot open. *openComplete (true on entry) is set to false
    // when opening goes on in the background and ends with an OpenCompleted or ErrorOccurred event.
    Boolean (*open)(CFReadStreamRef stream, CFStreamError* error, Boolean* openComplete, void* info);
    // bufferLength > 0. The number of bytes read, or -1 with *error set. *atEOF (false on entry) is set
    // when no byte follows those returned. May block until a byte comes.
    CFIndex (*read)(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength, CFStreamError* error,
                    Boolean* atEOF, void* info);
    // As read, but gives out the stream's own bytes: at most maxBytesToRead (> 0) in *numBytesRead.
    // NULL with *numBytesRead 0 when the stream has no bytes of its own to give.
    const UInt8* (*getBuffer)(CFReadStreamRef stream, CFIndex maxBytesToRead, CFIndex* numBytesRead,
                              CFStreamError* error, Boolean* atEOF, void* info);
    Boolean (*canRead)(CFReadStreamRef stream, void* info);
    void (*close)(CFReadStreamRef stream, void* info);
    CFTypeRef (*copyProperty)(CFReadStreamRef stream, CFStringRef propertyName, void* info);
    Boolean (*setProperty)(CFReadStreamRef stream, CFStringRef propertyName, CFTypeRef propertyValue,
                           void* info);
    // The events the client now asks for (0 when the client went).
    void (*requestEvents)(CFReadStreamRef stream, CFOptionFlags streamEvents, void* info);
    void (*schedule)(CFReadStreamRef stream, CFRunLoopRef runLoop, CFStringRef runLoopMode, void* info);
    void (*unschedule)(CFReadStreamRef stream, CFRunLoopRef runLoop, CFStringRef runLoopMode, void* info);
    // A new CFError for a stream error of this kind (create rule), or NULL for the generic mapping.
    CFErrorRef (*copyError)(CFReadStreamRef stream, CFStreamError error, void* info);
    void (*finalize)(CFReadStreamRef stream, void* info);
} _CFReadStreamCallBacks;

typedef struct {
    CFIndex version; // 0
    Boolean (*open)(CFWriteStreamRef stream, CFStreamError* error, Boolean* openComplete, void* info);
    // bufferLength > 0. The number of bytes written (0 only when full), or -1 with *error set. *atEnd
    // (false on entry) is set when the stream takes no further byte.
    CFIndex (*write)(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength, CFStreamError* error,
                     Boolean* atEnd, void* info);
    Boolean (*canWrite)(CFWriteStreamRef stream, void* info);
    void (*close)(CFWriteStreamRef stream, void* info);
    CFTypeRef (*copyProperty)(CFWriteStreamRef stream, CFStringRef propertyName, void* info);
    Boolean (*setProperty)(CFWriteStreamRef stream, CFStringRef propertyName, CFTypeRef propertyValue,
                           void* info);
    void (*requestEvents)(CFWriteStreamRef stream, CFOptionFlags streamEvents, void* info);
    void (*schedule)(CFWriteStreamRef stream, CFRunLoopRef runLoop, CFStringRef runLoopMode, void* info);
    void (*unschedule)(CFWriteStreamRef stream, CFRunLoopRef runLoop, CFStringRef runLoopMode, void* info);
    CFErrorRef (*copyError)(CFWriteStreamRef stream, CFStreamError error, void* info);
    void (*finalize)(CFWriteStreamRef stream, void* info);
} _CFWriteStreamCallBacks;

// callbacks must stay valid for the stream's life (normally a static table); version must be 0.
CF_EXPORT CFReadStreamRef _CFReadStreamCreate(CFAllocatorRef alloc, const _CFReadStreamCallBacks* callbacks,
                                              void* info);
CF_EXPORT CFWriteStreamRef _CFWriteStreamCreate(CFAllocatorRef alloc,
                                                const _CFWriteStreamCallBacks* callbacks, void* info);

// The info given at creation; NULL for NULL.
CF_EXPORT void* _CFReadStreamGetInfo(CFReadStreamRef stream);
CF_EXPORT void* _CFWriteStreamGetInfo(CFWriteStreamRef stream);

// error is read only for kCFStreamEventErrorOccurred (NULL there: {kCFStreamErrorDomainCustom, 0}).
// Events after the stream was closed, or after it failed, are dropped.
CF_EXPORT void _CFReadStreamSignalEvent(CFReadStreamRef stream, CFStreamEventType event,
                                        const CFStreamError* error);
CF_EXPORT void _CFWriteStreamSignalEvent(CFWriteStreamRef stream, CFStreamEventType event,
                                         const CFStreamError* error);
