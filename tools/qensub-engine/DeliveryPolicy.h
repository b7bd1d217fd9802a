// DeliveryPolicy: the limits and times that a control file put into a submission's properties, read
// once per submission, and the rules the engine derives from them.
//
// Properties of the wrong type, and numbers out of range (negative sizes, times and limits), count
// as absent: no control file can make the engine wait forever or refuse everything by accident.
#pragma once

#include <cstdint>
#include <optional>

namespace QenSubSDK {
class Submission;
}

namespace qensub_engine {

struct DeliveryPolicy {
    std::optional<std::int64_t> maxSize;    // "maxSize": bytes of the serialized form
    double delay = 0;                       // "submissionDelay": seconds before the first attempt
    std::optional<std::int64_t> dailyLimit; // "dailyLimit": submissions per control ID and counting window
    double retryMinimum = 0; // "retryFrequencyMinHours" (stored in seconds): least time between attempts
    std::optional<double> retryLimit; // "retryLimitDays", in seconds after receipt
    int probability = 100;            // "probability": percent of submissions kept on receipt

    static DeliveryPolicy of(QenSubSDK::Submission& submission);
};

// The least wait after a failed attempt with the server's own interval, or else an exponential
// back-off from the least retry time (never below floor), doubled per attempt, capped at cap, and
// stretched by up to a quarter by jitter (0 to 1).
double retryWait(const DeliveryPolicy& policy, int attempts, std::optional<int> serverInterval, double floor,
                 double cap, double jitter);

} // namespace qensub_engine
