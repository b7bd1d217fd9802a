// PortServer: serves the local message port "com.qenvale.subsdk.messageport" on the engine's run
// loop and passes each message to the intake.
//
// The port is the listening socket the service manager handed over when there is one, otherwise a
// socket of mode 0660 that the port binds. Each connection is checked as it is accepted (SenderCheck):
// a refused sender is counted once and its connection closed before anything of it is read (with
// --signed-senders, a process whose executable does not pass the code requirement is refused too). The
// port's bounds: 64 connections per user, in all the descriptor limit less the reserve the queue and
// the sends need, 10 seconds to complete a frame, 64 MiB held for incomplete frames.
// Message 3 (a status request) is answered with the status document of the engine, or with that of
// one submission when the request carries its "uuid" (StatusReport.h).
#pragma once

#include "Intake.h"
#include "SenderCheck.h"
#include "SubmissionQueue.h"

#include <CoreFoundation/CoreFoundation.h>

#include <sys/types.h>

namespace qensub_engine {

class PortServer {
public:
    PortServer(Intake& intake, SubmissionQueue& queue, const SenderCheck& senders);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Makes the port and adds its source to the run loop; false (with error) when the name cannot be
    // served. descriptorReserve: descriptors kept out of the connections' bound. sync: how the queue's
    // log is synced before the answers of a pass go out (a seam for tests).
    bool start(CFRunLoopRef runLoop, long descriptorReserve, std::string& error,
               SyncFunction sync = syncToDisk);

private:
    static CFDataRef received(CFMessagePortRef port, SInt32 messageID, CFDataRef data, void* info);
    static Boolean admit(pid_t pid, uid_t uid, gid_t gid, void* info);

    Intake& _intake;
    SubmissionQueue& _queue;
    const SenderCheck& _senders;
    CFMessagePortRef _port = nullptr;
    CFRunLoopSourceRef _source = nullptr;
};

} // namespace qensub_engine
