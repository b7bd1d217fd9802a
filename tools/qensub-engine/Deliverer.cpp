// Delivery of queued submissions on the engine's run loop.
#include "Deliverer.h"

#include "CFText.h"
#include "EngineLog.h"
#include "KindFactories.h"
#include "SendOutcome.h"

#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenBase.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace qensub_engine {
namespace {

constexpr double kFarFuture = 1.0e12;
constexpr double kLongestPassRetry = 30;

} // namespace

Deliverer::Deliverer(SubmissionQueue& queue, const SubmissionsConsent& consent,
                     std::shared_ptr<QenSubSDK::DataStoreDomain> store, DeliverySettings settings)
    : _queue(queue), _consent(consent), _store(std::move(store)), _settings(settings) {}

Deliverer::~Deliverer() {
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this);
    if (_timer) {
        CFRunLoopTimerInvalidate(_timer);
        CFRelease(_timer);
    }
}

void Deliverer::start(CFRunLoopRef runLoop) {
    _runLoop = runLoop;
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, sendDone,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
    _timer = CFRunLoopTimerCreate(kCFAllocatorDefault, kFarFuture, kFarFuture, 0, 0, timerFired, &context);
    CFRunLoopAddTimer(runLoop, _timer, kCFRunLoopDefaultMode);
    poke();
}

void Deliverer::poke() {
    if (_timer) CFRunLoopTimerSetNextFireDate(_timer, CFAbsoluteTimeGetCurrent());
}

void Deliverer::wakeBy(double due) {
    if (_timer && due < CFRunLoopTimerGetNextFireDate(_timer)) CFRunLoopTimerSetNextFireDate(_timer, due);
}

void Deliverer::timerFired(CFRunLoopTimerRef, void* info) {
    static_cast<Deliverer*>(info)->pump();
}

// A "done" notification arrives inside the transmission's own stream callback: note what the
// transmission saw, while its stream is still there, and finish the send from the timer, once the
// transmission's call has returned.
void Deliverer::sendDone(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                         CFDictionaryRef userInfo) {
    auto* self = static_cast<Deliverer*>(observer);
    SendOutcome done = readDoneNotification(userInfo);
    const auto found = self->_sends.find(done.uuid);
    if (found == self->_sends.end() || found->second->outcome) return;
    done.attempt.responseStatus = responseStatus(found->second->delivery.transmission.get());
    found->second->outcome = done.attempt;
    self->poke();
}

// One pass: the sends that ended are settled, then due rows are taken up to the limit of sends at
// once, all in one queue transaction, so that a pass costs one sync however many sends it settles
// and starts; a send starts only once its attempt is committed.
void Deliverer::pump() {
    for (auto it = _sends.begin(); it != _sends.end();) {
        if (!it->second->outcome) {
            ++it;
            continue;
        }
        _ended.push_back(std::move(it->second));
        it = _sends.erase(it);
    }

    const double now = CFAbsoluteTimeGetCurrent();
    if (!_queue.beginBatch()) {
        logLine("cannot begin a delivery pass: %s", _queue.lastError().c_str());
        return passFailed(now);
    }
    for (const auto& ended : _ended)
        settle(*ended, now);
    std::vector<std::string> starting;
    std::set<std::string> considered;
    while (_sends.size() < _settings.parallelSends) {
        bool progress = false;
        for (QueuedSubmission& row :
             _queue.takeDue(now, _settings.parallelSends - _sends.size() + considered.size())) {
            if (_sends.count(row.uuid) || !considered.insert(row.uuid).second) continue;
            progress = true;
            const std::string uuid = row.uuid;
            if (prepare(std::move(row), now)) starting.push_back(uuid);
            if (_sends.size() >= _settings.parallelSends) break;
        }
        if (!progress) break;
    }
    if (!_queue.commitBatch()) {
        logLine("cannot record the outcome of sends and new attempts: %s", _queue.lastError().c_str());
        // The attempts to start were not recorded: their rows are still waiting. The ended sends
        // are settled by the next pass.
        for (const std::string& uuid : starting)
            _sends.erase(uuid);
        _uncounted.clear();
        std::string note;
        if (_queue.repairIfDamaged(false, note)) logLine("%s", note.c_str());
        return passFailed(now);
    }
    _failedPasses = 0;
    _ended.clear();
    countDeliveries();
    for (const std::string& uuid : starting)
        startSend(*_sends.at(uuid));
    armTimer();
}

void Deliverer::passFailed(double now) {
    const double wait =
        std::min(kLongestPassRetry, _settings.passRetry * std::ldexp(1.0, std::min(_failedPasses, 16)));
    ++_failedPasses;
    CFRunLoopTimerSetNextFireDate(_timer, now + wait);
}

