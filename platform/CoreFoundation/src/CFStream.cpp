// The generic read and write streams: status, error and client, around a kind's callbacks
// (CFStreamAbstract.h). Read and write streams share one implementation, templated on the kind.
#include "CFScopedRef.h"

#include <CoreFoundation/CFStreamAbstract.h>

#include <cerrno>
#include <climits>
#include <cstdio>

// Property names are not interpreted by the generic code; copyStreamProperty and setStreamProperty
// pass them on to the kind's callbacks.
const CFStreamPropertyKey kCFStreamPropertyFileCurrentOffset = CFSTR("kCFStreamPropertyFileCurrentOffset");
const CFStreamPropertyKey kCFStreamPropertyAppendToFile = CFSTR("kCFStreamPropertyAppendToFile");
const CFStreamPropertyKey kCFStreamPropertyDataWritten = CFSTR("kCFStreamPropertyDataWritten");

namespace {

// The state both directions share. The status moves from not open, perhaps through opening, to
// open, and switches to reading or writing for the length of a transfer callback. At end, error
// and closed stop further transfers.
template <class CallBacks, class ClientCallBack> struct StreamCore {
    // Borrowed, not copied, so a kind's callback table must outlive its streams.
    const CallBacks* callbacks;
    void* info;
    CFStreamStatus status = kCFStreamStatusNotOpen;
    // A domain of 0 means that no error has been recorded.
    CFStreamError error = {0, 0};
    // Set even when opening fails, so that the kind's close callback still runs and can undo a
    // partial open.
    bool openCalled = false;
    CFOptionFlags clientEvents = 0;
    ClientCallBack clientCallBack = nullptr;
    CFStreamClientContext clientContext = {0, nullptr, nullptr, nullptr, nullptr};

    StreamCore(const CallBacks* cb, void* i) : callbacks(cb), info(i) {}
};

} // namespace

struct __CFReadStream : __CFRuntimeBase {
    StreamCore<_CFReadStreamCallBacks, CFReadStreamClientCallBack> core;

    __CFReadStream(const __CFRuntimeClass* cls, const _CFReadStreamCallBacks* cb, void* info)
        : __CFRuntimeBase(cls, 0), core(cb, info) {}
};

struct __CFWriteStream : __CFRuntimeBase {
    StreamCore<_CFWriteStreamCallBacks, CFWriteStreamClientCallBack> core;

    __CFWriteStream(const __CFRuntimeClass* cls, const _CFWriteStreamCallBacks* cb, void* info)
        : __CFRuntimeBase(cls, 0), core(cb, info) {}
};

