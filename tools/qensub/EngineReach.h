// Why this process cannot hand submissions to the engine: its message-port folder and socket as this
// user meets them, and whether the engine accepts this user as a sender.
#pragma once

#include <string>

namespace qensub {

// Why no connection to the engine could be made: the folder keeps this user out, no engine serves
// the socket, or its server runs as a user that is not trusted. "" when the socket answers a trusted
// server (the cause lies elsewhere).
std::string unreachableEngineCause();

// Why the engine did not confirm a submission: this user is no sender it accepts, or else it could not
// store the submission.
std::string unconfirmedCause();

} // namespace qensub
