// Deliverer: sends what the queue holds, from the engine's run loop, in the delivery order of the
// SDK (services of the submission, initialize, prepare, format every value, finalize, begin the send),
// several sends at once, each "done" notification matched to its send by the "uuid".
//
// It asks the delivery policy and tells the queue: before each send the submissions switch is read
// (off: the queue is emptied as "consent") and the row's readiness decides (past its retry limit:
// dropped as "expired"; its control ID at its daily limit: it waits); "retryCount" is raised and the
// attempt recorded before the send starts, so a kill in the middle sends again after the restart.
// Each outcome is classified: delivered (recorded with DidSubmitControlID), tried again after the
// server's interval or a back-off, or dropped as "rejected" once the server has rejected it three
// times. A failure to get an answer is never a rejection.
//
// Daily counts: a delivery is noted in the queue's own transaction; the notes go into the data store
// at most once a second, each control ID's deliveries added at once, in one store transaction that
// also marks how far the notes are counted, so a crash between the queue and the store neither loses
// nor doubles a count. The queue's pass before that store transaction waits for the disk (so the
// notes it counts cannot be undone by a power loss); the other passes do not: a kill loses nothing of
// them, and a power loss can only undo the last second's passes, whose sends then go again.
//
// One pass settles the sends that ended and starts new ones in one queue transaction; it runs as
// soon as the run loop is free and a send ended, so that the passes overlap the sends still running
// and the sends that end during a pass are settled together by the next one. When that transaction
// cannot begin or commit (a busy or full disk, a change of the pass that failed), nothing of the pass
// is lost: the ended sends are settled again by the next pass, the sends it was to start are not
// started (their rows are still waiting), and the pass is tried again within seconds by itself.
//
// A pass reads twice as many due rows as it may start. The submissions of those not yet rebuilt are
// rebuilt on the send threads, off the run loop, and come back with their policy; a later pass
// (the next one, or one as soon as they are all back while sends may start) decides on them with the
// row as it reads it then: switch, retry limit and daily limit, before the attempt is recorded.
//
// Threads: the queue, the policy and every decision stay on the thread of the run loop given to
// start(); the sends and the rebuilds run on a few send threads (SendThreads), whose outcomes come
// back to that run loop. The destructor cancels the sends in flight on their threads (they stay
// queued).
#pragma once

#include "DeliveryPolicy.h"
#include "EngineLog.h"
#include "SendThreads.h"
#include "SubmissionQueue.h"
#include "SubmissionsConsent.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/Submission.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qensub_engine {

struct DeliverySettings {
    std::size_t parallelSends = 16;
    double backoffFloor = 60;       // seconds: the least back-off after a failed attempt
    double backoffCap = 6 * 3600;   // seconds: the longest back-off
    double dailyLimitRecheck = 600; // seconds between checks of a control ID at its daily limit
    double passRetry = 1;           // seconds before a failed pass is tried again (doubled, up to 30)
    std::size_t sendThreads = 4;    // threads the sends run on (at most one per parallel send)
};

class Deliverer {
public:
    // All must outlive the deliverer; store may be NULL when the data store cannot be opened (then
    // there is no daily count to keep).
    Deliverer(SubmissionQueue& queue, const SubmissionsConsent& consent,
              std::shared_ptr<QenSubSDK::DataStoreDomain> store, DeliverySettings settings);
    ~Deliverer();
    Deliverer(const Deliverer&) = delete;
    Deliverer& operator=(const Deliverer&) = delete;

    void start(CFRunLoopRef runLoop);
    // Looks at the queue again soon (after a request to hurry, or an ended send).
    void poke();
    // Looks at the queue again by the time given at the latest (when what was received falls due).
    void wakeBy(double due);
    std::size_t inFlight() const { return _sends.size(); }

private:
    // A waiting row rebuilt off the run loop, for the pass that takes it (no submission: it does not
    // rebuild).
    struct Rebuilt {
        std::int64_t id = 0;
        std::string uuid;
        boost::intrusive_ptr<QenSubSDK::Submission> submission;
        DeliveryPolicy policy;
    };
    struct Send {
        QueuedSubmission row;
        boost::intrusive_ptr<QenSubSDK::Submission> submission; // until it is handed to a send thread
        DeliveryPolicy policy;
        std::optional<AttemptOutcome> outcome;
    };

    static void timerFired(CFRunLoopTimerRef timer, void* info);
    // Hands the row's submission to a send thread to rebuild; it comes back to rebuiltArrived.
    void rebuildOffRunLoop(QueuedSubmission& row);
    void rebuiltArrived(Rebuilt&& made);
    void sendEnded(SendOutcome&& ended);
    void pump();
    // Runs the next pass once the run loop is free, when a send ended.
    void armForEnded();
    // Checks the due rows of a pass; the "uuid"s of the sends to start.
    std::vector<std::string> takeDueRows(double now);
    // Records the outcomes of the ended sends; true when one of them was delivered.
    bool settleEnded(double now);
    // Records a retry or a drop (nothing for a delivery); false when that failed.
    bool settleUndelivered(const Send& send, double now);
    // Checks the row and its rebuilt submission against the policy; true when its send is to start
    // (once its attempt is recorded).
    bool prepare(QueuedSubmission row, Rebuilt&& made, double now);
    // Records the attempts of the sends to start, all or none.
    bool startAttempts(const std::vector<std::string>& starting, double now);
    void startSend(Send& send);
    // Puts the noted deliveries into the data store's daily counts.
    void countDeliveries(double now);
    // Undoes the data store's open transaction.
    void abortStoreTransaction();
    // How far the data store has counted this queue's deliveries.
    std::int64_t countedUpTo();
    void passFailed(double now);
    // A statement of the pass met a damaged queue file: it is moved aside for a fresh one.
    void repairIfDamaged();
    void armTimer();

    SubmissionQueue& _queue;
    const SubmissionsConsent& _consent;
    std::shared_ptr<QenSubSDK::DataStoreDomain> _store;
    DeliverySettings _settings;
    CFRunLoopRef _runLoop = nullptr;
    CFRunLoopTimerRef _timer = nullptr;
    std::map<std::string, Rebuilt> _rebuilt; // by "uuid": rebuilt, until a pass takes or lets go of them
    std::set<std::string> _rebuilding;       // handed to a send thread to rebuild
    LogLines _settledLog;                    // the lines of the sends a pass settles, written once it commits
    std::map<std::string, std::unique_ptr<Send>> _sends; // running, by "uuid"
    std::vector<std::unique_ptr<Send>> _ended;           // ended, their outcome not yet committed
    std::optional<std::int64_t> _countedUpTo;            // as the data store's mark says, once read
    std::string _countedIdentity;                        // of the queue file the mark was read for
    std::int64_t _forgetUpTo = 0;                        // notes the next pass removes
    bool _countsWaiting = true;                          // notes may wait for the data store
    double _lastCounting = 0;
    int _failedPasses = 0;
    std::mt19937_64 _random{std::random_device{}()};
    SendThreads _sendThreads; // last: stopped first
};

} // namespace qensub_engine