namespace {

// Declared ahead because the class tables below need its address, while its body needs both stream
// types.
template <class Stream> void destroyStream(CFTypeRef cf);

const __CFRuntimeClass kReadStreamClass = {
    _kCFRuntimeIDReadStream, "CFReadStream", destroyStream<__CFReadStream>, nullptr, nullptr, nullptr};
const __CFRuntimeClass kWriteStreamClass = {
    _kCFRuntimeIDWriteStream, "CFWriteStream", destroyStream<__CFWriteStream>, nullptr, nullptr, nullptr};

// Turns a reference of the wrong type into null. The shared templates test for null, so the public
// functions can pass the result straight on.
template <class Stream> Stream* streamOf(CFTypeRef cf, CFTypeID typeID) {
    return _CFIsType(cf, typeID) ? static_cast<Stream*>(const_cast<void*>(cf)) : nullptr;
}
__CFReadStream* readStreamOf(CFReadStreamRef stream) {
    return streamOf<__CFReadStream>(stream, _kCFRuntimeIDReadStream);
}
__CFWriteStream* writeStreamOf(CFWriteStreamRef stream) {
    return streamOf<__CFWriteStream>(stream, _kCFRuntimeIDWriteStream);
}

template <class Core> void fail(Core& core, CFStreamError error) {
    if (error.domain == 0) error = {kCFStreamErrorDomainPOSIX, EIO}; // a failure always names an error
    core.error = error;
    core.status = kCFStreamStatusError;
}

// Opening counts too, so a transfer may be tried before the open has completed. Reading and
// writing do not, so a transfer started from inside a transfer callback is refused.
template <class Core> bool canTransfer(const Core& core) {
    return core.status == kCFStreamStatusOpen || core.status == kCFStreamStatusOpening;
}

// Clearing the context after the release keeps a later call, such as the one from destroyStream,
// from releasing the same info twice.
template <class Core> void releaseClient(Core& core) {
    if (core.clientContext.release != nullptr) core.clientContext.release(core.clientContext.info);
    core.clientContext = {0, nullptr, nullptr, nullptr, nullptr};
    core.clientCallBack = nullptr;
    core.clientEvents = 0;
}

template <class Stream> void destroyStream(CFTypeRef cf) {
    Stream* stream = static_cast<Stream*>(const_cast<void*>(cf));
    auto& core = stream->core;
    // A stream that was opened but not closed is closed here, including one in the error state.
    // The closed status shows that closeStream has already made the call.
    if (core.openCalled && core.status != kCFStreamStatusClosed && core.callbacks->close != nullptr) {
        core.callbacks->close(stream, core.info);
    }
    releaseClient(core);
    // Finalize comes last among the callbacks because close still uses info.
    if (core.callbacks->finalize != nullptr) core.callbacks->finalize(stream, core.info);
    _CFRuntimeDestroy<Stream>(cf);
}

template <class Stream, class CallBacks>
Stream* createStream(const __CFRuntimeClass* cls, const CallBacks* callbacks, void* info) {
    if (callbacks == nullptr || callbacks->version != 0) return nullptr;
    Stream* stream = _CFRuntimeCreate<Stream>(cls, callbacks, info);
    // When no stream could be allocated, info is finalized here with a null stream, so a kind's
    // finalize must accept one. A table rejected by the check above leaves info with the caller.
    if (stream == nullptr && callbacks->finalize != nullptr) callbacks->finalize(nullptr, info);
    return stream;
}

template <class Stream> Boolean openStream(Stream* stream) {
    // A stream can be opened once: after an error or a close the status is no longer "not open",
    // and the call returns false.
    if (stream == nullptr || stream->core.status != kCFStreamStatusNotOpen) return false;
    auto& core = stream->core;
    core.openCalled = true;
    // Starts as true, so a kind without an open callback, or one that leaves the flag alone, is
    // open at once. A kind that sets it to false stays in the opening state until it signals the
    // open-completed event or a transfer succeeds.
    Boolean complete = true;
    CFStreamError error = {0, 0};
    if (core.callbacks->open != nullptr && !core.callbacks->open(stream, &error, &complete, core.info)) {
        fail(core, error);
        return false;
    }
    // An event signalled during open has already moved the status on.
    if (core.status == kCFStreamStatusNotOpen)
        core.status = complete ? kCFStreamStatusOpen : kCFStreamStatusOpening;
    return true;
}

template <class Stream> void closeStream(Stream* stream) {
    if (stream == nullptr || stream->core.status == kCFStreamStatusClosed) return;
    auto& core = stream->core;
    // Set before the callback, so events signalled during close are dropped and a nested close
    // returns at the check above. A stream closed before it was opened skips the callback and
    // cannot be opened later.
    core.status = kCFStreamStatusClosed;
    if (core.openCalled && core.callbacks->close != nullptr) core.callbacks->close(stream, core.info);
}

template <class Stream> CFStreamError streamError(const Stream* stream) {
    return stream == nullptr ? CFStreamError{0, 0} : stream->core.error;
}

CFErrorRef createGenericError(CFStreamError error) {
    if (error.domain == kCFStreamErrorDomainPOSIX)
        return CFErrorCreate(nullptr, kCFErrorDomainPOSIX, error.error, nullptr);
    if (error.domain == kCFStreamErrorDomainMacOSStatus) {
        return CFErrorCreate(nullptr, kCFErrorDomainOSStatus, error.error, nullptr);
    }
    char name[48];
    // Domains without a CFError counterpart get a name made from their number: domain 7 gives
    // "CFStreamErrorDomain7". The prefix has 19 characters and a 64-bit number at most 20 with its
    // sign, so 48 bytes are enough.
    std::snprintf(name, sizeof name, "CFStreamErrorDomain%ld", static_cast<long>(error.domain));
    // The holder drops the reference to the name on return, after CFErrorCreate has used it.
    _CFScopedRef<CFStringRef> domain(CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII));
    return domain ? CFErrorCreate(nullptr, domain.get(), error.error, nullptr) : nullptr;
}