void Deliverer::settle(const Send& send, double now) {
    const AttemptOutcome& outcome = *send.outcome;
    const std::string what = describe(outcome);
    bool recorded = true;
    switch (classify(outcome, send.row.rejects)) {
    case Verdict::Delivered:
        logLine("delivered %s", send.row.uuid.c_str());
        recorded = _queue.delivered(send.row.id, now);
        _uncounted.push_back(send.row.controlId);
        break;
    case Verdict::Drop:
        logLine("dropped %s: rejected (%s)", send.row.uuid.c_str(), what.c_str());
        recorded = _queue.drop(send.row.id, Drop::Rejected, what);
        break;
    case Verdict::Retry:
    case Verdict::RetryRejected: {
        std::uniform_real_distribution<double> jitter(0.0, 1.0);
        const double wait = retryWait(send.policy, send.row.attempts, outcome.serverInterval,
                                      _settings.backoffFloor, _settings.backoffCap, jitter(_random));
        logLine("retrying %s in %.0f s (%s)", send.row.uuid.c_str(), wait, what.c_str());
        recorded = _queue.retryAt(send.row.id, now + wait,
                                  classify(outcome, send.row.rejects) == Verdict::RetryRejected, what);
        break;
    }
    }
    if (!recorded)
        logLine("cannot record the outcome of %s: %s", send.row.uuid.c_str(), _queue.lastError().c_str());
}

void Deliverer::countDeliveries() {
    std::vector<std::string> controlIds;
    controlIds.swap(_uncounted);
    if (controlIds.empty() || !_store) return;
    // One transaction of the data store (one sync) for the deliveries of the pass.
    const bool counting = _store->CreateTransaction() == QenSS::ErrorCode::kSuccess;
    for (const std::string& controlId : controlIds) {
        ZCFObject<CFStringRef> name = cfString(controlId);
        if (name) _store->DidSubmitControlID(name.get());
    }
    if (counting && _store->CommitTransaction() != QenSS::ErrorCode::kSuccess)
        logLine("cannot record the daily counts of delivered submissions");
}

void Deliverer::armTimer() {
    for (const auto& entry : _sends)
        if (entry.second->outcome) return poke();
    const std::optional<double> next =
        _sends.size() < _settings.parallelSends ? _queue.nextDue() : std::nullopt;
    CFRunLoopTimerSetNextFireDate(_timer, next ? *next : kFarFuture);
}

bool Deliverer::prepare(QueuedSubmission row, double now) {
    if (!_consent.enabled()) {
        logLine("dropped every queued submission: consent");
        _queue.dropAll(Drop::Consent);
        return false;
    }
    auto send = std::make_unique<Send>();
    send->row = std::move(row);
    send->submission = rebuildSubmission(send->row.body.data(), send->row.body.size());
    if (!send->submission) {
        logLine("dropped %s: does not rebuild", send->row.uuid.c_str());
        _queue.drop(send->row.id, Drop::Undecodable);
        return false;
    }
    send->policy = DeliveryPolicy::of(*send->submission);
    std::int64_t sentToday = 0;
    if (send->policy.dailyLimit && _store) {
        ZCFObject<CFStringRef> controlId = cfString(send->row.controlId);
        std::uint32_t count = 0;
        if (controlId &&
            _store->GetCountForControlIDSinceToday(controlId.get(), count) == QenSS::ErrorCode::kSuccess)
            sentToday = count;
        // Sends and deliveries of the control ID not yet counted by the store.
        for (const auto& entry : _sends)
            sentToday += entry.second->row.controlId == send->row.controlId;
        sentToday += std::count(_uncounted.begin(), _uncounted.end(), send->row.controlId);
    }
    switch (readiness(send->policy, send->row, now, sentToday)) {
    case Readiness::Expired:
        logLine("dropped %s: expired", send->row.uuid.c_str());
        _queue.drop(send->row.id, Drop::Expired);
        return false;
    case Readiness::AtDailyLimit:
        _queue.retryAt(send->row.id, now + _settings.dailyLimitRecheck, false, std::string());
        return false;
    case Readiness::Send:
        break;
    }
    send->row.attempts += 1;
    ZCFObject<CFNumberRef> retryCount(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &send->row.attempts));
    send->submission->setProperty(QenSubSDK::kQenSubSDKSubmissionCountKey, retryCount.get());
    if (!_queue.startAttempt(send->row.id, now)) {
        logLine("cannot record an attempt of %s: %s", send->row.uuid.c_str(), _queue.lastError().c_str());
        return false;
    }
    send->delivery.persistentConnection = true;
    const std::string uuid = send->row.uuid;
    _sends.emplace(uuid, std::move(send));
    return true;
}

void Deliverer::startSend(Send& send) {
    std::string error;
    if (beginDelivery(*send.submission, _runLoop, send.delivery, error)) {
        logLine("sending %s (attempt %d)", send.row.uuid.c_str(), send.row.attempts);
        return;
    }
    logLine("sending %s failed: %s", send.row.uuid.c_str(), error.c_str());
    // A send that could not start got no answer; a submission that refuses is as final as a rejection.
    AttemptOutcome outcome;
    outcome.refusedBySubmission = send.delivery.refusedBySubmission;
    send.outcome = outcome;
}

} // namespace qensub_engine
