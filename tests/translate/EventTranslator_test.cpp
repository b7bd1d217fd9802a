// The translator's walk: which mapping a parameter uses, where a port goes, what is passed over, the
// failure report, the C locale, extreme dates, and ownership of the event and the keys.
#include "TranslateTestSupport.h"

#include "CFTestSupport.h"
#include "TestSupport.h"

#include <QenBase/QenException.h>
#include <QenSubmission/HTTP.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using QenDaemon::Event;
using QenDaemon::EventParameter;
using qensub_test::text;
using QenSubSDK::EventTranslator;
using QenSubSDK::Translator;
using namespace translate_test;

const Translator::AttributeFlags kNoAttributes = static_cast<Translator::AttributeFlags>(0);

EventParameter ipv4(const char* address, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return EventParameter::withData(&in, sizeof in);
}

EventParameter ipv6(const char* address, uint16_t port, size_t keep = sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in.sin6_addr);
    return EventParameter::withData(&in, keep);
}

double doubleValue(CFTypeRef value) {
    double d = -1;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return -1;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
    return d;
}

TEST(EventTranslator, ThePortGoesOnlyToTheNextMappingOfTheSameParameter) {
    struct Case {
        const char* name;
        EventParameter address;
        void (*map)(EventTranslator&);
        const char* addressText;
        const char* portText; // under "prt"; NULL when none may be stored
    };
    Case cases[] = {
        {"a mapping of another ID follows", ipv4("192.0.2.7", 443),
         [](EventTranslator& t) {
             t.addMapping(CFSTR("addr"), 5, Translator::kCoercionSocketAddressAndPort, kNoAttributes);
             t.addMapping(CFSTR("prt"), 6, Translator::kCoercionDefault, kNoAttributes);
         },
         "192.0.2.7", nullptr},
        {"two mappings of the ID", ipv4("192.0.2.7", 443),
         [](EventTranslator& t) {
             t.addMapping(CFSTR("addr"), 5, Translator::kCoercionSocketAddressAndPort, kNoAttributes);
             t.addMapping(CFSTR("prt"), 5, Translator::kCoercionDefault, kNoAttributes);
         },
         "192.0.2.7", "443"},
        {"triples of the variadic form", ipv6("2001:db8::1", 8443),
         [](EventTranslator& t) {
             t.addMapping(5, CFSTR("addr"), int(Translator::kCoercionSocketAddressAndPort), 0, CFSTR("prt"),
                          0, 0, nullptr);
         },
         "2001:db8::1", "8443"},
        {"no further mapping", ipv4("198.51.100.1", 80),
         [](EventTranslator& t) {
             t.addMapping(CFSTR("addr"), 5, Translator::kCoercionSocketAddressAndPort, kNoAttributes);
         },
         "198.51.100.1", nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventTranslator translator(eventWith(5, c.address));
        c.map(translator);
        TestSubmission submission;
        translator.translate(&submission);
        EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("addr"))), c.addressText);
        if (c.portText != nullptr) {
            EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("prt"))), c.portText);
        } else {
            EXPECT_EQ(submission.getSubmissionDataValue(CFSTR("prt")), nullptr);
        }
        EXPECT_EQ(submission.dataCount(), c.portText != nullptr ? 2 : 1);
    }
}

TEST(EventTranslator, TheWalkFollowsTheEventsOrderAndReplacesStoredValues) {
    boost::shared_ptr<Event> event(new Event);
    event->setParameter(9, EventParameter::withString("first"));
    event->setParameter(3, EventParameter::withString("second"));
    EventTranslator translator(event);
    translator.addMapping(CFSTR("k"), 3, Translator::kCoercionString, kNoAttributes);
    translator.addMapping(CFSTR("k"), 9, Translator::kCoercionString, kNoAttributes);
    TestSubmission submission;
    submission.setSubmissionDataValue(CFSTR("k"), CFSTR("old"));
    for (int round = 0; round < 2; ++round) {
        translator.translate(&submission);
        EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("k"))), "second") << round;
        EXPECT_EQ(submission.dataCount(), 1);
    }
}