template <class Stream> CFErrorRef copyStreamError(Stream* stream) {
    if (stream == nullptr || stream->core.error.domain == 0) return nullptr;
    auto& core = stream->core;
    if (core.callbacks->copyError != nullptr) {
        // The kind may supply a more detailed error; when it returns NULL, the generic one is
        // built from the recorded domain and code. The caller releases either.
        if (CFErrorRef error = core.callbacks->copyError(stream, core.error, core.info)) return error;
    }
    return createGenericError(core.error);
}

template <class Stream> CFTypeRef copyStreamProperty(Stream* stream, CFStringRef propertyName) {
    // The status is not checked, so properties can be read before opening and after closing, as
    // far as the kind allows.
    if (stream == nullptr || propertyName == nullptr || stream->core.callbacks->copyProperty == nullptr)
        return nullptr;
    return stream->core.callbacks->copyProperty(stream, propertyName, stream->core.info);
}

template <class Stream> Boolean setStreamProperty(Stream* stream, CFStringRef propertyName, CFTypeRef value) {
    if (stream == nullptr || propertyName == nullptr || stream->core.callbacks->setProperty == nullptr)
        return false;
    return stream->core.callbacks->setProperty(stream, propertyName, value, stream->core.info);
}

template <class Stream, class ClientCallBack>
Boolean setStreamClient(Stream* stream, CFOptionFlags events, ClientCallBack callBack,
                        CFStreamClientContext* context) {
    if (stream == nullptr) return false;
    // The context version matters only when a client is being set. A null callback removes the
    // client and ignores the context.
    if (callBack != nullptr && context != nullptr && context->version != 0) return false;
    auto& core = stream->core;
    CFStreamClientContext fresh = {0, nullptr, nullptr, nullptr, nullptr};
    if (callBack != nullptr && context != nullptr) {
        fresh = *context;
        // The new info is retained before releaseClient lets go of the old one. If both are the
        // same object, the reverse order could destroy it in between.
        if (fresh.retain != nullptr) fresh.info = fresh.retain(fresh.info);
    }
    releaseClient(core);
    if (callBack != nullptr) {
        core.clientContext = fresh;
        core.clientCallBack = callBack;
        core.clientEvents = events;
    }
    // The kind is told the mask now in force, which is 0 once the client has been removed.
    if (core.callbacks->requestEvents != nullptr)
        core.callbacks->requestEvents(stream, core.clientEvents, core.info);
    return true;
}

template <class Stream>
void signalStreamEvent(Stream* stream, CFStreamEventType event, const CFStreamError* error) {
    if (stream == nullptr) return;
    auto& core = stream->core;
    // Closed and error are final: later events neither change the status nor reach the client.
    if (core.status == kCFStreamStatusClosed || core.status == kCFStreamStatusError) return;
    switch (event) {
    case kCFStreamEventOpenCompleted:
        // The "not open" case arises when the kind signals completion from inside its open
        // callback; openStream then sees the changed status and leaves it alone.
        if (core.status == kCFStreamStatusOpening || core.status == kCFStreamStatusNotOpen) {
            core.status = kCFStreamStatusOpen;
        }
        break;
    case kCFStreamEventEndEncountered:
        core.status = kCFStreamStatusAtEnd;
        break;
    case kCFStreamEventErrorOccurred:
        // Without details the error becomes code 0 in the custom domain. A given error whose
        // domain is 0 is turned into EIO by fail.
        fail(core, error != nullptr ? *error : CFStreamError{kCFStreamErrorDomainCustom, 0});
        break;
    default:
        break;
    }
    // The status has been updated by now, so a client asking for it in the callback sees the new
    // one. Events outside the mask still change the status but are not delivered.
    if (core.clientCallBack == nullptr || (core.clientEvents & event) == 0) return;
    // The client may release the stream from its callback.
    CFRetain(stream);
    core.clientCallBack(stream, event, core.clientContext.info);
    // May destroy the stream, so nothing after this line may touch stream or core.
    CFRelease(stream);
}

