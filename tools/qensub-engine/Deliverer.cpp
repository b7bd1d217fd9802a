// Delivery of queued submissions on the engine's run loop.
#include "Deliverer.h"

#include "EngineLog.h"
#include "KindFactories.h"

#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenBase.h>

#include <set>

namespace qensub_engine {
namespace {

constexpr double kFarFuture = 1.0e12;

// The text of a CF string in UTF-8; empty for NULL or another type.
std::string utf8(const void* value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    CFStringRef string = static_cast<CFStringRef>(value);
    const CFIndex capacity =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string text(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(string, text.data(), capacity, kCFStringEncodingUTF8)) return std::string();
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

std::optional<int> intValue(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = CFDictionaryGetValue(dictionary, key);
    int number = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number))
        return std::nullopt;
    return number;
}

} // namespace

Deliverer::Deliverer(SubmissionQueue& queue, std::shared_ptr<QenSubSDK::DataStoreDomain> store,
                     DeliverySettings settings)
    : _queue(queue), _store(std::move(store)), _settings(settings) {}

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

bool Deliverer::submissionsEnabled() const {
    bool enabled = true;
    if (_store && _store->Get(QenSubSDK::kEnabledKey, enabled) != QenSS::ErrorCode::kSuccess) return true;
    return enabled;
}

void Deliverer::timerFired(CFRunLoopTimerRef, void* info) {
    static_cast<Deliverer*>(info)->pump();
}

// A "done" notification arrives inside the transmission's own stream callback: note the result and
// finish the send from the timer, once the transmission's call has returned.
void Deliverer::sendDone(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                         CFDictionaryRef userInfo) {
    auto* self = static_cast<Deliverer*>(observer);
    if (!userInfo) return;
    const auto found =
        self->_sends.find(utf8(CFDictionaryGetValue(userInfo, QenSubSDK::kQenSubmissionIDNotificationKey)));
    if (found == self->_sends.end() || found->second->result) return;
    found->second->result = intValue(userInfo, QenSubSDK::kQenSubmissionResultNotificationKey).value_or(255);
    found->second->serverInterval = intValue(userInfo, QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey);
    self->poke();
}

// One pass: the sends that finished are settled, then due rows are taken up to the limit of sends
// at once, all in one queue transaction, so that a pass costs one sync however many sends it settles
// and starts; a send starts only once its attempt is committed.
void Deliverer::pump() {
    std::vector<std::unique_ptr<Send>> finished;
    for (auto it = _sends.begin(); it != _sends.end();) {
        if (!it->second->result) {
            ++it;
            continue;
        }
        finished.push_back(std::move(it->second));
        it = _sends.erase(it);
    }

    const double now = CFAbsoluteTimeGetCurrent();
    std::vector<std::string> starting;
    std::set<std::string> considered;
    _queue.beginBatch();
    settle(finished);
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
        for (const std::string& uuid : starting)
            _sends.erase(uuid);
        starting.clear();
        // The settled sends are still marked in flight: make them due again (a delivered one may be
        // sent twice), rather than leave them until the next start. Sends still running are skipped by
        // the check against _sends above.
        if (!finished.empty() && !_queue.resetInFlight(now))
            logLine("cannot make settled sends due again: %s", _queue.lastError().c_str());
    }
    for (const std::string& uuid : starting) {
        Send& send = *_sends.at(uuid);
        if (!startSend(send))
            send.result = 255;
        else
            logLine("sending %s (attempt %d)", uuid.c_str(), send.row.attempts);
    }
    armTimer();
}

// The daily counts of the sends delivered in one pass go into the data store in one transaction of
// its own (one sync), committed before the queue's.
void Deliverer::settle(const std::vector<std::unique_ptr<Send>>& finished) {
    if (finished.empty()) return;
    const bool counting = _store && _store->CreateTransaction() == QenSS::ErrorCode::kSuccess;
    for (const auto& done : finished)
        finish(*done);
    if (counting && _store->CommitTransaction() != QenSS::ErrorCode::kSuccess)
        logLine("cannot record the daily counts of delivered submissions");
}

void Deliverer::armTimer() {
    bool finished = false;
    for (const auto& entry : _sends)
        finished = finished || entry.second->result.has_value();
    if (finished) return poke();
    const std::optional<double> next =
        _sends.size() < _settings.parallelSends ? _queue.nextDue() : std::nullopt;
    CFRunLoopTimerSetNextFireDate(_timer, next ? *next : kFarFuture);
}