TEST(EventTranslator, UnusableValuesArePassedOverAndTheWalkGoesOn) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strcpy(local.sun_path, "/run/daemon.sock");
    struct Case {
        const char* key;
        EventParameter parameter;
        uint32_t coercion;
        uint32_t attributes;
    };
    Case cases[] = {
        {"no text", EventParameter::withString(nullptr), Translator::kCoercionString, 0},
        {"no wide text", EventParameter::withWideString(nullptr, 0), Translator::kCoercionString, 0},
        {"no bytes", EventParameter::withData("", 0), Translator::kCoercionData, 0},
        {"type 6", EventParameter::withRaw(6, "abcd", 4), Translator::kCoercionDefault, 0},
        {"coercion 15", EventParameter::withSInt32(1), 15, 0},
        {"coercion 0xffffffff", EventParameter::withString("1"), 0xffffffffu, 0},
        {"empty text as UTF-16", EventParameter::withString(""), Translator::kCoercionString,
         Translator::kAttributeUTF16},
        {"empty text as UTF-16 data", EventParameter::withString(""), Translator::kCoercionData,
         Translator::kAttributeUTF16 | Translator::kAttributeIncludeBOM},
        {"invalid UTF-8 as UTF-16", EventParameter::withString("a\xff"), Translator::kCoercionString,
         Translator::kAttributeUTF16},
        {"surrogate wide text", EventParameter::withWideString(U"x\xdc00", 2), Translator::kCoercionString,
         0},
        {"truncated IPv6 address", ipv6("2001:db8::1", 80, 24), Translator::kCoercionSocketAddress, 0},
        {"truncated IPv6 address and port", ipv6("2001:db8::1", 80, 27),
         Translator::kCoercionSocketAddressAndPort, 0},
        {"Unix address", EventParameter::withData(&local, sizeof local),
         Translator::kCoercionSocketAddressAndPort, 0},
        {"one byte as a port", EventParameter::withData("\x01", 1), Translator::kCoercionPortString, 0},
        {"seven bytes as a double", EventParameter::withData("1234567", 7), Translator::kCoercionFloat64, 0},
        {"short 64-bit integer", EventParameter::withRaw(4, "\x01\x02\x03\x04", 4),
         Translator::kCoercionDefault, 0},
    };
    boost::shared_ptr<Event> event(new Event);
    EventTranslator translator(event);
    unsigned int id = 100;
    for (Case& c : cases) {
        event->setParameter(id, c.parameter);
        translator.addMapping(CFSTR("unusable"), id, static_cast<Translator::CoercionFlags>(c.coercion),
                              static_cast<Translator::AttributeFlags>(c.attributes));
        ++id;
    }
    event->setParameter(1, EventParameter::withSInt32(42));
    translator.addMapping(CFSTR("last"), 1, Translator::kCoercionString, kNoAttributes);
    event->setParameter(2, EventParameter::withDouble(-0.5));
    translator.addMapping(CFSTR("double"), 2, static_cast<Translator::CoercionFlags>(99), kNoAttributes);
    event->setParameter(3, EventParameter::withString("unmapped"));

    ReportRecorder recorder;
    TestSubmission submission;
    EXPECT_NO_THROW(translator.translate(&submission));
    for (Case& c : cases) {
        // Each case alone stores nothing either.
        EventTranslator alone(eventWith(1, c.parameter));
        alone.addMapping(CFSTR("unusable"), 1, static_cast<Translator::CoercionFlags>(c.coercion),
                         static_cast<Translator::AttributeFlags>(c.attributes));
        TestSubmission one;
        alone.translate(&one);
        EXPECT_EQ(one.dataCount(), 0) << c.key;
    }
    EXPECT_EQ(submission.getSubmissionDataValue(CFSTR("unusable")), nullptr);
    EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("last"))), "42");
    EXPECT_EQ(doubleValue(submission.getSubmissionDataValue(CFSTR("double"))), -0.5);
    EXPECT_EQ(submission.dataCount(), 2);
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(EventTranslator, UTF16TextOfBytesMakesOneReportAndStoresNothing) {
    struct Case {
        Translator::AttributeFlags attributes;
        const char* stored; // under "bytes"
        size_t reports;
    };
    const Case cases[] = {
        {Translator::kAttributeUTF16, nullptr, 1},
        {Translator::kAttributeUTF16 | Translator::kAttributeIncludeBOM, nullptr, 1},
        {Translator::kAttributeUTF16 | Translator::kAttributeBase64, "YWJj", 0},
    };
    for (const Case& c : cases) {
        boost::shared_ptr<Event> event(new Event);
        event->setParameter(1, EventParameter::withData("abc", 3));
        event->setParameter(2, EventParameter::withString("after"));
        EventTranslator translator(event);
        translator.addMapping(CFSTR("bytes"), 1, Translator::kCoercionString, c.attributes);
        translator.addMapping(CFSTR("text"), 2, Translator::kCoercionString, kNoAttributes);
        ReportRecorder recorder;
        TestSubmission submission;
        translator.translate(&submission);
        EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("bytes"))), c.stored ? c.stored : "<null>");
        EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("text"))), "after");
        ASSERT_EQ(recorder.reports().size(), c.reports);
        if (c.reports == 0) continue;
        const QenErrReport report = recorder.reports()[0];
        EXPECT_EQ(report.severity, 0);
        EXPECT_EQ(report.codeText, "Tran");
        EXPECT_EQ(report.text, "");
        EXPECT_EQ(report.module, "Framework");
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].kind, QenErrFailureItem::kString);
        EXPECT_EQ(report.failures[0].where, "translate");
        EXPECT_FALSE(report.failures[0].hasDomain);
        EXPECT_EQ(report.failures[0].message, "Invalid output flags");
    }
}

