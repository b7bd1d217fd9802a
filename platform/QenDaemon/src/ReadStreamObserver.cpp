// ReadStreamObserver: the stream's client on a run loop; reads and discards the body and turns the
// stream's events into the observer's notifications.
#include <QenDaemon/ReadStreamObserver.h>

namespace QenDaemon {

namespace {

// Connects a read stream to the observer's virtual notifications through a run loop. addToRunLoop
// registers clientCallBack with the observer as its info pointer, and open starts the stream; the
// callback then drains arriving bytes or forwards the open, error and end events. close,
// disposeStream and the two ending events all go through detach, which undoes the registration.
// The stream must be stored in _readStream before addToRunLoop or open, which otherwise do nothing
// useful.
constexpr CFOptionFlags kObservedEvents = kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable |
                                          kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;

// Keeps the stream alive through a callback in which its observer may release it.
class StreamHold {
public:
    explicit StreamHold(CFReadStreamRef stream) : _stream(stream) { CFRetain(_stream); }
    ~StreamHold() { CFRelease(_stream); }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;

private:
    CFReadStreamRef _stream;
};

} // namespace

ReadStreamObserver::ReadStreamObserver() : _readStream(nullptr), _runLoop(nullptr) {}

ReadStreamObserver::~ReadStreamObserver() {
    disposeStream();
}

void ReadStreamObserver::addToRunLoop(CFRunLoopRef runLoop) {
    if (_readStream == nullptr || runLoop == nullptr) return;
    // Drops any earlier registration first, so a second call moves the stream to the new loop
    // instead of scheduling it on both.
    detach();
    // Without retain and release callbacks the stream holds a bare pointer to the observer, so
    // detach must run before the observer is gone; the destructor sees to that.
    CFStreamClientContext context = {0, this, nullptr, nullptr, nullptr};
    CFReadStreamSetClient(_readStream, kObservedEvents, clientCallBack, &context);
    CFReadStreamScheduleWithRunLoop(_readStream, runLoop, kCFRunLoopDefaultMode);
    _runLoop = runLoop;
}

bool ReadStreamObserver::open() {
    return _readStream != nullptr && CFReadStreamOpen(_readStream);
}

void ReadStreamObserver::close() {
    if (_readStream == nullptr) return;
    detach();
    CFReadStreamClose(_readStream);
}

void ReadStreamObserver::disposeStream() {
    if (_readStream == nullptr) return;
    close();
    CFRelease(_readStream);
    _readStream = nullptr;
}

void ReadStreamObserver::detach() {
    // Clearing _runLoop lets this run twice: a close after the end event skips the unscheduling.
    CFReadStreamSetClient(_readStream, kCFStreamEventNone, nullptr, nullptr);
    if (_runLoop != nullptr) {
        CFReadStreamUnscheduleFromRunLoop(_readStream, _runLoop, kCFRunLoopDefaultMode);
        _runLoop = nullptr;
    }
}

void ReadStreamObserver::drain() {
    UInt8 buffer[16384];
    while (CFReadStreamHasBytesAvailable(_readStream)) {
        // Zero means the end and a negative count an error; either stops the loop, and the
        // notifications come from the stream's own events.
        if (CFReadStreamRead(_readStream, buffer, sizeof buffer) <= 0) break;
    }
}

void ReadStreamObserver::clientCallBack(CFReadStreamRef stream, CFStreamEventType type, void* info) {
    ReadStreamObserver* observer = static_cast<ReadStreamObserver*>(info);
    if (observer == nullptr || stream != observer->_readStream) return;
    StreamHold hold(stream);
    try {
        switch (type) {
        case kCFStreamEventOpenCompleted:
            observer->streamOpenCompleted();
            break;
        case kCFStreamEventHasBytesAvailable:
            observer->drain();
            break;
        case kCFStreamEventErrorOccurred: {
            const CFStreamError error = CFReadStreamGetError(stream);
            observer->detach(); // a stream ends once
            observer->streamErrorOccurred(error);
            break;
        }
        case kCFStreamEventEndEncountered:
            // Detaching comes before the notification because the notification may destroy the
            // observer; after it, only the held stream is touched.
            observer->detach();
            observer->streamEndEncountered();
            break;
        default:
            break;
        }
    } catch (...) {
        // Exceptions must not unwind into the stream; observers report their own failures.
    }
}

} // namespace QenDaemon
