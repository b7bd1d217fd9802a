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
}

void Deliverer::start(CFRunLoopRef runLoop) {
    _runLoop = runLoop;
    _sendThreads.start(runLoop, [this](SendOutcome&& ended) { sendEnded(std::move(ended)); });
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

// A row's submission is rebuilt on a send thread, off the run loop; the pass that meets the row
// after it came back only decides. The row's bytes are copied for it: nothing of the queue leaves
// the run loop, and a row that is gone or replaced by then is told apart by its id and "uuid".
void Deliverer::rebuildOffRunLoop(QueuedSubmission& row) {
    _rebuilding.insert(row.uuid);
    _sendThreads.offload([this, id = row.id, uuid = row.uuid, body = std::move(row.body)]() {
        Rebuilt made;
        made.id = id;
        made.uuid = uuid;
        made.submission = rebuildSubmission(body.data(), body.size());
        if (made.submission) made.policy = DeliveryPolicy::of(*made.submission);
        return std::function<void()>([this, made]() mutable { rebuiltArrived(std::move(made)); });
    });
}

// Once the last of the rows handed over is rebuilt, a pass takes them if sends can start.
void Deliverer::rebuiltArrived(Rebuilt&& made) {
    _rebuilding.erase(made.uuid);
    std::string uuid = made.uuid;
    _rebuilt[std::move(uuid)] = std::move(made);
    if (_rebuilding.empty() && _sends.size() < _settings.parallelSends) poke();
}

// The outcome of a send, as its send thread read it; the next pass settles it.
void Deliverer::sendEnded(SendOutcome&& ended) {
    const auto found = _sends.find(ended.uuid);
    if (found == _sends.end() || found->second->outcome) return;
    found->second->outcome = std::move(ended.attempt);
    armForEnded();
}

// A pass costs a write of every queue page it touches, however many sends it settles; the sends
// that run meanwhile keep the server busy. A pass runs as soon as the run loop is free and a send
// ended: the sends that end while it runs are settled together by the next one.
void Deliverer::armForEnded() {
    for (const auto& entry : _sends)
        if (entry.second->outcome) return poke();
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
    const std::vector<std::string> starting = takeDueRows(now);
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
    armTimer();
}

// The due rows up to the limit of sends at once, and as many behind them: those rebuilt already are
// checked and those to send recorded as starting; the others are rebuilt off the run loop for a
// later pass. What was rebuilt for rows no longer among them is let go.
std::vector<std::string> Deliverer::takeDueRows(double now) {
    std::vector<std::string> starting;
    std::map<std::string, Rebuilt> kept;
    const std::size_t free = _settings.parallelSends - std::min(_sends.size(), _settings.parallelSends);
    if (free == 0) return starting;
    // The switch is read once per pass, at the first row that would start.
    std::optional<bool> consent;
    for (QueuedSubmission& row : _queue.takeDue(now, 2 * free)) {
        if (_sends.count(row.uuid)) continue;
        const auto made = _rebuilt.find(row.uuid);
        if (made == _rebuilt.end() || made->second.id != row.id) {
            if (!_rebuilding.count(row.uuid)) rebuildOffRunLoop(row);
            continue;
        }
        if (_sends.size() >= _settings.parallelSends) {
            kept.insert(_rebuilt.extract(made)); // for the next pass
            continue;
        }
        if (!consent) consent = _consent.enabled();
        if (!*consent) {
            logLine("dropped every queued submission: consent");
            _queue.dropAll(Drop::Consent);
            break;
        }
        Rebuilt taken = std::move(made->second);
        _rebuilt.erase(made);
        const std::string uuid = row.uuid;
        if (prepare(std::move(row), std::move(taken), now)) starting.push_back(uuid);
    }
    _rebuilt.swap(kept);
    return starting;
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
    // While rows are being rebuilt, the pass that takes them runs once they are back (rebuiltArrived).
    const bool mayStart = _sends.size() < _settings.parallelSends && _rebuilding.empty();
    std::optional<double> next = mayStart ? _queue.nextDue() : std::nullopt;
    if (_countsWaiting) next = std::min(next.value_or(kFarFuture), _lastCounting + kCountingInterval);
    CFRunLoopTimerSetNextFireDate(_timer, next ? *next : kFarFuture);
    armForEnded();
}

bool Deliverer::prepare(QueuedSubmission row, Rebuilt&& made, double now) {
    auto send = std::make_unique<Send>();
    send->row = std::move(row);
    send->submission = std::move(made.submission);
    send->policy = made.policy;
    if (!send->submission) {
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
