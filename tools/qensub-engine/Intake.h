// Intake: what the engine does with the two messages a client sends.
//
// Message 1 (a serialized submission): refused above the size limit; its form checked and its
// properties read without rebuilding it (what would not rebuild is dropped and counted); dropped when
// submissions are switched off ("consent", which also empties the queue; the switch is read once per
// pass) or when the policy does not admit it ("maxSize", "probability"); otherwise stored in the
// queue, once per "uuid" (a "uuid" queued already or delivered within the week is confirmed and
// counted "duplicate").
// Message 2 (a "uuid" as 36 ASCII characters): the queued submission is delivered next; anything else,
// or an unknown "uuid", is counted.
//
// Group commit: once confirmInPasses is called, the messages of one pass of the port share one
// transaction, and the port confirms them only once that transaction is on disk (or declines them all
// when its commit or its sync fails). The pass commits without waiting for the disk; the queue's syncer
// thread syncs the log while the run loop serves the next pass, and as each sync returns that thread
// sends the answers of every pass committed before the sync began. Without confirmInPasses, and through
// storeSubmission, each submission is committed and synced before the call returns. Receipts are logged once
// on disk, those of a pass with one write.
//
// Threads: the run loop's thread; the syncer's thread settles the pending passes (under _pendingLock).
// Errors: none thrown; each drop is logged and counted in the queue.
#pragma once

#include "Deliverer.h"
#include "EngineLog.h"
#include "SubmissionQueue.h"
#include "SubmissionsConsent.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

namespace qensub_engine {

struct IntakeSettings {
    std::size_t maxMessageSize = 16u << 20;
    std::int64_t maxQueueCount = 100000;
    std::int64_t maxQueueBytes = std::int64_t(1) << 30;
};

class Intake {
public:
    enum class Verdict {
        Stored,   // in the queue (or there already)
        Dropped,  // handled: refused, dropped or counted on purpose
        NotStored // could not be stored: the sender must not take it as delivered
    };

    Intake(SubmissionQueue& queue, const SubmissionsConsent& consent, Deliverer& deliverer,
           IntakeSettings settings);
    ~Intake();
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

    // Confirms the messages the port hands over in passes, each pass once its commit is synced. sync:
    // how the log is synced (a seam for tests).
    void confirmInPasses(CFMessagePortRef port, SyncFunction sync = syncToDisk);

    // The port's messages (inside the pass's transaction when passes are confirmed).
    Verdict receiveSubmission(const std::uint8_t* bytes, std::size_t size);
    Verdict receiveSubmissionID(const std::uint8_t* bytes, std::size_t size);
    // A sender that is not allowed to hand anything over (inside the pass's transaction when passes
    // are confirmed).
    void refuseSender(unsigned uid);
    // The same for a sender from elsewhere (the spool's file owners): committed before it returns.
    void refuseSenderNow(unsigned uid);

    // The serialized bytes of one submission from elsewhere (the spool): Stored only once committed.
    Verdict storeSubmission(const std::uint8_t* bytes, std::size_t size);

private:
    // A pass committed unsynced whose answers wait for the sync numbered sync.
    struct PendingPass {
        std::uint64_t sync;
        _CFMessagePortPassToken token;
        LogLines received;
    };

    static _CFMessagePortPassVerdict commitPass(CFMessagePortRef port, _CFMessagePortPassToken pass,
                                                void* info);
    // On the syncer's thread, after a sync returned: settles the passes it covers.
    void settleSynced();
    // Joins the pass's transaction, beginning it for the first message of the pass.
    bool joinPass();
    // Applies the queue limits and commits; false when the pass's changes are lost.
    bool finishPass();
    // A dropped submission with its "uuid" (its fate is kept in its history), or one without any.
    Verdict drop(Drop reason, const std::string& uuid);
    Verdict dropUnnamed(Drop reason, const char* what);

    SubmissionQueue& _queue;
    const SubmissionsConsent& _consent;
    Deliverer& _deliverer;
    IntakeSettings _settings;
    bool _inPasses = false;           // a commit follows the messages of each pass
    bool _storingNow = false;         // a message from elsewhere: committed and synced before it returns
    bool _passSynced = true;          // the open pass's commit waits for the disk
    CFMessagePortRef _port = nullptr; // retained while passes may be pending
    std::mutex _pendingLock;
    std::deque<PendingPass> _pending; // in the order of their syncs' numbers
    bool _passOpen = false;           // this pass began a transaction
    bool _passConsent = true;         // the submissions switch as this pass began
    std::optional<double> _passDue;   // the earliest due time of what this pass stored or hurried
    LogLines _received;               // the receipts of this pass, logged once it is committed
    std::mt19937 _random{std::random_device{}()};
};

} // namespace qensub_engine
