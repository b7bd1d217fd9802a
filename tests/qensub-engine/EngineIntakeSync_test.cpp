// The engine's intake and port server in the test's process, with the queue's log synced by a sync
// function the test holds: what a sender is told waits for the sync that covers its submission.
#include "Deliverer.h"
#include "EngineFolders.h"
#include "EnginePaths.h"
#include "EngineTestSupport.h"
#include "HeldSync.h"
#include "Intake.h"
#include "KindFactories.h"
#include "PortServer.h"
#include "SenderCheck.h"
#include "SubmissionQueue.h"
#include "SubmissionsConsent.h"

#include <QenSubmission/EngineMessages.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace {

using engine_test::Held;
using engine_test::HeldSync;

// Intake, deliverer and port server on a run loop of their own thread, as the engine's main() sets
// them up, with the given sync function.
class ServingThread {
public:
    explicit ServingThread(qensub_engine::SyncFunction sync) {
        std::promise<CFRunLoopRef> started;
        _thread = std::thread([&] {
            std::string error;
            std::unique_ptr<qensub_engine::SubmissionQueue> queue;
            if (qensub_engine::makeEngineFolders(error))
                queue = qensub_engine::SubmissionQueue::open(qensub_engine::queuePath(), error);
            if (!queue) return started.set_value(nullptr);
            const qensub_engine::SubmissionsConsent consent(nullptr);
            qensub_engine::Deliverer deliverer(*queue, consent, nullptr, qensub_engine::DeliverySettings{});
            qensub_engine::Intake intake(*queue, consent, deliverer, qensub_engine::IntakeSettings{});
            const qensub_engine::SenderCheck senders("", false); // this process's own user may send
            qensub_engine::PortServer server(intake, *queue, senders);
            const bool serving = server.start(CFRunLoopGetCurrent(), 64, error, std::move(sync));
            // Held by the test, so that the loop outlives this thread while the test stops it.
            CFRunLoopRef loop = CFRunLoopGetCurrent();
            if (serving) CFRetain(loop);
            started.set_value(serving ? loop : nullptr);
            if (serving) CFRunLoopRun();
        });
        _loop = started.get_future().get();
    }
    ~ServingThread() {
        if (_loop) CFRunLoopStop(_loop);
        _thread.join();
        if (_loop) CFRelease(_loop);
    }
    bool serving() const { return _loop != nullptr; }

private:
    std::thread _thread;
    CFRunLoopRef _loop = nullptr;
};

// A send of message 1 on a thread of its own.
class Sender {
public:
    explicit Sender(CFDataRef data) : _data(data) {
        CFRetain(data);
        _thread = std::thread([this] {
            _result = engine_test::sendToEngine(QenSubSDK::kEngineMessageSubmission, _data.get());
            _returned = true;
        });
    }
    ~Sender() {
        if (_thread.joinable()) _thread.join();
    }
    bool returned() const { return _returned.load(); }
    SInt32 result() {
        if (_thread.joinable()) _thread.join();
        return _result;
    }

private:
    Held<CFDataRef> _data;
    std::atomic<bool> _returned{false};
    SInt32 _result = -100;
    std::thread _thread;
};

// A status request answered: the engine's run loop has finished every pass before it.
bool statusAnswered() {
    Held<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, QenSubSDK::kEngineMessagePortName));
    CFDataRef reply = nullptr;
    const SInt32 result = port ? CFMessagePortSendRequest(port.get(), QenSubSDK::kEngineMessageStatus,
                                                          nullptr, 10, 10, kCFRunLoopDefaultMode, &reply)
                               : kCFMessagePortIsInvalid;
    Held<CFDataRef> held(reply);
    return result == kCFMessagePortSuccess && reply != nullptr;
}

// No confirmation leaves before the sync that covers its submission returned. A sync that fails
// declines the send, whose submission stays queued: sent again, it is confirmed (once synced) and
// counted as a duplicate.
TEST(EngineIntakeSync, AConfirmationLeavesOnlyOnceTheSyncThatCoversItReturned) {
    qensub_engine::registerFixedKinds();
    for (const bool synced : {true, false}) {
        SCOPED_TRACE(synced ? "the sync succeeds" : "the sync fails");
        qensub_test::TemporaryFolder root;
        engine_test::useRoot(root.path());
        HeldSync held;
        {
            ServingThread engine([&](int descriptor) { return held.sync(descriptor); });
            ASSERT_TRUE(engine.serving());
            std::string uuid;
            Held<CFDataRef> submission = engine_test::detection("http://127.0.0.1:9/d", nullptr, &uuid);
            {
                Sender sender(submission.get());
                held.waitUntilEntered(1);
                ASSERT_TRUE(statusAnswered());
                EXPECT_FALSE(sender.returned()) << "confirmed before its sync returned";
                held.release(synced);
                if (synced) {
                    EXPECT_EQ(sender.result(), kCFMessagePortSuccess);
                } else {
                    EXPECT_NE(sender.result(), kCFMessagePortSuccess);
                }
            }
            if (!synced) {
                Sender again(submission.get());
                held.waitUntilEntered(2);
                held.release(true);
                EXPECT_EQ(again.result(), kCFMessagePortSuccess);
            }
        }
        std::string error;
        auto queue = qensub_engine::SubmissionQueue::openForReading(qensub_engine::queuePath(), error);
        ASSERT_TRUE(queue) << error;
        const qensub_engine::QueueStatus status = queue->status();
        EXPECT_EQ(status.waiting, 1) << "stored once, whether or not its first sync failed";
        const auto duplicates = status.counters.find("dropped.duplicate");
        EXPECT_EQ(duplicates == status.counters.end() ? 0 : duplicates->second, synced ? 0 : 1);
    }
}

} // namespace
