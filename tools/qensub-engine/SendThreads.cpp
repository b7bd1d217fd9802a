// The engine's sends on threads of their own; only their outcomes come back to the engine's run loop.
#include "SendThreads.h"

#include "DeliveryOrder.h"
#include "EngineLog.h"

#include <QenSubmission/HTTPTransmission.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qensub_engine {

// A send begun on a send thread: it holds the submission and its transmission until the "done"
// notification.
struct SendThreads::Running {
    boost::intrusive_ptr<QenSubSDK::Submission> submission;
    Delivery delivery;
    bool beginning = true; // inside beginDelivery, which still uses the transmission
    bool ended = false;    // its outcome went back
};

struct SendThreads::Thread {
    SendThreads* owner = nullptr;
    std::size_t index = 0;
    std::map<std::string, std::unique_ptr<Running>> running; // by "uuid"
};

thread_local SendThreads::Thread* SendThreads::tThread = nullptr;

SendThreads::SendThreads(std::size_t threads)
    : _inFlight(std::max<std::size_t>(threads, 1)), _loops(threads) {
    for (std::size_t i = 0; i < _loops.size(); ++i) {
        auto thread = std::make_unique<Thread>();
        thread->owner = this;
        thread->index = i;
        Thread* mine = thread.get();
        _threads.push_back(std::move(thread));
        _loops.run(i, [mine] { tThread = mine; });
    }
}

SendThreads::~SendThreads() {
    stop();
}

void SendThreads::start(CFRunLoopRef runLoop, Ended ended) {
    _ended = std::move(ended);
    _back = std::make_unique<RunLoopInbox>(runLoop);
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, doneNotification,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
}

std::size_t SendThreads::leastBusy() const {
    return static_cast<std::size_t>(std::min_element(_inFlight.begin(), _inFlight.end()) - _inFlight.begin());
}

void SendThreads::send(const std::string& uuid, int attempt,
                       boost::intrusive_ptr<QenSubSDK::Submission> submission) {
    const std::size_t index = leastBusy();
    ++_inFlight[index];
    Thread* thread = _threads[index].get();
    _loops.run(index, [this, thread, uuid, attempt, submission = std::move(submission)]() mutable {
        begin(*thread, uuid, attempt, std::move(submission));
    });
}

void SendThreads::offload(std::function<std::function<void()>()> work) {
    _loops.run(leastBusy(), [this, work = std::move(work)] { _back->post(work()); });
}

void SendThreads::begin(Thread& thread, const std::string& uuid, int attempt,
                        boost::intrusive_ptr<QenSubSDK::Submission> submission) {
    auto made = std::make_unique<Running>();
    made->submission = std::move(submission);
    made->delivery.persistentConnection = true;
    Running& send = *made;
    thread.running[uuid] = std::move(made);
    std::string error;
    const bool begun = beginDelivery(*send.submission, CFRunLoopGetCurrent(), send.delivery, error);
    send.beginning = false;
    if (begun)
        logLine("sending %s (attempt %d)", uuid.c_str(), attempt);
    else
        logLine("sending %s failed: %s", uuid.c_str(), error.c_str());
    if (!begun && !send.ended) {
        // A send that could not begin got no answer; a submission that refuses is as final as a rejection.
        SendOutcome outcome;
        outcome.uuid = uuid;
        outcome.attempt.refusedBySubmission = send.delivery.refusedBySubmission;
        send.ended = true;
        handBack(thread, std::move(outcome));
    }
    if (send.ended) thread.running.erase(uuid);
}

// Called on the thread that posts, inside the transmission's stream callback: the transmission may be
// released here, but not while beginDelivery is still inside it.
void SendThreads::doneNotification(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                                   CFDictionaryRef userInfo) {
    Thread* thread = tThread;
    if (!thread || thread->owner != observer) return;
    SendOutcome done = readDoneNotification(userInfo);
    const auto found = thread->running.find(done.uuid);
    if (found == thread->running.end() || found->second->ended) return;
    Running& send = *found->second;
    done.attempt.responseStatus = responseStatus(send.delivery.transmission.get());
    done.attempt.cause = answerText(send.delivery.transmission.get());
    send.ended = true;
    thread->owner->handBack(*thread, std::move(done));
    if (!send.beginning) thread->running.erase(found);
}

void SendThreads::handBack(const Thread& thread, SendOutcome outcome) {
    const std::size_t index = thread.index;
    _back->post([this, index, outcome = std::move(outcome)]() mutable {
        --_inFlight[index];
        _ended(std::move(outcome));
    });
}

void SendThreads::stop() {
    if (_stopped) return;
    _stopped = true;
    for (std::size_t i = 0; i < _threads.size(); ++i) {
        Thread* thread = _threads[i].get();
        _loops.run(i, [thread] {
            // Closed without a callback: these sends end unrecorded and stay queued.
            for (auto& entry : thread->running)
                if (entry.second->delivery.transmission) entry.second->delivery.transmission->cancelSend();
            thread->running.clear();
            tThread = nullptr;
        });
    }
    _loops.stop();
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this);
    _back.reset();
}

} // namespace qensub_engine
