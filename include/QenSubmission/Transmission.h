// Transmission: carries one formatted request to a server.
//
// Calling order relied on by every delivery: initializeWithOptions (the request then exists), the
// submission's prepareForTransmission, every submission data entry through the formatter, the
// formatter's finalize, then beginSend on a run loop. The outcome is announced by the concrete
// transmission (HTTPTransmission posts "com.qenvale.subsdk.done").
// Ownership: reference counted through ZSharedObject; the creator holds the first reference.
// Threads: one transmission is used on the thread of the run loop it is scheduled on.
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZSharedObject.h>

namespace QenSubSDK {

class Submission;

class QENSUB_EXPORT Transmission : public ZSharedObject {
public:
    virtual ~Transmission() = 0;

    // Prepares the request from a transmission options dictionary.
    virtual void initializeWithOptions(CFDictionaryRef options) = 0;
    // Starts sending on the run loop; true when the send was started.
    virtual bool beginSend(Submission* submission, CFRunLoopRef runLoop) = 0;
    // Stops a send in progress.
    virtual bool cancelSend() = 0;
    virtual int progress() = 0;
    // Whether a send can still be stopped.
    virtual bool canBeCancelled() = 0;
};

} // namespace QenSubSDK
