// The engine's end of the message port.
#include "PortServer.h"

#include "CFText.h"
#include "EngineLog.h"
#include "EnginePaths.h"
#include "SocketActivation.h"
#include "StatusReport.h"

#include <QenSubmission/EngineMessages.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace qensub_engine {
namespace {

constexpr CFIndex kConnectionsPerUser = 64;
constexpr CFTimeInterval kFrameTimeout = 10.0;
constexpr CFIndex kPartialBytes = CFIndex(64) << 20;

// The socket path the port's name has below the current root.
std::string portSocketPath() {
    const std::string name = utf8(QenSubSDK::kEngineMessagePortName);
    return name.empty() ? std::string() : messagePortFolder() + "/" + name;
}

} // namespace

PortServer::PortServer(Intake& intake, SubmissionQueue& queue, const SenderCheck& senders)
    : _intake(intake), _queue(queue), _senders(senders) {}

PortServer::~PortServer() {
    if (_source) CFRelease(_source);
    if (_port) {
        CFMessagePortInvalidate(_port);
        CFRelease(_port);
    }
}

bool PortServer::start(CFRunLoopRef runLoop, long descriptorReserve, std::string& error, SyncFunction sync) {
    CFMessagePortContext context = {0, this, nullptr, nullptr, nullptr};
    const std::string path = portSocketPath();
    const int handedOver = takeHandedOverSocket(path, error);
    if (!error.empty()) logLine("%s; binding the socket instead", error.c_str());
    error.clear();
    if (handedOver >= 0) {
        _port = _CFMessagePortCreateLocalWithSocket(kCFAllocatorDefault, QenSubSDK::kEngineMessagePortName,
                                                    handedOver, received, &context, nullptr);
    } else {
        // Products of the group connect; others cannot reach the socket at all.
        _CFMessagePortSetSocketMode(0660);
        _port = CFMessagePortCreateLocal(kCFAllocatorDefault, QenSubSDK::kEngineMessagePortName, received,
                                         &context, nullptr);
    }
    if (!_port) {
        error = "cannot serve the message port (another engine serves it?)";
        return false;
    }
    _CFMessagePortSetSenderFilter(_port, admit);
    _CFMessagePortLimits limits{};
    _CFMessagePortGetLimits(_port, &limits);
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limits.connections =
            std::max<CFIndex>(16, static_cast<CFIndex>(descriptors.rlim_cur) - descriptorReserve);
    limits.connectionsPerUser = kConnectionsPerUser;
    limits.frameTimeout = kFrameTimeout;
    limits.partialBytes = kPartialBytes;
    _CFMessagePortSetLimits(_port, &limits);
    _intake.confirmInPasses(_port, std::move(sync));
    _source = CFMessagePortCreateRunLoopSource(kCFAllocatorDefault, _port, 0);
    if (!_source) {
        error = "cannot serve the message port on the run loop";
        return false;
    }
    CFRunLoopAddSource(runLoop, _source, kCFRunLoopDefaultMode);
    logLine("serving the message port on %s socket (at most %ld connections)",
            handedOver >= 0 ? "the handed-over" : "its own", static_cast<long>(limits.connections));
    return true;
}

Boolean PortServer::admit(pid_t pid, uid_t uid, gid_t gid, void* info) {
    auto* self = static_cast<PortServer*>(info);
    if (self->_senders.allowed(pid, uid, gid)) return true;
    self->_intake.refuseSender(static_cast<unsigned>(uid));
    return false;
}

CFDataRef PortServer::received(CFMessagePortRef port, SInt32 messageID, CFDataRef data, void* info) {
    auto* self = static_cast<PortServer*>(info);
    const std::uint8_t* bytes = data ? CFDataGetBytePtr(data) : nullptr;
    const std::size_t size = data ? static_cast<std::size_t>(CFDataGetLength(data)) : 0;
    Intake::Verdict verdict = Intake::Verdict::Dropped;
    if (messageID == QenSubSDK::kEngineMessageSubmission) {
        verdict = self->_intake.receiveSubmission(bytes, size);
    } else if (messageID == QenSubSDK::kEngineMessageSubmissionID) {
        verdict = self->_intake.receiveSubmissionID(bytes, size);
    } else if (messageID == QenSubSDK::kEngineMessageStatus) {
        // No payload: the engine's status; a "uuid": that submission's.
        const std::string text =
            (size == 0 ? statusDocument(self->_queue.status(), true)
                       : submissionDocument(self->_queue.submissionStatus(
                                                std::string(reinterpret_cast<const char*>(bytes), size)),
                                            true))
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                            static_cast<CFIndex>(text.size()));
    } else {
        logLine("ignored a message of unknown ID %d", static_cast<int>(messageID));
    }
    if (verdict == Intake::Verdict::NotStored) _CFMessagePortDeclineMessage(port);
    return nullptr;
}

} // namespace qensub_engine
