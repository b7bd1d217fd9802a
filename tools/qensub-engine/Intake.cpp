// Receiving submissions and submission IDs.
#include "Intake.h"

#include "DeliveryPolicy.h"
#include "EngineLog.h"
#include "KindFactories.h"

#include <QenSubmission/Submission.h>

#include <QenBase/QenBase.h>

#include <boost/intrusive_ptr.hpp>

#include <cctype>
#include <exception>
#include <string>

namespace qensub_engine {
namespace {

std::string utf8(const void* value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    char text[1024];
    return CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8)
               ? std::string(text)
               : std::string();
}

} // namespace

bool isCanonicalUUID(const std::uint8_t* bytes, std::size_t size) {
    if (size != 36) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? bytes[i] != '-' : !std::isxdigit(bytes[i])) return false;
    }
    return true;
}

Intake::Intake(SubmissionQueue& queue, Deliverer& deliverer, IntakeSettings settings)
    : _queue(queue), _deliverer(deliverer), _settings(settings) {}

Intake::Verdict Intake::drop(const char* reason, const char* uuid) {
    logLine("dropped %s: %s", uuid, reason);
    _queue.bump(std::string("dropped.") + reason);
    return Verdict::Dropped;
}

Intake::Verdict Intake::receiveSubmission(const std::uint8_t* bytes, std::size_t size) {
    if (size > _settings.maxMessageSize) return drop("too large", "a submission");
    boost::intrusive_ptr<QenSubSDK::Submission> submission = rebuildSubmission(bytes, size);
    if (!submission) return drop("undecodable", "a submission");
    const std::string uuid = utf8(submission->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
    const std::string controlId = utf8(submission->getProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey));
    if (!isCanonicalUUID(reinterpret_cast<const std::uint8_t*>(uuid.data()), uuid.size()))
        return drop("undecodable", "a submission without a uuid");

    if (!_deliverer.submissionsEnabled()) {
        _queue.removeAll("dropped.consent");
        return drop("consent", uuid.c_str());
    }
    const DeliveryPolicy policy = DeliveryPolicy::of(*submission);
    if (policy.maxSize && static_cast<std::int64_t>(size) > *policy.maxSize)
        return drop("too large", uuid.c_str());
    if (std::uniform_int_distribution<int>(0, 99)(_random) >= policy.probability)
        return drop("probability", uuid.c_str());

    const double now = CFAbsoluteTimeGetCurrent();
    switch (_queue.enqueue(uuid, controlId, bytes, size, now, now + policy.delay, policy.retryMinimum)) {
    case SubmissionQueue::Stored::Failed:
        logLine("cannot store %s: %s", uuid.c_str(), _queue.lastError().c_str());
        return Verdict::NotStored;
    case SubmissionQueue::Stored::Duplicate:
        logDetail("%s is queued already", uuid.c_str());
        return Verdict::Stored;
    case SubmissionQueue::Stored::Yes:
        break;
    }
    logLine("received %s (%s, %zu bytes)", uuid.c_str(), controlId.c_str(), size);
    if (!_queue.enforceLimits(_settings.maxQueueCount, _settings.maxQueueBytes))
        logLine("cannot apply the queue limits: %s", _queue.lastError().c_str());
    _deliverer.poke();
    return Verdict::Stored;
}

Intake::Verdict Intake::receiveSubmissionID(const std::uint8_t* bytes, std::size_t size) {
    if (!isCanonicalUUID(bytes, size)) {
        _queue.bump("refused.malformed uuid");
        return Verdict::Dropped;
    }
    const std::string uuid(reinterpret_cast<const char*>(bytes), size);
    if (!_queue.expedite(uuid, CFAbsoluteTimeGetCurrent())) {
        _queue.bump("refused.unknown uuid");
        return Verdict::Dropped;
    }
    logDetail("hurrying %s", uuid.c_str());
    _deliverer.poke();
    return Verdict::Stored;
}

void Intake::refuseSender(unsigned uid) {
    logLine("refused a sender of user %u", uid);
    _queue.bump("refused.sender");
}

} // namespace qensub_engine
