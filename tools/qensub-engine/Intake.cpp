// Receiving submissions and submission IDs.
#include "Intake.h"

#include "CFText.h"
#include "DeliveryPolicy.h"
#include "EngineLog.h"
#include "KindFactories.h"
#include "UUIDText.h"

#include <QenSubmission/Submission.h>

#include <algorithm>
#include <optional>
#include <string>

namespace qensub_engine {

Intake::Intake(SubmissionQueue& queue, const SubmissionsConsent& consent, Deliverer& deliverer,
               IntakeSettings settings)
    : _queue(queue), _consent(consent), _deliverer(deliverer), _settings(settings) {}

Intake::~Intake() {
    // The syncs asked for so far still settle their passes (on a port that is invalid by now).
    _queue.stopBackgroundSyncs();
    if (_port) CFRelease(_port);
}

void Intake::confirmInPasses(CFMessagePortRef port, SyncFunction sync) {
    CFRetain(port);
    _port = port;
    _queue.syncInBackground([this] { settleSynced(); }, std::move(sync));
    _inPasses = _CFMessagePortSetDeferredCommitCallBack(port, commitPass, this);
    // No sync runs yet: the first pass commits as soon as the frames waiting are handled.
    _CFMessagePortSetGathersFrames(port, false);
}

_CFMessagePortPassVerdict Intake::commitPass(CFMessagePortRef, _CFMessagePortPassToken pass, void* info) {
    auto* self = static_cast<Intake*>(info);
    const bool opened = self->_passOpen;
    if (!self->finishPass()) return _kCFMessagePortPassDeclined;
    if (!opened || self->_passSynced) return _kCFMessagePortPassConfirmed; // nothing, or on disk already
    // Committed, not yet on disk: its answers go out once a sync that began after the commit returned
    // (the port takes a verdict that comes before this returns).
    std::lock_guard<std::mutex> lock(self->_pendingLock);
    self->_pending.push_back({self->_queue.requestSync(), pass, std::move(self->_received)});
    // While its sync runs, what arrives gathers into the next pass: an earlier commit would wait anyway.
    _CFMessagePortSetGathersFrames(self->_port, true);
    self->_received.clear();
    return _kCFMessagePortPassPending;
}

void Intake::settleSynced() {
    std::lock_guard<std::mutex> lock(_pendingLock);
    for (const SyncOutcome& outcome : _queue.takeSyncOutcomes()) {
        while (!_pending.empty() && _pending.front().sync <= outcome.through) {
            PendingPass& pass = _pending.front();
            if (outcome.synced) {
                pass.received.write();
            } else {
                logLine("cannot confirm what was received: the queue's log could not be synced");
            }
            _CFMessagePortSettlePass(_port, pass.token, outcome.synced);
            _pending.pop_front();
        }
    }
    // No sync runs: the next pass commits as soon as the frames waiting are handled, so that its sync
    // starts at once while what arrives meanwhile forms the pass after it.
    if (_pending.empty()) _CFMessagePortSetGathersFrames(_port, false);
}

bool Intake::joinPass() {
    // A statement that failed on a full disk may have rolled the pass's transaction back: what
    // follows in the pass is not stored either, rather than committed on its own.
    if (_passOpen) return _queue.inBatch();
    // A pass of the port is synced by the syncer after its commit; anything else before it returns.
    _passSynced = !_inPasses || _storingNow;
    if (!_queue.beginBatch(_passSynced)) {
        logLine("cannot begin storing: %s", _queue.lastError().c_str());
        return false;
    }
    _passOpen = true;
    // Read once per pass, like the room on disk: the pass takes effect at one moment, its commit.
    _passConsent = _consent.enabled();
    return true;
}

bool Intake::finishPass() {
    if (!_passOpen) return true;
    _passOpen = false;
    const std::optional<double> due = _passDue;
    _passDue.reset();
    const bool stored = due.has_value();
    // Once per pass: what the pass stored may take the queue over its limits.
    if (stored && !_queue.enforceLimits(_settings.maxQueueCount, _settings.maxQueueBytes))
        logLine("cannot apply the queue limits: %s", _queue.lastError().c_str());
    const bool committed = _queue.commitBatch();
    if (committed) {
        // Unsynced, the receipts wait for the sync (commitPass keeps them).
        if (_passSynced) _received.write();
    } else {
        _received.clear();
        logLine("cannot store what was received: %s", _queue.lastError().c_str());
    }
    // A statement that met a damaged file, whether or not the commit failed.
    std::string note;
    if (_queue.repairIfDamaged(false, note)) logLine("%s", note.c_str());
    if (committed && due) _deliverer.wakeBy(*due);
    return committed;
}

Intake::Verdict Intake::drop(Drop reason, const std::string& uuid) {
    logLine("dropped %s: %s", uuid.c_str(), reasonText(reason));
    if (!_queue.count(reason, uuid, CFAbsoluteTimeGetCurrent()))
        logLine("cannot count a drop: %s", _queue.lastError().c_str());
    return Verdict::Dropped;
}

Intake::Verdict Intake::dropUnnamed(Drop reason, const char* what) {
    logLine("dropped %s: %s", what, reasonText(reason));
    if (!_queue.count(reason)) logLine("cannot count a drop: %s", _queue.lastError().c_str());
    return Verdict::Dropped;
}

Intake::Verdict Intake::storeSubmission(const std::uint8_t* bytes, std::size_t size) {
    _storingNow = true;
    const Verdict verdict = receiveSubmission(bytes, size);
    const bool stored = !_inPasses || finishPass();
    _storingNow = false;
    return stored || verdict != Verdict::Stored ? verdict : Verdict::NotStored;
}

Intake::Verdict Intake::receiveSubmission(const std::uint8_t* bytes, std::size_t size) {
    if (!joinPass()) return Verdict::NotStored;
    const Verdict verdict = [&] {
        if (size > _settings.maxMessageSize) return dropUnnamed(Drop::TooLarge, "a submission");
        // Only its properties are needed here: the form is checked, not rebuilt.
        const std::optional<SubmissionForm> submission = SubmissionForm::read(bytes, size);
        if (!submission) return dropUnnamed(Drop::Undecodable, "a submission");
        const std::string uuid = utf8(submission->property(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
        const std::string controlId = utf8(submission->property(QenSubSDK::kQenSubSDKSubmissionControlIDKey));
        if (!isCanonicalUUID(uuid)) return dropUnnamed(Drop::Undecodable, "a submission without a uuid");

        if (!_passConsent) {
            _queue.dropAll(Drop::Consent);
            return drop(Drop::Consent, uuid);
        }
        const DeliveryPolicy policy = DeliveryPolicy::of(submission->properties());
        if (const auto reason = admit(policy, size, std::uniform_int_distribution<int>(0, 99)(_random)))
            return drop(*reason, uuid);

        const double now = CFAbsoluteTimeGetCurrent();
        IncomingSubmission incoming{
            uuid, controlId, bytes, size, now, now + policy.delay, policy.retryMinimum};
        switch (_queue.enqueue(incoming, now)) {
        case SubmissionQueue::Stored::Failed:
            logLine("cannot store %s: %s", uuid.c_str(), _queue.lastError().c_str());
            return Verdict::NotStored;
        case SubmissionQueue::Stored::Duplicate:
            logLine("%s is queued or delivered already: counted as duplicate", uuid.c_str());
            return Verdict::Stored;
        case SubmissionQueue::Stored::Yes:
            break;
        }
        _received.add("received %s (%s, %zu bytes)", uuid.c_str(), controlId.c_str(), size);
        _passDue = std::min(_passDue.value_or(incoming.due), incoming.due);
        return Verdict::Stored;
    }();
    if (!_inPasses && !finishPass() && verdict == Verdict::Stored) return Verdict::NotStored;
    return verdict;
}

Intake::Verdict Intake::receiveSubmissionID(const std::uint8_t* bytes, std::size_t size) {
    if (!joinPass()) return Verdict::NotStored;
    Verdict verdict = Verdict::Stored;
    if (!isCanonicalUUID(bytes, size)) {
        _queue.count(Refusal::MalformedUUID);
        verdict = Verdict::Dropped;
    } else {
        const std::string uuid(reinterpret_cast<const char*>(bytes), size);
        if (!_queue.expedite(uuid, CFAbsoluteTimeGetCurrent())) {
            _queue.count(Refusal::UnknownUUID);
            verdict = Verdict::Dropped;
        } else {
            logDetail("hurrying %s", uuid.c_str());
            _passDue = 0; // due now, or once its least time between attempts has passed
        }
    }
    if (!_inPasses) finishPass();
    return verdict;
}

void Intake::refuseSender(unsigned uid) {
    logLine("refused a sender of user %u", uid);
    if (!joinPass()) return;
    _queue.count(Refusal::Sender);
    if (!_inPasses) finishPass();
}

void Intake::refuseSenderNow(unsigned uid) {
    _storingNow = true;
    refuseSender(uid);
    if (_inPasses) finishPass();
    _storingNow = false;
}

} // namespace qensub_engine
