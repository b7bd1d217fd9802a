// The message-port protocol between a client's engine connection and the submission engine process.
//
// The engine process serves a local message port named kEngineMessagePortName. Messages 1 and 2 are
// one-way (no reply is asked for); the engine confirms one only once it has stored what it says (its
// pass of the port committed), declines one it could not store, and closes the connection of a sender
// it refuses before reading anything of it: neither of those two is confirmed.
//   kEngineMessageSubmission   (1): a submission's serialized form, copySerializedData(true): a binary
//                                   property list whose top level holds "Binding", "SubmissionData" and
//                                   "Properties".
//   kEngineMessageSubmissionID (2): a submission's "uuid" property as ASCII bytes without terminator
//                                   (36 bytes for the canonical UUID text).
//   kEngineMessageStatus       (3): a request (a reply is asked for) answered with a UTF-8 JSON
//                                   document (what `qensub status --json` prints): with no payload,
//                                   the engine's status; with a "uuid" as message 2 carries it, where
//                                   that submission is.
// Header only; shared by the SDK and the engine process.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {

enum : SInt32 {
    kEngineMessageSubmission = 1,
    kEngineMessageSubmissionID = 2,
    kEngineMessageStatus = 3,
};

// The name of the engine process's port.
inline const CFStringRef kEngineMessagePortName = CFSTR("com.qenvale.subsdk.messageport");

// Send and receive time-outs of every engine message, in seconds.
constexpr CFTimeInterval kEngineMessageSendTimeout = 10.0;
constexpr CFTimeInterval kEngineMessageReceiveTimeout = 0.0;

} // namespace QenSubSDK
