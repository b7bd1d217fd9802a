// The outcome of one send as its "done" notification and its transmission tell it, for the engine
// and for `qensub send`.
#pragma once

#include "DeliveryPolicy.h"

#include <QenSubmission/Transmission.h>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub_engine {

struct SendOutcome {
    std::string uuid;       // the "uuid" the notification names (empty when none)
    AttemptOutcome attempt; // its "Result" (255 when missing) and the server's interval
};

// Reads the user info of a "done" notification; the response status is not in it (see below).
SendOutcome readDoneNotification(CFDictionaryRef userInfo);
// The status of the answer an HTTP transmission's stream received, when it received one; nothing
// for a stream that ended without an answer, and for other transmissions.
std::optional<int> responseStatus(QenSubSDK::Transmission* transmission);

} // namespace qensub_engine
