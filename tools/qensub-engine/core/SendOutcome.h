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
// What ended a send, for people: the answer's status line without its version ("503 Service
// Unavailable") or the connection's error ("connection refused"); "" when the transmission is no
// HTTP transmission or its stream tells nothing. At most kAnswerTextBytes bytes, control characters
// of a hostile status line replaced.
std::string answerText(QenSubSDK::Transmission* transmission);
constexpr std::size_t kAnswerTextBytes = 200;

} // namespace qensub_engine