// Recorded by the read and write functions when the kind lacks the matching callback.
constexpr CFStreamError kNotSupported = {kCFStreamErrorDomainPOSIX, ENOTSUP};

} // namespace

// Read streams.

CFTypeID CFReadStreamGetTypeID(void) {
    return _kCFRuntimeIDReadStream;
}

CFReadStreamRef _CFReadStreamCreate(CFAllocatorRef, const _CFReadStreamCallBacks* callbacks, void* info) {
    return createStream<__CFReadStream>(&kReadStreamClass, callbacks, info);
}

void* _CFReadStreamGetInfo(CFReadStreamRef stream) {
    __CFReadStream* s = readStreamOf(stream);
    // The pointer still belongs to the stream, which passes it to finalize when it is destroyed.
    return s == nullptr ? nullptr : s->core.info;
}

void _CFReadStreamSignalEvent(CFReadStreamRef stream, CFStreamEventType event, const CFStreamError* error) {
    signalStreamEvent(readStreamOf(stream), event, error);
}

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) {
    __CFReadStream* s = readStreamOf(stream);
    // A reference that is no read stream reports an error status, while CFReadStreamGetError gives
    // domain 0 for it.
    return s == nullptr ? kCFStreamStatusError : s->core.status;
}

CFStreamError CFReadStreamGetError(CFReadStreamRef stream) {
    return streamError(readStreamOf(stream));
}

CFErrorRef CFReadStreamCopyError(CFReadStreamRef stream) {
    return copyStreamError(readStreamOf(stream));
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) {
    return openStream(readStreamOf(stream));
}

void CFReadStreamClose(CFReadStreamRef stream) {
    closeStream(readStreamOf(stream));
}

Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream) {
    __CFReadStream* s = readStreamOf(stream);
    if (s == nullptr || !canTransfer(s->core)) return false;
    // A kind without canRead is taken to be readable, so a true result does not promise that a
    // read returns at once.
    return s->core.callbacks->canRead == nullptr || s->core.callbacks->canRead(s, s->core.info);
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength) {
    __CFReadStream* s = readStreamOf(stream);
    if (s == nullptr) return -1;
    auto& core = s->core;
    // The end is tested before the arguments, so reads after the end keep returning 0 and not -1.
    if (core.status == kCFStreamStatusAtEnd) return 0;
    if (!canTransfer(core) || bufferLength < 0 || (buffer == nullptr && bufferLength > 0)) return -1;
    // An empty request on an open stream returns 0 without calling the kind, so 0 means end of
    // stream only when bufferLength was positive.
    if (bufferLength == 0) return 0;
    if (core.callbacks->read == nullptr) {
        fail(core, kNotSupported);
        return -1;
    }
    // Marks the transfer as running. This blocks nested reads, and lets the code after the
    // callback see whether an event or a close changed the status in the meantime.
    core.status = kCFStreamStatusReading;
    CFStreamError error = {0, 0};
    Boolean atEOF = false;
    CFIndex count = core.callbacks->read(s, buffer, bufferLength, &error, &atEOF, core.info);
    if (count < 0) {
        // If the kind signalled an error event during the read, that error is already recorded and
        // must not be overwritten.
        if (core.status != kCFStreamStatusError) fail(core, error);
        return -1;
    }
    // Only an undisturbed read sets the next status. If the callback closed the stream or
    // signalled the end, that status stays. A read begun while opening ends as open.
    if (core.status == kCFStreamStatusReading)
        core.status = atEOF ? kCFStreamStatusAtEnd : kCFStreamStatusOpen;
    // Keeps the result within the caller's buffer: if the kind reports 10 for a request of 8, the
    // caller gets 8.
    return count < bufferLength ? count : bufferLength;
}

