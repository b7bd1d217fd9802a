// The engine's end of the message port.
#include "PortServer.h"

#include "EngineLog.h"

#include <QenSubmission/EngineMessages.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qensub_engine {
namespace {

// Whether the user (by its password entry) belongs to the group as a supplementary member.
bool userInGroup(uid_t uid, gid_t primary, gid_t group) {
    if (primary == group) return true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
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

PortServer::PortServer(Intake& intake) : _intake(intake) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    _haveAllowedGroup =
        getgrnam_r(QENSUB_ENGINE_ALLOWED_GROUP, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    _allowedGroup = _haveAllowedGroup ? found->gr_gid : 0;
}

PortServer::~PortServer() {
    if (_source) CFRelease(_source);
    if (_port) {
        CFMessagePortInvalidate(_port);
        CFRelease(_port);
    }
}

bool PortServer::start(CFRunLoopRef runLoop) {
    CFMessagePortContext context = {0, this, nullptr, nullptr, nullptr};
    _port = CFMessagePortCreateLocal(kCFAllocatorDefault, QenSubSDK::kEngineMessagePortName, received,
                                     &context, nullptr);
    if (!_port) return false;
    _intake.confirmInPasses(_port);
    _source = CFMessagePortCreateRunLoopSource(kCFAllocatorDefault, _port, 0);
    if (!_source) return false;
    CFRunLoopAddSource(runLoop, _source, kCFRunLoopDefaultMode);
    return true;
}

bool PortServer::senderAllowed(uid_t uid, gid_t gid) const {
    return uid == 0 || uid == geteuid() || (_haveAllowedGroup && userInGroup(uid, gid, _allowedGroup));
}

CFDataRef PortServer::received(CFMessagePortRef port, SInt32 messageID, CFDataRef data, void* info) {
    auto* self = static_cast<PortServer*>(info);
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (!_CFMessagePortGetSenderCredentials(port, nullptr, &uid, &gid) || !self->senderAllowed(uid, gid)) {
        self->_intake.refuseSender(static_cast<unsigned>(uid));
        // Unconfirmed: a confirmation tells the sender its message is stored.
        _CFMessagePortDeclineMessage(port);
        return nullptr;
    }
    const std::uint8_t* bytes = data ? CFDataGetBytePtr(data) : nullptr;
    const std::size_t size = data ? static_cast<std::size_t>(CFDataGetLength(data)) : 0;
    Intake::Verdict verdict = Intake::Verdict::Dropped;
    if (messageID == QenSubSDK::kEngineMessageSubmission)
        verdict = self->_intake.receiveSubmission(bytes, size);
    else if (messageID == QenSubSDK::kEngineMessageSubmissionID)
        verdict = self->_intake.receiveSubmissionID(bytes, size);
    else
        logLine("ignored a message of unknown ID %d", static_cast<int>(messageID));
    if (verdict == Intake::Verdict::NotStored) _CFMessagePortDeclineMessage(port);
    return nullptr;
}

} // namespace qensub_engine
