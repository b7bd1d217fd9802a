// EngineRemoteImpl: the Engine of a client process, talking to the submission engine process through
// the message port kEngineMessagePortName (EngineMessages.h) with one-way, confirmed messages.
//
// The port is made when first needed and dropped when it goes stale: by its invalidation callback (the
// engine process went away) or by a send that meets a send time-out or an invalid port, or finds the
// port invalidated under it, which then connects again and sends once more. Each port's invalidation
// callback serves the object that holds the port. When no engine process serves the port (nor a
// service manager holding its socket), sendSubmission writes the message into the engine's spool
// instead, which the engine takes in when it starts; sendSubmissionID answers false.
// Ownership: the object owns one reference to its port; each send holds its own reference for as long
// as it runs, so a port dropped by another thread stays valid under it.
// Threads: any; sends from several threads are carried one after another by the port.
// Errors: sendSubmission reports failed sends that the spool did not take either ('Rmot');
// sendSubmissionID reports a failed send, its resend included, and answers false. Both throw
// QenException::LogicError("inTypeRef") when the submission cannot be serialized or encoded.
#pragma once

#include <QenSubmission/Engine.h>

#include <CoreFoundation/CFMessagePort.h>

namespace QenSubSDK {

class QENSUB_EXPORT EngineRemoteImpl : public Engine {
public:
    EngineRemoteImpl();
    ~EngineRemoteImpl() override;

    // Makes the port; true when a port is held afterwards.
    bool connect();
    // The invalidation callback of every port this class makes; info is not used.
    static void portInvalidated(CFMessagePortRef port, void* info);

    void sendSubmission(Submission* submission) override;
    bool sendSubmissionID(Submission* submission) override;
    bool isConnected() override;

private:
    // The held port with a reference for the caller, or NULL.
    CFMessagePortRef copyPort();
    // Sends the message; on a send time-out or an invalid port (found so, or made so by another send),
    // drops the port, connects again and sends once more. False when no new port could be made (result
    // then holds the first failure).
    bool deliver(SInt32 messageID, CFDataRef data, SInt32& result);

    CFMessagePortRef volatile port;
};

} // namespace QenSubSDK