// Allocations made while it lives are not reported by LeakSanitizer (when the build has it).
class LeakCheckPause {
public:
    LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// A locale of this test's own (decimal comma), compiled with localedef and made the thread's locale.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        const std::string source = qensub_test::sourceDir() + "/tests/fixtures/locale/comma_decimal";
        qensub_test::runCommand("localedef --no-archive -c -f ANSI_X3.4-1968 -i '" + source + "' '" +
                                _folder.file("comma_decimal") + "' 2>/dev/null");
        setenv("LOCPATH", _folder.path().c_str(), 1);
        {
            // glibc never frees the search list it makes of LOCPATH; that block is not ours to leak.
            LeakCheckPause pause;
            _locale = newlocale(LC_NUMERIC_MASK, "comma_decimal", static_cast<locale_t>(nullptr));
        }
        unsetenv("LOCPATH");
        if (_locale != nullptr) _previous = uselocale(_locale);
    }
    ~CommaDecimalLocale() {
        if (_locale == nullptr) return;
        uselocale(_previous);
        freelocale(_locale);
    }
    bool active() const { return _locale != nullptr; }

private:
    qensub_test::TemporaryFolder _folder;
    locale_t _locale = nullptr;
    locale_t _previous = nullptr;
};

TEST(EventTranslator, TextIsReadAsNumbersInTheCLocaleWhateverTheThreadsLocale) {
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.active()) << "localedef could not build the test locale";
    ASSERT_EQ(std::strtod("2.5", nullptr), 2.0) << "the test locale does not read a decimal point";
    boost::shared_ptr<Event> event(new Event);
    event->setParameter(1, EventParameter::withString("2.5"));
    event->setParameter(2, EventParameter::withWideString(U"2.5"));
    EventTranslator translator(event);
    translator.addMapping(1, CFSTR("double"), int(Translator::kCoercionFloat64), 0, nullptr);
    translator.addMapping(2, CFSTR("wide float"), int(Translator::kCoercionFloat32), 0, nullptr);
    TestSubmission submission;
    translator.translate(&submission);
    EXPECT_EQ(doubleValue(submission.getSubmissionDataValue(CFSTR("double"))), 2.5);
    EXPECT_EQ(doubleValue(submission.getSubmissionDataValue(CFSTR("wide float"))), 2.5);
}

TEST(EventTranslator, TheSmallestAndLargest64BitIntegersAsDates) {
    boost::shared_ptr<Event> event(new Event);
    event->setParameter(1, EventParameter::withSInt64(INT64_MIN));
    event->setParameter(2, EventParameter::withSInt64(INT64_MAX));
    event->setParameter(3, EventParameter::withString("after"));
    EventTranslator translator(event);
    translator.addMapping(CFSTR("min"), 1, Translator::kCoercionInternetDate, kNoAttributes);
    translator.addMapping(CFSTR("max"), 2, Translator::kCoercionInternetDate, kNoAttributes);
    translator.addMapping(CFSTR("text"), 3, Translator::kCoercionDefault, kNoAttributes);
    TestSubmission submission;
    ASSERT_NO_THROW(translator.translate(&submission));
    EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("min"))), "Mon, 1 Jan 2001 00:00:00 GMT");
    // The largest time is handed to the date helper as it is, not wrapped or clamped to 2001.
    qensub_test::Held<CFStringRef> latest(QenSubSDK::HTTP::copyInternetTimeForAbsTime(
        static_cast<double>(INT64_MAX) - kCFAbsoluteTimeIntervalSince1970));
    EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("max"))), text(latest.get()));
    EXPECT_NE(text(latest.get()), "Mon, 1 Jan 2001 00:00:00 GMT");
    EXPECT_EQ(text(submission.getSubmissionDataValue(CFSTR("text"))), "after");
}

TEST(EventTranslator, SharesTheEventAndRetainsEveryKeyUntilItIsDestroyed) {
    boost::shared_ptr<Event> event = eventWith(1, EventParameter::withSInt32(7));
    qensub_test::Held<CFStringRef> key(qensub_test::cfString("key").release());
    const CFIndex keyCount = CFGetRetainCount(key.get());
    {
        EventTranslator translator(event);
        EXPECT_EQ(event.use_count(), 2);
        translator.addMapping(key.get(), 1, Translator::kCoercionDefault, kNoAttributes);
        translator.addMapping(1, key.get(), int(Translator::kCoercionString), 0, key.get(), 0, 0, nullptr);
        EXPECT_EQ(CFGetRetainCount(key.get()), keyCount + 3);
    }
    EXPECT_EQ(event.use_count(), 1);
    EXPECT_EQ(CFGetRetainCount(key.get()), keyCount);
}

TEST(EventTranslator, BrokenPreconditionsThrowLogicErrors) {
    EventTranslator translator(eventWith(1, EventParameter::withSInt32(7)));
    try {
        translator.addMapping(nullptr, 1, Translator::kCoercionDefault, kNoAttributes);
        ADD_FAILURE() << "a NULL key was taken";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "key == NULL");
    }
    try {
        translator.translate(nullptr);
        ADD_FAILURE() << "a NULL submission was taken";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "submission == NULL");
    }
    try {
        EventTranslator empty{boost::shared_ptr<Event>()};
        ADD_FAILURE() << "an empty event pointer was taken";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "event == NULL");
    }
}

} // namespace
