// Reading a submission's delivery policy from its properties.
#include "DeliveryPolicy.h"

#include <QenSubmission/Submission.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace qensub_engine {
namespace {

std::optional<std::int64_t> positiveInteger(const void* value) {
    std::int64_t number = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number) || number <= 0)
        return std::nullopt;
    return number;
}

// The policy of the properties that property(key) gives.
template <typename Property> DeliveryPolicy policyOf(Property property) {
    DeliveryPolicy policy;
    policy.maxSize = positiveInteger(property(QenSubSDK::kQenSubSDKSubmissionMaxSizeKey));
    policy.delay =
        static_cast<double>(positiveInteger(property(QenSubSDK::kQenSubSDKSubmissionDelayKey)).value_or(0));
    policy.dailyLimit = positiveInteger(property(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey));
    policy.retryMinimum = static_cast<double>(
        positiveInteger(property(QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey)).value_or(0));
    if (auto days = positiveInteger(property(QenSubSDK::kQenSubSDKSubmissionRetryLimitDaysKey)))
        policy.retryLimit = static_cast<double>(*days) * 86400.0;
    const void* probability = property(QenSubSDK::kQenSubSDKSubmissionProbabilityKey);
    std::int64_t percent = 100;
    if (probability && CFGetTypeID(probability) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(probability), kCFNumberSInt64Type, &percent))
        policy.probability = static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
    return policy;
}

} // namespace

DeliveryPolicy DeliveryPolicy::of(QenSubSDK::Submission& submission) {
    return policyOf([&submission](CFStringRef key) { return submission.getProperty(key); });
}

DeliveryPolicy DeliveryPolicy::of(CFDictionaryRef properties) {
    return policyOf([properties](CFStringRef key) { return CFDictionaryGetValue(properties, key); });
}

std::optional<Drop> admit(const DeliveryPolicy& policy, std::size_t bytes, int draw) {
    if (policy.maxSize && static_cast<std::int64_t>(bytes) > *policy.maxSize) return Drop::TooLarge;
    if (draw >= policy.probability) return Drop::Probability;
    return std::nullopt;
}

Readiness readiness(const DeliveryPolicy& policy, const QueuedSubmission& row, double now,
                    std::int64_t sentToday) {
    if (now - row.received > policy.retryLimit.value_or(kDefaultRetryLimit)) return Readiness::Expired;
    if (policy.dailyLimit && sentToday >= *policy.dailyLimit) return Readiness::AtDailyLimit;
    return Readiness::Send;
}

Verdict classify(const AttemptOutcome& outcome, int rejections) {
    if (outcome.result == 0) return Verdict::Delivered;
    const bool busyOrFailing = outcome.result == 128 || outcome.result == 129 || outcome.result == 130;
    if ((!outcome.responseStatus && !outcome.refusedBySubmission) || busyOrFailing) return Verdict::Retry;
    return rejections + 1 >= kRejectLimit ? Verdict::Drop : Verdict::RetryRejected;
}

std::string describe(const AttemptOutcome& outcome) {
    std::string text = "result " + std::to_string(outcome.result);
    if (!outcome.cause.empty())
        text += " (" + outcome.cause + ")";
    else if (outcome.responseStatus)
        text += " (HTTP " + std::to_string(*outcome.responseStatus) + ")";
    else if (outcome.refusedBySubmission)
        text += " (not sent)";
    else if (outcome.result != 0)
        text += " (no answer)";
    return text;
}

AttemptNote noteOf(const AttemptOutcome& outcome) {
    AttemptNote note;
    note.result = outcome.result;
    note.status = outcome.responseStatus;
    note.cause = outcome.cause;
    if (note.cause.empty() && outcome.responseStatus)
        note.cause = "HTTP " + std::to_string(*outcome.responseStatus);
    if (note.cause.empty() && outcome.refusedBySubmission) note.cause = "not sent";
    if (note.cause.empty() && outcome.result != 0) note.cause = "no answer";
    return note;
}

double retryWait(const DeliveryPolicy& policy, int attempts, std::optional<int> serverInterval, double floor,
                 double cap, double jitter) {
    if (serverInterval && *serverInterval > 0)
        return std::max(static_cast<double>(*serverInterval), policy.retryMinimum);
    const double base = std::max(policy.retryMinimum, floor);
    const double doubled = base * std::ldexp(1.0, std::clamp(attempts - 1, 0, 30));
    const double wait = std::min(doubled, std::max(cap, base));
    return wait * (1.0 + 0.25 * std::clamp(jitter, 0.0, 1.0));
}

} // namespace qensub_engine
