// Delivery of queued submissions on the engine's run loop.
#include "Deliverer.h"

#include "CFText.h"
#include "EngineLog.h"
#include "KindFactories.h"

#include <QenBase/QenBase.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace qensub_engine {
namespace {

constexpr double kFarFuture = 1.0e12;
constexpr double kLongestPassRetry = 30;
constexpr double kCountingInterval = 1;
constexpr std::size_t kCountedPerTransaction = 5000;
// Longest wait of an ended send for others to end with it, so that one pass settles them together.
constexpr double kSettleTogetherSeconds = 0.002;
// The data store's mark of counted deliveries: "<queue identity> <last counted note>".
constexpr char kCountedDeliveriesKey[] = "/EngineCountedDeliveries";

} // namespace

Deliverer::Deliverer(SubmissionQueue& queue, const SubmissionsConsent& consent,
                     std::shared_ptr<QenSubSDK::DataStoreDomain> store, DeliverySettings settings)
    : _queue(queue), _consent(consent), _store(std::move(store)), _settings(settings),
      _sendThreads(std::min(settings.sendThreads, settings.parallelSends)) {}

Deliverer::~Deliverer() {
    _sendThreads.stop();
    if (_timer) {
        CFRunLoopTimerInvalidate(_timer);
        CFRelease(_timer);
    }
    if (_rebuildAhead) {
        CFRunLoopSourceInvalidate(_rebuildAhead);
        CFRelease(_rebuildAhead);
    }
}

void Deliverer::start(CFRunLoopRef runLoop) {
    _runLoop = runLoop;
    _sendThreads.start(runLoop, [this](SendOutcome&& ended) { sendEnded(std::move(ended)); });
    CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
    _timer = CFRunLoopTimerCreate(kCFAllocatorDefault, kFarFuture, kFarFuture, 0, 0, timerFired, &context);
    CFRunLoopAddTimer(runLoop, _timer, kCFRunLoopDefaultMode);
    CFRunLoopSourceContext ahead = {0,       this,    nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, performRebuildAhead};
    _rebuildAhead = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &ahead);
    CFRunLoopAddSource(runLoop, _rebuildAhead, kCFRunLoopDefaultMode);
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

void Deliverer::performRebuildAhead(void* info) {
    static_cast<Deliverer*>(info)->rebuildAhead();
}

// The run loop waits for the server's answers between two passes: the rows due next are rebuilt
// meanwhile, so that the pass that takes them (in the same order) only checks them. Reading them
// here changes nothing; a row that is gone or replaced by then is told apart by its "uuid".
void Deliverer::rebuildAhead() {
    _rebuilt.clear();
    for (QueuedSubmission& row : _queue.takeDue(CFAbsoluteTimeGetCurrent(), _settings.parallelSends)) {
        if (_sends.count(row.uuid)) continue;
        Rebuilt made;
        made.submission = rebuildSubmission(row.body.data(), row.body.size());
        if (!made.submission) continue;
        made.id = row.id;
        made.uuid = std::move(row.uuid);
        made.policy = DeliveryPolicy::of(*made.submission);
        _rebuilt.push_back(std::move(made));
    }
}

bool Deliverer::rebuild(Send& send) {
    const auto ahead = std::find_if(_rebuilt.begin(), _rebuilt.end(), [&send](const Rebuilt& made) {
        return made.id == send.row.id && made.uuid == send.row.uuid;
    });
    if (ahead != _rebuilt.end()) {
        send.submission = std::move(ahead->submission);
        send.policy = ahead->policy;
        _rebuilt.erase(ahead);
        return true;
    }
    send.submission = rebuildSubmission(send.row.body.data(), send.row.body.size());
    if (!send.submission) return false;
    send.policy = DeliveryPolicy::of(*send.submission);
    return true;
}

// The outcome of a send, as its send thread read it; the next pass settles it.
void Deliverer::sendEnded(SendOutcome&& ended) {
    const auto found = _sends.find(ended.uuid);
    if (found == _sends.end() || found->second->outcome) return;
    found->second->outcome = std::move(ended.attempt);
    armForEnded();
}