const UInt8* CFReadStreamGetBuffer(CFReadStreamRef stream, CFIndex maxBytesToRead, CFIndex* numBytesRead) {
    CFIndex ignored;
    // Gives the code below a valid place to write when the caller does not want the count.
    if (numBytesRead == nullptr) numBytesRead = &ignored;
    __CFReadStream* s = readStreamOf(stream);
    *numBytesRead = -1;
    if (s == nullptr) return nullptr;
    auto& core = s->core;
    if (core.status == kCFStreamStatusAtEnd) {
        *numBytesRead = 0;
        return nullptr;
    }
    if (!canTransfer(core)) return nullptr;
    *numBytesRead = 0;
    // A count of 0 with a null result means that no direct buffer is on offer; the stream stays
    // usable and the caller can turn to CFReadStreamRead.
    if (core.callbacks->getBuffer == nullptr) return nullptr;
    // Zero or a negative maximum stands for no limit.
    if (maxBytesToRead <= 0) maxBytesToRead = LONG_MAX;
    core.status = kCFStreamStatusReading;
    CFStreamError error = {0, 0};
    Boolean atEOF = false;
    CFIndex count = 0;
    const UInt8* bytes = core.callbacks->getBuffer(s, maxBytesToRead, &count, &error, &atEOF, core.info);
    // Failure is recognised by the error's domain, not by a null pointer, because a kind may
    // return null merely for having no bytes to lend.
    if (error.domain != 0) {
        if (core.status != kCFStreamStatusError) fail(core, error);
        *numBytesRead = -1;
        return nullptr;
    }
    if (core.status == kCFStreamStatusReading)
        core.status = atEOF ? kCFStreamStatusAtEnd : kCFStreamStatusOpen;
    if (bytes == nullptr || count <= 0) return nullptr;
    *numBytesRead = count < maxBytesToRead ? count : maxBytesToRead;
    // The bytes remain the kind's property: the caller must not free them.
    return bytes;
}

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStreamPropertyKey propertyName) {
    return copyStreamProperty(readStreamOf(stream), propertyName);
}

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStreamPropertyKey propertyName,
                                CFTypeRef propertyValue) {
    return setStreamProperty(readStreamOf(stream), propertyName, propertyValue);
}

Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags streamEvents,
                              CFReadStreamClientCallBack clientCB, CFStreamClientContext* clientContext) {
    return setStreamClient(readStreamOf(stream), streamEvents, clientCB, clientContext);
}

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop, CFStringRef runLoopMode) {
    __CFReadStream* s = readStreamOf(stream);
    // The generic stream keeps no record of run loops or modes. The kind has to remember them, and
    // without the callback the request has no effect.
    if (s != nullptr && s->core.callbacks->schedule != nullptr) {
        s->core.callbacks->schedule(s, runLoop, runLoopMode, s->core.info);
    }
}

void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop,
                                       CFStringRef runLoopMode) {
    __CFReadStream* s = readStreamOf(stream);
    if (s != nullptr && s->core.callbacks->unschedule != nullptr) {
        s->core.callbacks->unschedule(s, runLoop, runLoopMode, s->core.info);
    }
}

// Write streams.

CFTypeID CFWriteStreamGetTypeID(void) {
    return _kCFRuntimeIDWriteStream;
}

CFWriteStreamRef _CFWriteStreamCreate(CFAllocatorRef, const _CFWriteStreamCallBacks* callbacks, void* info) {
    return createStream<__CFWriteStream>(&kWriteStreamClass, callbacks, info);
}

void* _CFWriteStreamGetInfo(CFWriteStreamRef stream) {
    __CFWriteStream* s = writeStreamOf(stream);
    return s == nullptr ? nullptr : s->core.info;
}

