// The trace log: formatting, annotation stripping, levels, handles and the capture seam.
#include <os/log.h>
#include <os/log_capture.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Captured {
    os_log_type_t type;
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override { _os_log_set_capture(&LogCapture::record, this); }
    void TearDown() override { _os_log_set_capture(nullptr, nullptr); }

    static void record(os_log_type_t type, const char* subsystem, const char* category, const char* message,
                       void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.push_back(Captured{type, subsystem, category, message});
    }

    std::mutex mutex;
    std::vector<Captured> messages;
};

TEST_F(LogCapture, StripsPrivacyAnnotationsAndFormats) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // Every case formats the same arguments: "abc", 42.
    const Case cases[] = {
        {"%{public}s=%{private}d", "abc=42"},
        {"%s (%d)", "abc (42)"},
        {"100%% %{public}s %d", "100% abc 42"},
        {"%{bitrate}s%{public, name=x}d", "abc42"},
    };
    for (const Case& c : cases) {
        messages.clear();
        os_log(OS_LOG_DEFAULT, c.format, "abc", 42);
        ASSERT_EQ(messages.size(), 1u) << c.format;
        EXPECT_EQ(messages[0].message, c.expected) << c.format;
    }
}

TEST_F(LogCapture, EscapedPercentBeforeBraceIsNoAnnotation) {
    os_log(OS_LOG_DEFAULT, "%%{public}s");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "%{public}s");
}

TEST_F(LogCapture, DeliversLevelSubsystemAndCategory) {
    os_log_t log = os_log_create("com.qenvale.test", "unit");
    os_log_fault(log, "f");
    os_log_error(log, "e");
    os_log_info(log, "i");
    os_log_debug(log, "d");
    os_log(log, "n");
    const os_log_type_t expected[] = {OS_LOG_TYPE_FAULT, OS_LOG_TYPE_ERROR, OS_LOG_TYPE_INFO,
                                      OS_LOG_TYPE_DEBUG, OS_LOG_TYPE_DEFAULT};
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(messages[i].type, expected[i]);
        EXPECT_EQ(messages[i].subsystem, "com.qenvale.test");
        EXPECT_EQ(messages[i].category, "unit");
    }
}

TEST_F(LogCapture, SameNamesGiveSameHandleAndNullLogIsDefault) {
    EXPECT_EQ(os_log_create("a", "b"), os_log_create("a", "b"));
    EXPECT_NE(os_log_create("a", "b"), os_log_create("a", "c"));
    EXPECT_NE(os_log_create(nullptr, nullptr), nullptr);
    os_log_fault(nullptr, "x");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].subsystem, "");
}

TEST_F(LogCapture, LongMessagesAreComplete) {
    const std::string longText(5000, 'x');
    os_log_fault(OS_LOG_DEFAULT, "<%{public}s>", longText.c_str());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "<" + longText + ">");
}

TEST_F(LogCapture, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            os_log_t log = os_log_create("com.qenvale.test", "threads");
            for (int i = 0; i < 200; ++i)
                os_log_fault(log, "%d", i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(messages.size(), 1600u);
}

TEST(LogWithoutCapture, WritingIsHarmless) {
    os_log_fault(OS_LOG_DEFAULT, "uncaptured %{public}s", "message");
}

} // namespace
