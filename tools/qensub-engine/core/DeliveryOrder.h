// The delivery order of a submission, up to the start of its send: its services, the options into
// the transmission, prepareForTransmission, every submission data value through the formatter,
// finalize, then beginSend on the run loop. The outcome arrives later as the "done" notification.
#pragma once

#include <QenSubmission/Formatter.h>
#include <QenSubmission/Submission.h>
#include <QenSubmission/Transmission.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub_engine {

struct Delivery {
    // Set by the caller: the transmission's options ask for a persistent connection.
    bool persistentConnection = false;
    boost::intrusive_ptr<QenSubSDK::Transmission> transmission;
    boost::intrusive_ptr<QenSubSDK::Formatter> formatter;
    // Set when beginDelivery fails: the submission itself refused (no services, not prepared, a step
    // threw), rather than the send failing to start.
    bool refusedBySubmission = false;
};

// True once the send has begun; false with error set when a step refused or threw. The delivery
// holds the transmission and formatter, which must live until the "done" notification.
bool beginDelivery(QenSubSDK::Submission& submission, CFRunLoopRef runLoop, Delivery& delivery,
                   std::string& error);

} // namespace qensub_engine
