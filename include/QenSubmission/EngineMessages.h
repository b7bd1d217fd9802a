// The message-port protocol between a client's engine connection and the submission engine process.
//
// The engine process serves a local message port named kEngineMessagePortName. Each message is one-way
// (no reply is asked for); the transport confirms it once the engine's callback has returned.
//   kEngineMessageSubmission   (1): a submission's serialized form, copySerializedData(true): a binary
//                                   property list whose top level holds "Binding", "SubmissionData" and
//                                   "Properties".
//   kEngineMessageSubmissionID (2): a submission's "uuid" property as ASCII bytes without terminator
//                                   (36 bytes for the canonical UUID text).
//   kEngineMessageStatus       (3): no payload; a request (a reply is asked for) answered with the
//                                   engine's status as a UTF-8 JSON document (what `qensub status
//                                   --json` prints).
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
