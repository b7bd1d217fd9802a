// Reading the delivery policy from a submission's properties, and the retry waits it gives.
#include "DeliveryPolicy.h"

#include "../submission/SubmissionTestKinds.h"

#include <gtest/gtest.h>

namespace {

using qensub_engine::DeliveryPolicy;
using namespace submission_test;

TEST(DeliveryPolicy, ReadsTheControlFilePropertiesAndIgnoresUnusableOnes) {
    SubmissionPtr plain = newTestSubmission();
    const DeliveryPolicy none = DeliveryPolicy::of(*plain);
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
    set->setProperty(QenSubSDK::kQenSubSDKSubmissionProbabilityKey, cfNumber(0));
    const DeliveryPolicy policy = DeliveryPolicy::of(*set);
    EXPECT_EQ(policy.maxSize.value_or(0), 5000);
    EXPECT_EQ(policy.delay, 30);
    EXPECT_EQ(policy.dailyLimit.value_or(0), 3);
    EXPECT_EQ(policy.retryMinimum, 7200);
    EXPECT_EQ(policy.retryLimit.value_or(0), 2 * 86400);
    EXPECT_EQ(policy.probability, 0);

    SubmissionPtr odd = newTestSubmission();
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
        EXPECT_DOUBLE_EQ(qensub_engine::retryWait(policy, c.attempts, c.serverInterval, 60, 3600, c.jitter),
                         c.expected)
            << c.retryMinimum << " " << c.attempts;
    }
}

} // namespace