// A pass costs a sync and a write of every queue page it touches, however many sends it settles:
// it runs once every running send has ended, or shortly after the first of them ended.
void Deliverer::armForEnded() {
    std::size_t ended = 0;
    for (const auto& entry : _sends)
        ended += entry.second->outcome ? 1 : 0;
    if (ended == 0) return;
    const double now = CFAbsoluteTimeGetCurrent();
    if (!_firstEnded) _firstEnded = now;
    if (ended == _sends.size()) return poke();
    wakeBy(*_firstEnded + kSettleTogetherSeconds);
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
    _firstEnded.reset();

    const double now = CFAbsoluteTimeGetCurrent();
    // A pass waits for the disk only when it may apply the daily counts: the deliveries they count
    // must be on disk before the data store's mark says so. Any other pass survives a kill as it is,
    // and a power loss undoes at most the passes since the last synced commit (sent again, not lost).
    const bool countingDue = now - _lastCounting >= kCountingInterval;
    if (!_queue.beginBatch(countingDue)) {
        logLine("cannot begin a delivery pass: %s", _queue.lastError().c_str());
        repairIfDamaged();
        return passFailed(now);
    }
    if (_forgetUpTo > 0 && _queue.identity() == _countedIdentity && _queue.forgetCounted(_forgetUpTo))
        _forgetUpTo = 0;
    const bool delivering = settleEnded(now);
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
    _rebuilt.clear();
    // A failed record of the attempts fails the batch: the commit rolls all of it back.
    const bool attempted = startAttempts(starting, now);
    if (!_queue.commitBatch() || !attempted) {
        logLine("cannot record the outcome of sends and new attempts: %s", _queue.lastError().c_str());
        // The attempts to start were not recorded: their rows are still waiting. The ended sends
        // are settled by the next pass.
        for (const std::string& uuid : starting)
            _sends.erase(uuid);
        _settledLog.clear(); // settled again, and logged then, by the next pass
        repairIfDamaged();
        return passFailed(now);
    }
    _settledLog.write();
    repairIfDamaged();
    _failedPasses = 0;
    _ended.clear();
    _countsWaiting = _countsWaiting || delivering;
    if (_countsWaiting && countingDue) countDeliveries(now);
    for (const std::string& uuid : starting)
        startSend(*_sends.at(uuid));
    // At the limit of sends at once, more rows wait for the next pass.
    if (_sends.size() >= _settings.parallelSends) CFRunLoopSourceSignal(_rebuildAhead);
    armTimer();
}

void Deliverer::repairIfDamaged() {
    std::string note;
    if (_queue.repairIfDamaged(false, note)) logLine("%s", note.c_str());
}

void Deliverer::passFailed(double now) {
    const double wait =
        std::min(kLongestPassRetry, _settings.passRetry * std::ldexp(1.0, std::min(_failedPasses, 16)));
    ++_failedPasses;
    CFRunLoopTimerSetNextFireDate(_timer, now + wait);
}

bool Deliverer::settleEnded(double now) {
    // Every attempt's outcome first, while its row is still queued; then the deliveries together.
    std::vector<std::int64_t> delivered;
    std::vector<std::pair<std::int64_t, AttemptNote>> attempts;
    for (const auto& ended : _ended)
        attempts.emplace_back(ended->row.id, noteOf(*ended->outcome));
    bool recorded = _queue.recordAttempts(attempts, now);
    for (const auto& ended : _ended) {
        if (classify(*ended->outcome, ended->row.rejects) != Verdict::Delivered) continue;
        _settledLog.add("delivered %s", ended->row.uuid.c_str());
        delivered.push_back(ended->row.id);
    }
    if (!delivered.empty()) recorded = _queue.delivered(delivered, now) && recorded;
    for (const auto& ended : _ended)
        recorded = settleUndelivered(*ended, now) && recorded;
    if (!recorded) logLine("cannot record the outcome of ended sends: %s", _queue.lastError().c_str());
    return !delivered.empty();
}

bool Deliverer::settleUndelivered(const Send& send, double now) {
    const AttemptOutcome& outcome = *send.outcome;
    const Verdict verdict = classify(outcome, send.row.rejects);
    if (verdict == Verdict::Delivered) return true;
    const std::string what = describe(outcome);
    if (verdict == Verdict::Drop) {
        _settledLog.add("dropped %s: rejected (%s)", send.row.uuid.c_str(), what.c_str());
        return _queue.drop(send.row.id, Drop::Rejected, what);
    }
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    const double wait = retryWait(send.policy, send.row.attempts, outcome.serverInterval,
                                  _settings.backoffFloor, _settings.backoffCap, jitter(_random));
    _settledLog.add("retrying %s in %.0f s (%s)", send.row.uuid.c_str(), wait, what.c_str());
    return _queue.retryAt(send.row.id, now + wait, verdict == Verdict::RetryRejected, what);
}

