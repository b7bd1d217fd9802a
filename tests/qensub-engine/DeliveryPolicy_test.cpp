// Reading the delivery policy from a submission's properties, and the retry waits it gives.
#include "DeliveryPolicy.h"

#include "../submission/SubmissionTestKinds.h"

#include <gtest/gtest.h>

namespace {

using qensub_engine::DeliveryPolicy;
using namespace submission_test;

// The tests follow a submission through the decisions made about it: its properties become a
// policy, size and a random draw admit it, age and the daily count tell whether it may go now, and
// an attempt's outcome settles whether it is delivered, retried or dropped. A retry then gets its
// wait from the policy, the attempt count and the server. Draw, jitter, clock time and counts are
// passed in as plain numbers, so no result depends on chance or on when the test runs.
TEST(DeliveryPolicy, ReadsTheControlFilePropertiesAndIgnoresUnusableOnes) {
    SubmissionPtr plain = newTestSubmission();
    const DeliveryPolicy none = DeliveryPolicy::of(*plain);
    // The three limits are optional, so an absent one differs from a limit of zero. Delay and
    // least retry time fall back to 0, and probability to 100, which keeps everything.
    EXPECT_FALSE(none.maxSize);
    EXPECT_FALSE(none.dailyLimit);
    EXPECT_FALSE(none.retryLimit);
    EXPECT_EQ(none.delay, 0);
    EXPECT_EQ(none.retryMinimum, 0);
    EXPECT_EQ(none.probability, 100);

    SubmissionPtr set = newTestSubmission();
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionMaxSizeKey, cfNumber(5000));
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, cfNumber(30));
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey, cfNumber(3));
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey, cfNumber(7200));
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionRetryLimitDaysKey, cfNumber(2));
    // Zero is a usable probability and must not be taken for a missing one, which would give 100.
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionProbabilityKey, cfNumber(0));
    const DeliveryPolicy policy = DeliveryPolicy::of(*set);
    EXPECT_EQ(policy.maxSize.value_or(0), 5000);
    EXPECT_EQ(policy.delay, 30);
    EXPECT_EQ(policy.dailyLimit.value_or(0), 3);
    EXPECT_EQ(policy.retryMinimum, 7200);
    // The property is in days and the policy in seconds: 2 days become 172800.
    EXPECT_EQ(policy.retryLimit.value_or(0), 2 * 86400);
    EXPECT_EQ(policy.probability, 0);

    SubmissionPtr odd = newTestSubmission();
    // Digits in a string are not converted to a number, a negative delay counts as none, and a
    // probability above 100 falls back to 100. One unusable property does not disturb the others.
    odd->setProperty(QenSubSDK::kQenSubSDKSubmissionMaxSizeKey, cfString("5000"));
    odd->setProperty(QenSubSDK::kQenSubSDKSubmissionDelayKey, cfNumber(-5));
    odd->setProperty(QenSubSDK::kQenSubSDKSubmissionProbabilityKey, cfNumber(250));
    const DeliveryPolicy unusable = DeliveryPolicy::of(*odd);
    EXPECT_FALSE(unusable.maxSize);
    EXPECT_EQ(unusable.delay, 0);
    EXPECT_EQ(unusable.probability, 100);
}

TEST(DeliveryPolicy, RetryWaits) {
    DeliveryPolicy policy;
    struct Case {
        double retryMinimum;
        int attempts;
        std::optional<int> serverInterval;
        double jitter;
        double expected;
    } cases[] = {
        {0, 1, std::nullopt, 0, 60},      // the floor
        {0, 3, std::nullopt, 0, 240},     // doubled per attempt
        {0, 40, std::nullopt, 0, 3600},   // capped
        {0, 1, std::nullopt, 1, 75},      // jitter stretches by up to a quarter
        {7200, 1, std::nullopt, 0, 7200}, // never below the least time between attempts
        {0, 5, 2, 0.5, 2},                // the server's interval as given
        {100, 1, 2, 0, 100},              // ... but not below the least time
    };
    for (const Case& c : cases) {
        policy.retryMinimum = c.retryMinimum;
        // With a floor of 60 and a cap of 3600, the third attempt waits 60 * 2 * 2 = 240, and a
        // jitter of 1 turns 60 into 60 * 1.25 = 75. The server's interval of 2 replaces floor,
        // doubling and jitter alike, but a least time of 100 still overrides it.
        EXPECT_DOUBLE_EQ(qensub_engine::retryWait(policy, c.attempts, c.serverInterval, 60, 3600, c.jitter),
                         c.expected)
            << c.retryMinimum << " " << c.attempts;
    }
}

} // namespace

