// What ended a direct send, for people: the server's status line ("503 Service Unavailable") or the
// connection's error ("connection refused").
#pragma once

#include <QenSubmission/Transmission.h>

#include <string>

namespace qensub {

// Read from the transmission's stream while its "done" notification is being posted (the stream is
// still there then); "" when the transmission is no HTTP transmission or its stream tells nothing.
std::string describeSendOutcome(QenSubSDK::Transmission* transmission);

} // namespace qensub