bool Deliverer::startAttempts(const std::vector<std::string>& starting, double now) {
    std::vector<std::int64_t> ids;
    for (const std::string& uuid : starting)
        ids.push_back(_sends.at(uuid)->row.id);
    if (ids.empty() || _queue.startAttempts(ids, now)) return true;
    logLine("cannot record the attempts of %zu sends: %s", ids.size(), _queue.lastError().c_str());
    return false;
}

std::int64_t Deliverer::countedUpTo() {
    // A repaired queue is a fresh file with an identity of its own and notes of its own.
    const std::string current = _queue.identity();
    if (_countedUpTo && current == _countedIdentity) return *_countedUpTo;
    if (current != _countedIdentity) _forgetUpTo = 0;
    _countedIdentity = current;
    std::string mark;
    if (!_store || _store->Get(kCountedDeliveriesKey, mark) != QenSS::ErrorCode::kSuccess) mark.clear();
    const std::string identity = current + " ";
    // A mark of another queue file (one moved aside as damaged) counts nothing of this one.
    _countedUpTo =
        mark.compare(0, identity.size(), identity) == 0 ? std::atoll(mark.c_str() + identity.size()) : 0;
    return *_countedUpTo;
}

void Deliverer::countDeliveries(double now) {
    _lastCounting = now;
    if (!_store) {
        _countedIdentity = _queue.identity();
        _forgetUpTo = INT64_MAX; // no daily counts to keep
        _countsWaiting = false;
        return;
    }
    const std::vector<UncountedDelivery> notes = _queue.uncountedAfter(countedUpTo(), kCountedPerTransaction);
    if (notes.empty()) {
        _forgetUpTo = countedUpTo();
        _countsWaiting = false;
        return;
    }
    // The counts and the mark in one transaction of the store: both are there, or neither.
    std::map<std::string, std::uint32_t> perControlId;
    for (const UncountedDelivery& note : notes)
        ++perControlId[note.controlId];
    const bool begun = _store->CreateTransaction() == QenSS::ErrorCode::kSuccess;
    bool counted = begun;
    for (const auto& entry : perControlId) {
        ZCFObject<CFStringRef> controlId = cfString(entry.first);
        counted =
            counted && controlId &&
            _store->DidSubmitControlIDTimes(controlId.get(), entry.second) == QenSS::ErrorCode::kSuccess;
    }
    const std::string mark = _countedIdentity + " " + std::to_string(notes.back().seq);
    counted = counted && _store->Set(kCountedDeliveriesKey, mark) == QenSS::ErrorCode::kSuccess;
    if (counted)
        counted = _store->CommitTransaction() == QenSS::ErrorCode::kSuccess; // ends it either way
    else if (begun)
        abortStoreTransaction(); // an open one would keep the store locked for every other process
    if (!counted) {
        logLine("cannot record the daily counts of delivered submissions");
        _countedUpTo.reset(); // read the mark again: the transaction may have gone through or not
        return;
    }
    _countedUpTo = notes.back().seq;
    _forgetUpTo = notes.back().seq;
    _countsWaiting = notes.size() == kCountedPerTransaction;
}

void Deliverer::abortStoreTransaction() {
    std::shared_ptr<QenSS::QSSDomain> domain;
    if (_store->getDomain(domain) == QenSS::ErrorCode::kSuccess && domain) domain->AbortTransaction();
}

void Deliverer::armTimer() {
    std::optional<double> next = _sends.size() < _settings.parallelSends ? _queue.nextDue() : std::nullopt;
    if (_countsWaiting) next = std::min(next.value_or(kFarFuture), _lastCounting + kCountingInterval);
    CFRunLoopTimerSetNextFireDate(_timer, next ? *next : kFarFuture);
    armForEnded();
}

bool Deliverer::prepare(QueuedSubmission row, double now) {
    if (!_consent.enabled()) {
        logLine("dropped every queued submission: consent");
        _queue.dropAll(Drop::Consent);
        return false;
    }
    auto send = std::make_unique<Send>();
    send->row = std::move(row);
    if (!rebuild(*send)) {
        logLine("dropped %s: does not rebuild", send->row.uuid.c_str());
        _queue.drop(send->row.id, Drop::Undecodable);
        return false;
    }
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
        sentToday += _queue.uncountedFor(send->row.controlId, countedUpTo());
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
    const std::string uuid = send->row.uuid;
    _sends.emplace(uuid, std::move(send));
    return true;
}

void Deliverer::startSend(Send& send) {
    _sendThreads.send(send.row.uuid, send.row.attempts, std::move(send.submission));
}

} // namespace qensub_engine
