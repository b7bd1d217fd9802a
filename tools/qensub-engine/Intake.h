// Intake: what the engine does with the two messages a client sends.
//
// Message 1 (a serialized submission): refused above the size limit; rebuilt through the kinds'
// factories (what does not rebuild is dropped and counted); dropped when submissions are switched off
// ("consent", which also empties the queue), when it is larger than its "maxSize" or when its
// "probability" draw says so; otherwise stored in the queue before the call returns, once per "uuid".
// Message 2 (a "uuid" as 36 ASCII characters): the queued submission is delivered next; anything else,
// or an unknown "uuid", is counted.
//
// Threads: the run loop's thread. Errors: none thrown; each drop is logged and counted in the queue.
#pragma once

#include "Deliverer.h"
#include "SubmissionQueue.h"

#include <cstddef>
#include <cstdint>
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

    Intake(SubmissionQueue& queue, Deliverer& deliverer, IntakeSettings settings);

    Verdict receiveSubmission(const std::uint8_t* bytes, std::size_t size);
    Verdict receiveSubmissionID(const std::uint8_t* bytes, std::size_t size);
    // A sender that is not allowed to hand anything over.
    void refuseSender(unsigned uid);

private:
    Verdict drop(const char* reason, const char* uuid);

    SubmissionQueue& _queue;
    Deliverer& _deliverer;
    IntakeSettings _settings;
    std::mt19937 _random{std::random_device{}()};
};

// True for the 36 characters of a canonical UUID text (hexadecimal digits of either case).
bool isCanonicalUUID(const std::uint8_t* bytes, std::size_t size);

} // namespace qensub_engine