namespace {

using qensub_engine::AttemptOutcome;
using qensub_engine::Drop;
using qensub_engine::Readiness;
using qensub_engine::Verdict;

TEST(DeliveryPolicy, AdmitKeepsWhatFitsItsSizeAndProbability) {
    DeliveryPolicy policy;
    // The limit itself still fits: 1000 bytes are kept and 1001 are dropped.
    policy.maxSize = 1000;
    // A draw is kept when it is below the probability, so of the draws 0 to 99 the thirty from 0
    // to 29 pass and 30 is the first dropped.
    policy.probability = 30;
    struct Case {
        std::size_t bytes;
        int draw;
        std::optional<Drop> expected;
    } cases[] = {
        {1000, 0, std::nullopt},     {1001, 0, Drop::TooLarge},   {10, 29, std::nullopt},
        {10, 30, Drop::Probability}, {10, 99, Drop::Probability},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qensub_engine::admit(policy, c.bytes, c.draw), c.expected) << c.bytes << " " << c.draw;
    // Without a size limit a gigabyte passes, and the highest draw, 99, is still below the default
    // of 100.
    EXPECT_EQ(qensub_engine::admit(DeliveryPolicy(), 1u << 30, 99), std::nullopt);
}

TEST(DeliveryPolicy, ReadinessByAgeAndDailyCount) {
    const double day = 86400;
    qensub_engine::QueuedSubmission row;
    // A start other than zero shows that age is the difference from the time of receipt and not
    // the clock value itself.
    row.received = 1000;
    DeliveryPolicy unlimited;
    DeliveryPolicy limited;
    limited.retryLimit = 2 * day;
    // The count is of what has already been sent today: with 2 sent a third may go, with 3 the
    // limit is reached.
    limited.dailyLimit = 3;
    struct Case {
        const DeliveryPolicy& policy;
        double age;
        std::int64_t sentToday;
        Readiness expected;
    } cases[] = {
        {unlimited, 0, 1000, Readiness::Send},
        {unlimited, 7 * day, 0, Readiness::Send},        // a week when no limit is set...
        {unlimited, 7 * day + 1, 0, Readiness::Expired}, // ... and not a second more
        {limited, 2 * day + 1, 0, Readiness::Expired},
        {limited, day, 2, Readiness::Send},
        {limited, day, 3, Readiness::AtDailyLimit},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qensub_engine::readiness(c.policy, row, row.received + c.age, c.sentToday), c.expected)
            << c.age << " " << c.sentToday;
}

// Only the server's answer rejects: the same result code without an answer is tried again.
TEST(DeliveryPolicy, ClassifyTellsRejectionsFromFailuresToGetAnAnswer) {
    const auto outcome = [](int result, std::optional<int> status, bool refused = false) {
        AttemptOutcome made;
        made.result = result;
        made.responseStatus = status;
        made.refusedBySubmission = refused;
        return made;
    };
    struct Case {
        const char* what;
        AttemptOutcome outcome;
        // Rejections counted before this outcome. A 404 with 0 or 1 behind it is tried again, and
        // with 2 it is the third and drops the submission. The rows for 500 and 503 start at 2 as
        // well, which shows that those answers do not count towards the drop.
        int rejections;
        Verdict expected;
    } cases[] = {
        {"200", outcome(0, 200), 0, Verdict::Delivered},
        {"connection refused", outcome(255, std::nullopt), 2, Verdict::Retry},
        {"name not resolved", outcome(130, std::nullopt), 5, Verdict::Retry},
        {"TLS handshake", outcome(128, std::nullopt), 2, Verdict::Retry},
        {"500", outcome(128, 500), 2, Verdict::Retry},
        {"503", outcome(129, 503), 2, Verdict::Retry},
        {"first 404", outcome(255, 404), 0, Verdict::RetryRejected},
        {"second 404", outcome(255, 404), 1, Verdict::RetryRejected},
        {"third 404", outcome(255, 404), 2, Verdict::Drop},
        {"a 302 not followed", outcome(255, 302), 2, Verdict::Drop},
        {"no services", outcome(255, std::nullopt, true), 2, Verdict::Drop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qensub_engine::classify(c.outcome, c.rejections), c.expected) << c.what;
    // The description names the HTTP status because the result code alone, 255 in both cases, does
    // not tell a rejection from silence.
    EXPECT_EQ(qensub_engine::describe(outcome(255, 404)), "result 255 (HTTP 404)");
    EXPECT_EQ(qensub_engine::describe(outcome(255, std::nullopt)), "result 255 (no answer)");
}

} // namespace
