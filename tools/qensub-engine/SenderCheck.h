// Who may hand submissions to the engine: root, the engine's own user, and the users whose primary or
// supplementary groups include the allowed group (by default a build setting). Used for the port's
// connections (with the credentials the kernel gave at connect) and for the spool's files (with their owner).
#pragma once

#include <sys/types.h>

#include <string>

namespace qensub_engine {

class SenderCheck {
public:
    // allowedGroup: looked up once (no such group: no members). requireSigned: a connecting process
    // must also run an executable that passes the code requirement (SignedSender.h).
    SenderCheck(const std::string& allowedGroup, bool requireSigned);
    // A connecting process; gid: its primary group as the kernel gave it.
    bool allowed(pid_t pid, uid_t uid, gid_t gid) const;
    // Whether the spool may be taken in: its files cannot show which program wrote them, so not when
    // senders must be signed.
    bool acceptsSpool() const { return !_requireSigned; }
    // The owner of a file: its user's primary group from the user database.
    bool allowedOwner(uid_t uid) const;

private:
    gid_t _allowedGroup = 0;
    bool _haveAllowedGroup = false;
    bool _requireSigned = false;
};

} // namespace qensub_engine