void _CFWriteStreamSignalEvent(CFWriteStreamRef stream, CFStreamEventType event, const CFStreamError* error) {
    signalStreamEvent(writeStreamOf(stream), event, error);
}

CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream) {
    __CFWriteStream* s = writeStreamOf(stream);
    // As for read streams, a wrong reference reports the error status.
    return s == nullptr ? kCFStreamStatusError : s->core.status;
}

CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream) {
    return streamError(writeStreamOf(stream));
}

CFErrorRef CFWriteStreamCopyError(CFWriteStreamRef stream) {
    return copyStreamError(writeStreamOf(stream));
}

Boolean CFWriteStreamOpen(CFWriteStreamRef stream) {
    return openStream(writeStreamOf(stream));
}

void CFWriteStreamClose(CFWriteStreamRef stream) {
    closeStream(writeStreamOf(stream));
}

Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream) {
    __CFWriteStream* s = writeStreamOf(stream);
    if (s == nullptr || !canTransfer(s->core)) return false;
    // A missing canWrite counts as ready, so the write itself may still block.
    return s->core.callbacks->canWrite == nullptr || s->core.callbacks->canWrite(s, s->core.info);
}

CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength) {
    __CFWriteStream* s = writeStreamOf(stream);
    if (s == nullptr) return -1;
    auto& core = s->core;
    // A kind that set atEnd on an earlier write takes no more bytes; 0 tells the caller so without
    // raising an error.
    if (core.status == kCFStreamStatusAtEnd) return 0;
    if (!canTransfer(core) || bufferLength < 0 || (buffer == nullptr && bufferLength > 0)) return -1;
    if (bufferLength == 0) return 0;
    if (core.callbacks->write == nullptr) {
        // Calling write on a kind without the callback puts the stream in the error state for
        // good, not just this call.
        fail(core, kNotSupported);
        return -1;
    }
    // Plays the same part as the reading status in CFReadStreamRead: nested writes are refused,
    // and changes made during the callback can be noticed.
    core.status = kCFStreamStatusWriting;
    CFStreamError error = {0, 0};
    Boolean atEnd = false;
    CFIndex count = core.callbacks->write(s, buffer, bufferLength, &error, &atEnd, core.info);
    if (count < 0) {
        // Keeps an error that the kind has already signalled from inside the callback.
        if (core.status != kCFStreamStatusError) fail(core, error);
        return -1;
    }
    if (core.status == kCFStreamStatusWriting)
        core.status = atEnd ? kCFStreamStatusAtEnd : kCFStreamStatusOpen;
    // The result may be smaller than bufferLength, so callers have to loop to send everything. If
    // 6 of 10 bytes are taken, the next call starts at buffer + 6. A count above the request is
    // cut to it.
    return count < bufferLength ? count : bufferLength;
}

CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStreamPropertyKey propertyName) {
    return copyStreamProperty(writeStreamOf(stream), propertyName);
}

Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStreamPropertyKey propertyName,
                                 CFTypeRef propertyValue) {
    return setStreamProperty(writeStreamOf(stream), propertyName, propertyValue);
}

Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags streamEvents,
                               CFWriteStreamClientCallBack clientCB, CFStreamClientContext* clientContext) {
    // The callback type is deduced from clientCB, so the read and write variants share one
    // implementation despite their different signatures.
    return setStreamClient(writeStreamOf(stream), streamEvents, clientCB, clientContext);
}

void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef runLoop,
                                      CFStringRef runLoopMode) {
    __CFWriteStream* s = writeStreamOf(stream);
    if (s != nullptr && s->core.callbacks->schedule != nullptr) {
        s->core.callbacks->schedule(s, runLoop, runLoopMode, s->core.info);
    }
}

void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef runLoop,
                                        CFStringRef runLoopMode) {
    __CFWriteStream* s = writeStreamOf(stream);
    // Takes the same run loop and mode as the schedule call; matching the two is left to the kind.
    if (s != nullptr && s->core.callbacks->unschedule != nullptr) {
        s->core.callbacks->unschedule(s, runLoop, runLoopMode, s->core.info);
    }
}
