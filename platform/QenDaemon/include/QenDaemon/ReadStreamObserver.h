// ReadStreamObserver: holds a read stream and becomes its client on a run loop.
//
// The subclass creates the stream and stores it in _readStream (the observer owns that reference).
// addToRunLoop makes the observer the stream's client and schedules the stream in the default mode;
// open() opens it. Bytes that arrive are read and discarded, so the stream always reaches its end;
// then streamEndEncountered is called, or
// streamErrorOccurred with the stream's error. After either of these the observer stops listening, so
// a stream ends once. The observer may be destroyed inside any of its notifications.
// close() stops listening and closes the stream but keeps _readStream, so its status stays readable;
// the destructor does the same and releases the stream.
// Threads: use an observer on the thread of the run loop its stream is scheduled on.
#pragma once

#include <QenDaemon/StreamObserver.h>

namespace QenDaemon {

class QENDAEMON_EXPORT ReadStreamObserver : public virtual StreamObserver {
public:
    ReadStreamObserver();
    ~ReadStreamObserver() override;

    // Schedules the held stream on the run loop (default mode) with this observer as its client.
    void addToRunLoop(CFRunLoopRef runLoop);
    // Opens the held stream; false when there is none or it does not open.
    bool open();
    // Stops listening, unschedules and closes the held stream (which stays held).
    void close();

protected:
    // Stops listening and releases the held stream.
    void disposeStream();

    CFReadStreamRef _readStream;

private:
    static void clientCallBack(CFReadStreamRef stream, CFStreamEventType type, void* info);
    void detach();
    void drain();

    CFRunLoopRef _runLoop; // the loop the stream is scheduled on (not retained), NULL when none
};

} // namespace QenDaemon