bool Deliverer::prepare(QueuedSubmission row, double now) {
    if (!submissionsEnabled()) {
        logLine("dropped every queued submission: consent");
        _queue.removeAll("dropped.consent");
        return false;
    }
    auto send = std::make_unique<Send>();
    send->row = std::move(row);
    send->submission = rebuildSubmission(send->row.body.data(), send->row.body.size());
    if (!send->submission) {
        logLine("dropped %s: does not rebuild", send->row.uuid.c_str());
        _queue.remove(send->row.id, "dropped.undecodable");
        return false;
    }
    send->policy = DeliveryPolicy::of(*send->submission);
    if (send->policy.retryLimit && now - send->row.received > *send->policy.retryLimit) {
        logLine("dropped %s: expired", send->row.uuid.c_str());
        _queue.remove(send->row.id, "dropped.expired");
        return false;
    }
    if (send->policy.dailyLimit && _store) {
        ZCFObject<CFStringRef> controlId(CFStringCreateWithCString(
            kCFAllocatorDefault, send->row.controlId.c_str(), kCFStringEncodingUTF8));
        CFStringRef controlIdRef = controlId.get();
        std::uint32_t count = 0;
        std::int64_t inFlight = 0; // sends of the control ID not yet counted by the store
        for (const auto& entry : _sends)
            inFlight += entry.second->row.controlId == send->row.controlId;
        if (controlIdRef &&
            _store->GetCountForControlIDSinceToday(controlIdRef, count) == QenSS::ErrorCode::kSuccess &&
            count + inFlight >= *send->policy.dailyLimit) {
            _queue.reschedule(send->row.id, now + _settings.dailyLimitRecheck, false, send->row.controlId,
                              "");
            return false;
        }
    }
    send->row.attempts += 1;
    ZCFObject<CFNumberRef> retryCount(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &send->row.attempts));
    send->submission->setProperty(QenSubSDK::kQenSubSDKSubmissionCountKey, retryCount.get());
    if (!_queue.recordAttempt(send->row.id, now)) {
        logLine("cannot record an attempt of %s: %s", send->row.uuid.c_str(), _queue.lastError().c_str());
        return false;
    }
    const std::string uuid = send->row.uuid;
    _sends.emplace(uuid, std::move(send));
    return true;
}

bool Deliverer::startSend(Send& send) {
    std::string error;
    if (beginDelivery(*send.submission, _runLoop, send.delivery, error)) return true;
    logLine("sending %s failed: %s", send.row.uuid.c_str(), error.c_str());
    return false;
}

void Deliverer::finish(Send& send) {
    const int result = *send.result;
    if (result == 0) {
        if (_store) {
            ZCFObject<CFStringRef> controlId(CFStringCreateWithCString(
                kCFAllocatorDefault, send.row.controlId.c_str(), kCFStringEncodingUTF8));
            CFStringRef controlIdRef = controlId.get();
            if (controlIdRef) _store->DidSubmitControlID(controlIdRef);
        }
        logLine("delivered %s", send.row.uuid.c_str());
        _queue.remove(send.row.id, "delivered");
        return;
    }
    const std::string error = "result " + std::to_string(result);
    if (result == 128 || result == 129 || result == 130) return rescheduleAfterFailure(send, false, error);
    if (send.row.rejects + 1 >= _settings.rejectLimit) {
        logLine("dropped %s: rejected (%s)", send.row.uuid.c_str(), error.c_str());
        _queue.reschedule(send.row.id, kFarFuture, true, send.row.controlId, error);
        _queue.remove(send.row.id, "dropped.rejected");
        return;
    }
    rescheduleAfterFailure(send, true, error);
}

void Deliverer::rescheduleAfterFailure(Send& send, bool rejected, const std::string& error) {
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    const double wait = retryWait(send.policy, send.row.attempts, send.serverInterval, _settings.backoffFloor,
                                  _settings.backoffCap, jitter(_random));
    logLine("retrying %s in %.0f s (%s)", send.row.uuid.c_str(), wait, error.c_str());
    _queue.reschedule(send.row.id, CFAbsoluteTimeGetCurrent() + wait, rejected, send.row.controlId, error);
}

} // namespace qensub_engine
