// PortServer: serves the local message port "com.qenvale.subsdk.messageport" on the engine's run
// loop and passes each message from an allowed sender to the intake.
//
// A sender is allowed when it runs as root, as the engine's own user, or as a user whose group or
// supplementary groups include the allowed group (a build setting). Other senders are refused and
// counted; their messages are confirmed to the transport but nothing of them is kept.
#pragma once

#include "Intake.h"

#include <CoreFoundation/CoreFoundation.h>

#include <sys/types.h>

namespace qensub_engine {

class PortServer {
public:
    explicit PortServer(Intake& intake);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Makes the port and adds its source to the run loop; false when the name cannot be served.
    bool start(CFRunLoopRef runLoop);

private:
    static CFDataRef received(CFMessagePortRef port, SInt32 messageID, CFDataRef data, void* info);
    bool senderAllowed(uid_t uid, gid_t gid) const;

    Intake& _intake;
    CFMessagePortRef _port = nullptr;
    CFRunLoopSourceRef _source = nullptr;
    gid_t _allowedGroup;
    bool _haveAllowedGroup;
};

} // namespace qensub_engine
