// The engine queue's own work per delivery, without the sends: 1,000 queued detections taken, started,
// recorded and delivered in passes of sixteen, each pass one unsynced transaction as the engine's
// delivery pass makes it (the outcomes of the sends that ended, then the next sends' attempts). With
// rebuild:1 each taken row is also rebuilt into its submission, as the run loop does before a send.
// Time per delivery is the figure: callgrind on this program shows where the queue's time goes.
#include <QenSubmission/QenSubmission.h>

#include <QenBase/ZCFObject.h>
#include <TestSupport.h>
#include <benchmark/benchmark.h>

#include "CFText.h"
#include "KindFactories.h"
#include "SubmissionQueue.h"

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <string>
#include <vector>

using namespace QenSubSDK;
using Clock = std::chrono::steady_clock;

namespace {

// deliverAll loops until it has counted this many deliveries, so the queue must hold at least this
// many due rows. With fewer, takeDue would run dry, the count would stop growing and the loop
// would not end.
constexpr int kDeliveries = 1000;
constexpr std::size_t kParallel = 16;

struct Blob {
    std::string uuid;
    std::vector<std::uint8_t> bytes;
};

// A detection of about the size products send (some 2.5 KB serialized), with its own "uuid".
Blob detection() {
    // The false makes the pointer take over the reference that new hands out instead of adding
    // one, so the detection is released once, when this function returns.
    boost::intrusive_ptr<DIS::Detection> submission(new DIS::Detection(), false);
    submission->setProperty(kQenSubSDKSubmissionControlIDKey, DIS::kDISPingServiceName);
    submission->setProperty(kQenSubSDKSubmissionControlProductKey, CFSTR("Endpoint"));
    submission->setProperty(kQenSubSDKSubmissionControlComponentKey, CFSTR("Detection"));
    // The target is on the loopback interface, and nothing in this benchmark sends to it.
    ZCFObject<CFURLRef> target(CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1:9/d"), nullptr));
    submission->setProperty(kQenSubSDKSubmissionURLKey, target.get());
    // Each of the 29 values is 44 copies of its own character, so no two values are equal and
    // together they make 1,276 bytes of text. The letters run out after 26 keys; the last three
    // get the characters that follow z in ASCII.
    char letter = 'a';
    for (const DIS::DataKey key : {DIS::kDataKeyPlatformGUID,
                                   DIS::kDataKeyPlatformEnterpriseID,
                                   DIS::kDataKeyPlatformCorrelator,
                                   DIS::kDataKeyPlatformSystem,
                                   DIS::kDataKeyPlatformLanguage,
                                   DIS::kDataKeyPlatformCountry,
                                   DIS::kDataKeyPlatformProcessor,
                                   DIS::kDataKeyPlatformScanner,
                                   DIS::kDataKeyScanTechnology,
                                   DIS::kDataKeyScanEngineVersion,
                                   DIS::kDataKeyClientSCDSequence,
                                   DIS::kDataKeyDateCreated,
                                   DIS::kDataKeyDateModified,
                                   DIS::kDataKeyDateQuarantined,
                                   DIS::kDataKeyDateDetected,
                                   DIS::kDataKeySampleCategory,
                                   DIS::kDataKeySampleChecksum,
                                   DIS::kDataKeyChecksumMethod,
                                   DIS::kDataKeyContentChecksum,
                                   DIS::kDataKeyScanSignaturesSequence,
                                   DIS::kDataKeyScanSignaturesVersion,
                                   DIS::kDataKeyScanSubEngine,
                                   DIS::kDataKeyScanThreatCategories,
                                   DIS::kDataKeyCustomerType,
                                   DIS::kDataKeyCustomerName,
                                   DIS::kDataKeyCustomerIdentifier,
                                   DIS::kDataKeyCustomerContactName,
                                   DIS::kDataKeyCustomerContactEmail,
                                   DIS::kDataKeyCustomerContactTelephone})
        submission->setSubmissionDataValue(key, qensub_engine::cfString(std::string(44, letter++)).get());
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(submission->copySerializedData(true)));
    // This pointer looks into data and is good only as long as data lives, so the return below
    // copies the bytes into a vector.
    const UInt8* bytes = CFDataGetBytePtr(data);
    return {qensub_engine::utf8(submission->getProperty(kQenSubSDKSubmissionUniqueIDKey)),
            std::vector<std::uint8_t>(bytes, bytes + CFDataGetLength(data))};
}

// A queue holding kDeliveries detections, all due.
std::unique_ptr<qensub_engine::SubmissionQueue> filledQueue(const std::string& path,
                                                            const std::vector<Blob>& blobs) {
    std::string error;
    auto queue = qensub_engine::SubmissionQueue::open(path, error);
    // One batch spans all the inserts, so filling takes a single commit. A null result stands for
    // a failure at any step.
    if (!queue || !queue->beginBatch()) return nullptr;
    for (const Blob& blob : blobs) {
        const qensub_engine::IncomingSubmission incoming{
            blob.uuid, "detections", blob.bytes.data(), blob.bytes.size(), 0, 0, 0};
        // A row that was not stored would leave the queue short, and deliverAll counts on the full
        // number.
        if (queue->enqueue(incoming, 0) != qensub_engine::SubmissionQueue::Stored::Yes) return nullptr;
    }
    // The move must be written out: inside a conditional expression the local is not moved by
    // itself, and a unique_ptr cannot be copied.
    return queue->commitBatch() ? std::move(queue) : nullptr;
}

// Delivers the whole queue in passes; false when a step failed.
bool deliverAll(qensub_engine::SubmissionQueue& queue, bool rebuild) {
    // One answer serves all rows, as if each send had ended with status 200.
    const qensub_engine::AttemptNote answer{0, 200, "200 OK"};
    // Carries the ids from one pass to the next: rows started in one pass count as sent and ended
    // when the next begins.
    std::vector<std::int64_t> ended;
    // A made-up clock, so that runs are alike: it starts at 1, past the 0 given to enqueue, and
    // gains 0.01 with each pass.
    double now = 1;
    int delivered = 0;
    // With 1,000 rows and sixteen a pass, passes 1 to 62 take 992 rows and pass 63 takes the last
    // 8. Pass 64 only records and delivers those 8, which brings the count to 1,000.
    while (delivered < kDeliveries) {
        if (!queue.beginBatch(false)) return false;
        std::vector<std::pair<std::int64_t, qensub_engine::AttemptNote>> attempts;
        for (const std::int64_t id : ended)
            attempts.emplace_back(id, answer);
        // Outcomes are recorded before the rows are marked delivered, both within the pass's
        // transaction. The first pass has nothing ended and skips both calls.
        if (!ended.empty() && (!queue.recordAttempts(attempts, now) || !queue.delivered(ended, now)))
            return false;
        delivered += static_cast<int>(ended.size());
        // Cleared only after the ids were counted and delivered, because the same vector now
        // collects the rows of this pass.
        ended.clear();
        for (const qensub_engine::QueuedSubmission& row : queue.takeDue(now, kParallel)) {
            if (rebuild && !qensub_engine::rebuildSubmission(row.body.data(), row.body.size())) return false;
            ended.push_back(row.id);
        }
        // The last pass takes no rows and so starts no attempts, but it must still commit the
        // deliveries recorded above.
        if ((!ended.empty() && !queue.startAttempts(ended, now)) || !queue.commitBatch()) return false;
        now += 0.01;
    }
    return true;
}

void BM_QueueDeliveryPasses(benchmark::State& state) {
    qensub_engine::registerFixedKinds();
    std::vector<Blob> blobs;
    // Built once, ahead of the timed loop, and reused to fill a new queue in each iteration.
    for (int i = 0; i < kDeliveries; ++i)
        blobs.push_back(detection());
    state.counters["body bytes"] = static_cast<double>(blobs.front().bytes.size());
    for (auto _ : state) {
        // Delivering empties the queue, so each iteration needs a fresh file. The queue is
        // declared after the folder and is therefore destroyed before it.
        qensub_test::TemporaryFolder folder;
        auto queue = filledQueue(folder.path() + "/queue.sqlite", blobs);
        if (!queue) return state.SkipWithError("cannot fill the queue");
        // The clock starts after the filling, so only the delivery passes count.
        const Clock::time_point start = Clock::now();
        if (!deliverAll(*queue, state.range(0) != 0)) return state.SkipWithError(queue->lastError().c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kDeliveries);
}

// Manual time makes the library use the seconds set in the loop. The fixed five iterations also
// limit how often the untimed filling is repeated.
BENCHMARK(BM_QueueDeliveryPasses)
    ->ArgName("rebuild")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
