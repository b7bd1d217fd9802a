// Deliverer: sends what the queue holds, on the engine's run loop, in the delivery order of the
// SDK (services of the submission, initialize, prepare, format every value, finalize, begin the send),
// several sends at once, each "done" notification matched to its send by the "uuid".
//
// Policy: the submissions switch is checked before each send (off: the queue is emptied as
// "consent"); a submission past its retry limit is dropped as "expired"; a control ID at its daily
// limit waits for room; "retryCount" is raised and the attempt recorded in the queue before the send
// starts, so a kill in the middle sends again after the restart. Result 0 records the submission with
// DidSubmitControlID and removes it ("delivered"); 128, 129 and 130 try again after the server's
// interval or a back-off; 255 three times, then "rejected".
//
// Threads: everything runs on the thread of the run loop given to start().
#pragma once

#include "DeliveryOrder.h"
#include "DeliveryPolicy.h"
#include "SubmissionQueue.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/Submission.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qensub_engine {

struct DeliverySettings {
    std::size_t parallelSends = 4;
    double backoffFloor = 60;       // seconds: the least back-off after a failed attempt
    double backoffCap = 6 * 3600;   // seconds: the longest back-off
    double dailyLimitRecheck = 600; // seconds between checks of a control ID at its daily limit
    int rejectLimit = 3;            // attempts answered 255 before a submission is dropped
};

class Deliverer {
public:
    // Both must outlive the deliverer; store may be NULL when the data store cannot be opened (then
    // there is no switch to read and no daily count to keep).
    Deliverer(SubmissionQueue& queue, std::shared_ptr<QenSubSDK::DataStoreDomain> store,
              DeliverySettings settings);
    ~Deliverer();
    Deliverer(const Deliverer&) = delete;
    Deliverer& operator=(const Deliverer&) = delete;

    void start(CFRunLoopRef runLoop);
    // Looks at the queue again soon (after a receipt or a request to hurry).
    void poke();
    // The submissions switch; on when nothing is stored.
    bool submissionsEnabled() const;
    std::size_t inFlight() const { return _sends.size(); }

private:
    struct Send {
        QueuedSubmission row;
        boost::intrusive_ptr<QenSubSDK::Submission> submission;
        Delivery delivery;
        DeliveryPolicy policy;
        std::optional<int> result;
        std::optional<int> serverInterval;
    };

    static void timerFired(CFRunLoopTimerRef timer, void* info);
    static void sendDone(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                         const void* object, CFDictionaryRef userInfo);
    void pump();
    void settle(const std::vector<std::unique_ptr<Send>>& finished);
    // Checks the row against the policy and records its attempt; true when its send is to start.
    bool prepare(QueuedSubmission row, double now);
    bool startSend(Send& send);
    void finish(Send& send);
    void rescheduleAfterFailure(Send& send, bool rejected, const std::string& error);
    void armTimer();

    SubmissionQueue& _queue;
    std::shared_ptr<QenSubSDK::DataStoreDomain> _store;
    DeliverySettings _settings;
    CFRunLoopRef _runLoop = nullptr;
    CFRunLoopTimerRef _timer = nullptr;
    std::map<std::string, std::unique_ptr<Send>> _sends; // by "uuid"
    std::mt19937_64 _random{std::random_device{}()};
};

} // namespace qensub_engine
