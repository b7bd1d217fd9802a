// The engine's sender check.
#include "SenderCheck.h"

#include "SignedSender.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qensub_engine {
namespace {

// Whether the user (by its password entry) belongs to the group as a supplementary member.
bool userInGroup(uid_t uid, gid_t primary, gid_t group) {
    // The caller supplies the primary group, so a match here needs no database lookup.
    if (primary == group) return true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    // count goes in as the room in the list and comes back as the number of groups. A user in 70
    // groups fails the first call, count becomes 70, and the second call has room for them.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, primary, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

} // namespace

SenderCheck::SenderCheck(const std::string& allowedGroup, bool requireSigned)
    : _requireSigned(requireSigned) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // A lookup that finds no such group also returns 0, so found has to be tested as well.
    _haveAllowedGroup =
        getgrnam_r(allowedGroup.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    // 0 is itself a real group id, so _allowedGroup means something only while _haveAllowedGroup
    // is true.
    _allowedGroup = _haveAllowedGroup ? found->gr_gid : 0;
}

bool SenderCheck::allowed(pid_t pid, uid_t uid, gid_t gid) const {
    const bool user =
        uid == 0 || uid == geteuid() || (_haveAllowedGroup && userInGroup(uid, gid, _allowedGroup));
    // The signature requirement comes on top of the user check, so with it on, root and the
    // engine's own user must pass it too.
    return user && (!_requireSigned || senderIsSigned(pid));
}

bool SenderCheck::allowedOwner(uid_t uid) const {
    if (uid == 0 || uid == geteuid()) return true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    return _haveAllowedGroup && userInGroup(uid, found->pw_gid, _allowedGroup);
}

} // namespace qensub_engine
