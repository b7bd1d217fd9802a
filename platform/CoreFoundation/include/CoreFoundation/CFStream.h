// CFReadStream and CFWriteStream: byte streams over memory, files and (from other stand-ins, through
// CFStreamAbstract.h) the network.
//
// A stream is opened once and closed once; it cannot be reopened. Read and Write answer the byte count,
// 0 at the end (a read stream that has delivered everything, a fixed buffer that is full) and -1 when
// the stream is not open or failed; after a failure GetError/CopyError tell why (POSIX errno values for
// memory and file streams). Memory read streams read the caller's bytes in place, without copying, and
// give them out with CFReadStreamGetBuffer. A stream belongs to one thread at a time; client callbacks
// run on the thread of the run loop the stream is scheduled on. Memory and file streams never block
// for long and send no events: they keep the client and the scheduling for streams that do.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef struct __CFRunLoop* CFRunLoopRef;

typedef CFIndex CFStreamStatus;
enum : CFStreamStatus {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7,
};

typedef CFOptionFlags CFStreamEventType;
enum : CFStreamEventType {
    kCFStreamEventNone = 0,
    kCFStreamEventOpenCompleted = 1,
    kCFStreamEventHasBytesAvailable = 2,
    kCFStreamEventCanAcceptBytes = 4,
    kCFStreamEventErrorOccurred = 8,
    kCFStreamEventEndEncountered = 16,
};

typedef CFIndex CFStreamErrorDomain;
enum : CFStreamErrorDomain {
    kCFStreamErrorDomainCustom = -1,
    kCFStreamErrorDomainPOSIX = 1,
    kCFStreamErrorDomainMacOSStatus = 2,
};

// {0, 0} when there is no error.
typedef struct {
    CFIndex domain;
    SInt32 error;
} CFStreamError;

typedef struct {
    CFIndex version; // 0
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef stream, CFStreamEventType type,
                                           void* clientCallBackInfo);
typedef void (*CFWriteStreamClientCallBack)(CFWriteStreamRef stream, CFStreamEventType type,
                                            void* clientCallBackInfo);

typedef CFStringRef CFStreamPropertyKey;
// CFNumber (64-bit integer): the read or write position of a file stream; may be set before opening.
CF_EXPORT const CFStreamPropertyKey kCFStreamPropertyFileCurrentOffset;
// CFBoolean: a file write stream appends instead of truncating; set before opening.
CF_EXPORT const CFStreamPropertyKey kCFStreamPropertyAppendToFile;
// CFData: a copy of everything written so far to a stream with allocated buffers.
CF_EXPORT const CFStreamPropertyKey kCFStreamPropertyDataWritten;

CF_EXPORT CFTypeID CFReadStreamGetTypeID(void);
CF_EXPORT CFTypeID CFWriteStreamGetTypeID(void);

// Read streams. The bytes must stay valid until the stream is released; the stream then frees them with
// bytesDeallocator (NULL: the default allocator, that is free(); kCFAllocatorNull: not freed). NULL
// when bytes is NULL with a length above 0 or the length is negative.
CF_EXPORT CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                                            CFIndex length, CFAllocatorRef bytesDeallocator);
// A file URL; NULL for another kind of URL.
CF_EXPORT CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
// The file at a file-system path (NUL-terminated, UTF-8); the file is opened by CFReadStreamOpen.
CF_EXPORT CFReadStreamRef _CFReadStreamCreateWithFilePath(CFAllocatorRef alloc, const char* path);

CF_EXPORT CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
CF_EXPORT CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
// NULL when the stream has no error.
CF_EXPORT CFErrorRef CFReadStreamCopyError(CFReadStreamRef stream);
// True when the stream opened or is opening; false on failure (see GetError) or when not NotOpen.
CF_EXPORT Boolean CFReadStreamOpen(CFReadStreamRef stream);
CF_EXPORT void CFReadStreamClose(CFReadStreamRef stream);
CF_EXPORT Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);
CF_EXPORT CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
// The stream's own buffer of unread bytes, at most maxBytesToRead of them (<= 0: all there are), which
// count as read. *numBytesRead: the count, 0 at the end, -1 when not open or failed. NULL when the
// stream has no such buffer (then read with CFReadStreamRead) or gives no bytes. The bytes stay valid
// until the next operation on the stream.
CF_EXPORT const UInt8* CFReadStreamGetBuffer(CFReadStreamRef stream, CFIndex maxBytesToRead,
                                             CFIndex* numBytesRead);
// NULL for unknown properties.
CF_EXPORT CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStreamPropertyKey propertyName);
// False when the stream does not take the property or the value now.
CF_EXPORT Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStreamPropertyKey propertyName,
                                          CFTypeRef propertyValue);
// Events to deliver to clientCB (NULL: remove the client); the context's info is retained. True when
// the stream keeps the client.
CF_EXPORT Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags streamEvents,
                                        CFReadStreamClientCallBack clientCB,
                                        CFStreamClientContext* clientContext);
CF_EXPORT void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop,
                                               CFStringRef runLoopMode);
CF_EXPORT void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop,
                                                 CFStringRef runLoopMode);

// Write streams. A fixed buffer is the caller's and must outlive the stream; once it is full the
// stream is at its end. Allocated buffers come from bufferAllocator (NULL: the default allocator).
CF_EXPORT CFWriteStreamRef CFWriteStreamCreateWithBuffer(CFAllocatorRef alloc, UInt8* buffer,
                                                         CFIndex bufferCapacity);
CF_EXPORT CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef alloc,
                                                                   CFAllocatorRef bufferAllocator);
// A file URL; NULL for another kind of URL. The file is created (mode 0666 less the umask) or
// truncated by CFWriteStreamOpen, unless kCFStreamPropertyAppendToFile is set.
CF_EXPORT CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
CF_EXPORT CFWriteStreamRef _CFWriteStreamCreateWithFilePath(CFAllocatorRef alloc, const char* path);

CF_EXPORT CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
CF_EXPORT CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream);
CF_EXPORT CFErrorRef CFWriteStreamCopyError(CFWriteStreamRef stream);
CF_EXPORT Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
CF_EXPORT void CFWriteStreamClose(CFWriteStreamRef stream);
CF_EXPORT Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);
CF_EXPORT CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength);
CF_EXPORT CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStreamPropertyKey propertyName);
CF_EXPORT Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStreamPropertyKey propertyName,
                                           CFTypeRef propertyValue);
CF_EXPORT Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags streamEvents,
                                         CFWriteStreamClientCallBack clientCB,
                                         CFStreamClientContext* clientContext);
CF_EXPORT void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef runLoop,
                                                CFStringRef runLoopMode);
CF_EXPORT void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef runLoop,
                                                  CFStringRef runLoopMode);
