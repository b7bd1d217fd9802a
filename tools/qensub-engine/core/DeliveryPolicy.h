// DeliveryPolicy: the limits and times that a control file put into a submission's properties, read
// once per submission, and the decisions the engine takes with them, as pure functions: whether a
// received submission is kept (admit), whether a queued one is sent now (readiness), and what an
// attempt's outcome means (classify). Intake and Deliverer only ask these and tell the queue.
//
// Properties of the wrong type, and numbers out of range (negative sizes, times and limits), count
// as absent: no control file can make the engine wait forever or refuse everything by accident.
#pragma once

#include "SubmissionQueue.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace QenSubSDK {
class Submission;
}

namespace qensub_engine {

struct DeliveryPolicy {
    std::optional<std::int64_t> maxSize;    // "maxSize": bytes of the serialized form
    double delay = 0;                       // "submissionDelay": seconds before the first attempt
    std::optional<std::int64_t> dailyLimit; // "dailyLimit": submissions per control ID and counting window
    double retryMinimum = 0; // "retryFrequencyMinHours" (stored in seconds): least time between attempts
    std::optional<double> retryLimit; // "retryLimitDays", in seconds after receipt (absent: a week)
    int probability = 100;            // "probability": percent of submissions kept on receipt

    static DeliveryPolicy of(QenSubSDK::Submission& submission);
    // The same from a submission's properties dictionary (a serialized form's "Properties").
    static DeliveryPolicy of(CFDictionaryRef properties);
};

// How long after receipt a submission that cannot reach its server is tried, when its control file
// sets no "retryLimitDays".
constexpr double kDefaultRetryLimit = 7 * 86400.0;
// Attempts the server rejects before a submission is dropped.
constexpr int kRejectLimit = 3;

// Received: kept, or the reason it is dropped. draw is a number from 0 to 99 drawn for it.
std::optional<Drop> admit(const DeliveryPolicy& policy, std::size_t bytes, int draw);

enum class Readiness {
    Send,         // its attempt starts now
    Expired,      // past its retry limit: dropped
    AtDailyLimit, // its control ID has had its count today: waits
};
// A due row: sentToday counts the deliveries of its control ID in the counting window, the sends in
// flight included.
Readiness readiness(const DeliveryPolicy& policy, const QueuedSubmission& row, double now,
                    std::int64_t sentToday);

// What a transmission saw of one attempt.
struct AttemptOutcome {
    int result = 255;                  // the "Result" of the "done" notification
    std::optional<int> responseStatus; // the status of the server's answer, when there was one
    std::optional<int> serverInterval; // the server's "Retry-After", in seconds
    std::string cause;                 // the answer's status line or the connection's error, when known
    bool refusedBySubmission = false;  // no send: the submission itself refused (no usable services)
};

enum class Verdict {
    Delivered,
    Retry,         // no answer, or the server is busy or failing: try again after the back-off
    RetryRejected, // the server rejected it, fewer than kRejectLimit times so far
    Drop,          // rejected for the kRejectLimit-th time
};
// Only an answer of the server rejects (and a submission that refuses to be sent): a failure to get
// one (refused connection, unknown name, TLS handshake, time-out, no free descriptor) is tried again
// until the retry limit, whatever its result code. rejections: the attempts rejected before this one.
Verdict classify(const AttemptOutcome& outcome, int rejections);
// A line for the log and the control ID's last error: "result 255 (404 Not Found)", "result 130
// (connection refused)"; "(HTTP 404)" or "(no answer)" when the transmission told no more.
std::string describe(const AttemptOutcome& outcome);
// What the history keeps of an attempt.
AttemptNote noteOf(const AttemptOutcome& outcome);

// The least wait after a failed attempt with the server's own interval, or else an exponential
// back-off from the least retry time (never below floor), doubled per attempt, capped at cap, and
// stretched by up to a quarter by jitter (0 to 1).
double retryWait(const DeliveryPolicy& policy, int attempts, std::optional<int> serverInterval, double floor,
                 double cap, double jitter);

} // namespace qensub_engine
