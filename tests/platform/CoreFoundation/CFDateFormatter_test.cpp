/*
 * Checks how date formatters turn text into absolute times and back, with the HTTP date forms as
 * the main example. A small helper builds a formatter from a locale, a pattern and a zone, and
 * another turns a parse into a number, with NaN for failure, so that tables of inputs can be
 * compared directly. Many expectations refer to one shared example instant. Further tests cover
 * the century of two-digit years, zones, leniency, parsing inside a range, locale styles and bad
 * arguments. The last one uses the same formatters from several threads at once.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

// Both styles are none, so the pattern set at the end decides the format. The zone is set
// explicitly because a new formatter starts in the default zone, which would make results depend
// on the machine.
Held<CFDateFormatterRef> formatter(const char* localeID, const char* pattern, const char* zoneName = "GMT") {
    Held<CFLocaleRef> locale(CFLocaleCreate(nullptr, cfString(localeID).get()));
    Held<CFDateFormatterRef> result(
        CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    // An empty holder goes back to the caller, which can test it before use.
    if (!result) return result;
    // The last argument lets the name be tried as an abbreviation too, not only as a full zone
    // name.
    Held<CFTimeZoneRef> zone(CFTimeZoneCreateWithName(nullptr, cfString(zoneName).get(), true));
    CFDateFormatterSetProperty(result.get(), kCFDateFormatterTimeZone, zone.get());
    CFDateFormatterSetFormat(result.get(), cfString(pattern).get());
    return result;
}

// The three forms of HTTP dates, as servers send them.
const char* const kRFC1123 = "EEE',' dd MMM yyyy HH':'mm':'ss z";
// The year has two digits here, so the formatter must choose the century itself.
const char* const kRFC850 = "EEEE',' dd'-'MMM'-'yy HH':'mm':'ss z";
// This form carries no zone, so the zone set on the formatter decides which instant the text
// means.
const char* const kAsctime = "EEE MMM d HH':'mm':'ss yyyy";
// GMT is quoted and thus plain text: it is printed whatever zone the formatter has. The output is
// true only when the formatter's zone has offset zero.
const char* const kInternetTime = "EEE, d MMM yyyy HH:mm:ss 'GMT'";

// Negative because it lies before 2001. It is Unix time 784111777 minus the 978307200 seconds
// between 1970 and 2001.
constexpr CFAbsoluteTime kExample = -194195423.0; // Sun, 06 Nov 1994 08:49:37 GMT

// Parses text with the formatter; NaN when it does not parse.
double parsed(CFDateFormatterRef f, const std::string& input) {
    CFAbsoluteTime at = 0.0;
    // Zero cannot stand for failure, since 0.0 is a valid instant, the start of 2001.
    if (!CFDateFormatterGetAbsoluteTimeFromString(f, cfString(input).get(), nullptr, &at)) return NAN;
    return at;
}

TEST(CFDateFormatter, TheThreeHTTPDateFormsEachParseOnlyTheirOwnText) {
    Held<CFDateFormatterRef> rfc1123 = formatter("en_US-POSIX", kRFC1123);
    Held<CFDateFormatterRef> rfc850 = formatter("en_US-POSIX", kRFC850);
    Held<CFDateFormatterRef> asctime = formatter("en_US-POSIX", kAsctime);
    ASSERT_TRUE(rfc1123 && rfc850 && asctime);
    struct Case {
        const char* input;
        bool byRFC1123, byRFC850, byAsctime; // which parsers give kExample (the others fail)
    };
    // Letter case does not matter, and the asctime form takes a day padded with one or two spaces.
    // 09:49:37 at GMT+01:00 is the same instant as 08:49:37 GMT. Left-over text, a missing zone or
    // year, and fields out of range such as day 32 or hour 24 make the whole parse fail.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, false, false},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, true, false},
        {"Sun Nov  6 08:49:37 1994", false, false, true},
        {"Sun Nov 6 08:49:37 1994", false, false, true},
        {"sun, 06 nov 1994 08:49:37 gmt", true, false, false},
        {"Mon, 06 Nov 1994 08:49:37 GMT", true, false, false}, // the date decides, not the weekday
        {"Sun, 06 Nov 1994 09:49:37 GMT+01:00", true, false, false},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false, false, false},
        {"Sun, 06 Nov 1994 08:49:37", false, false, false},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false, false, false},
        {"Sun, 06 Nov 1994 24:49:37 GMT", false, false, false},
        {"Sun, 06 Foo 1994 08:49:37 GMT", false, false, false},
        {"Sunday, 06-Nov-94 08:49:37", false, false, false},
        {"Sun Nov  6 08:49:37", false, false, false},
        {"", false, false, false},
        {"garbage", false, false, false},
    };
    for (const Case& c : cases) {
        const std::pair<CFDateFormatterRef, bool> parsers[] = {
            {rfc1123.get(), c.byRFC1123}, {rfc850.get(), c.byRFC850}, {asctime.get(), c.byAsctime}};
        // Each input goes to all three parsers, so a text accepted by the wrong one is noticed as
        // well.
        for (size_t i = 0; i < 3; ++i) {
            double at = parsed(parsers[i].first, c.input);
            if (parsers[i].second) {
                EXPECT_EQ(at, kExample) << c.input << " (parser " << i + 1 << ")";
            } else {
                EXPECT_TRUE(std::isnan(at)) << c.input << " (parser " << i + 1 << ")";
            }
        }
    }
    // The call that returns a date object must agree with the one that returns a number.
    Held<CFDateRef> date(CFDateFormatterCreateDateFromString(
        nullptr, rfc1123.get(), cfString("Sun, 06 Nov 1994 08:49:37 GMT").get(), nullptr));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(CFDateGetAbsoluteTime(date.get()), kExample);
}

TEST(CFDateFormatter, TwoDigitYearsFallWithinEightyYearsBackAndTwentyAhead) {
    Held<CFDateFormatterRef> rfc850 = formatter("en_US_POSIX", kRFC850);
    // The current year is read from the clock, so the expected years below move along with it.
    int thisYear = CFAbsoluteTimeGetGregorianDate(CFAbsoluteTimeGetCurrent(), nullptr).year;
    // 94 means 1994 as long as 2094 is more than twenty years ahead.
    EXPECT_EQ(parsed(rfc850.get(), "Sunday, 06-Nov-94 08:49:37 GMT"), kExample);
    for (int offset : {-79, -30, -1, 1, 10, 19, 21, 50}) {
        int year = thisYear + offset;
        // If this year were 2030, offset 19 would give 2049, written 49 and read back as 2049.
        // Offset 21 gives 2051, written 51, which must come back as 1951. Offsets 21 and -79 lead
        // to the same two digits and so to the same year. The edge itself, offset 20, is not in
        // the list.
        int expected = offset > 20 ? year - 100 : year;
        char input[64];
        // The remainder is padded to two digits, as in 05 for 2005. Monday is fixed whatever the
        // date, which works because the weekday does not decide the result.
        std::snprintf(input, sizeof input, "Monday, 15-Jun-%02d 12:00:00 GMT", year % 100);
        double at = parsed(rfc850.get(), input);
        // A failed parse must stop the test here, since NaN has no year to compare.
        ASSERT_FALSE(std::isnan(at)) << input;
        EXPECT_EQ(CFAbsoluteTimeGetGregorianDate(at, nullptr).year, expected) << input;
    }
}

TEST(CFDateFormatter, InternetTimeAtOffsetZero) {
    Held<CFLocaleRef> locale(CFLocaleCreate(nullptr, CFSTR("en_US-POSIX")));
    Held<CFDateFormatterRef> f(
        CFDateFormatterCreate(nullptr, locale.get(), kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    ASSERT_NE(f, nullptr);
    // Here the pattern is set before the zone, the reverse of the helper's order, and both must
    // still take effect.
    CFDateFormatterSetFormat(f.get(), cfString(kInternetTime).get());
    Held<CFTimeZoneRef> gmt(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0.0));
    CFDateFormatterSetProperty(f.get(), kCFDateFormatterTimeZone, gmt.get());
    // Fractions are cut, so 0.999 still prints second 0, while -1.0 falls in the last second of
    // 2000. 1169176448 is 2^31 seconds after 1970, one more than a signed 32-bit counter can hold,
    // and -978307201 is one second before 1970. NaN prints as the reference date.
    const std::pair<CFAbsoluteTime, const char*> cases[] = {
        {0.0, "Mon, 1 Jan 2001 00:00:00 GMT"},           {0.999, "Mon, 1 Jan 2001 00:00:00 GMT"},
        {-1.0, "Sun, 31 Dec 2000 23:59:59 GMT"},         {kExample, "Sun, 6 Nov 1994 08:49:37 GMT"},
        {1169176448.0, "Tue, 19 Jan 2038 03:14:08 GMT"}, {-978307201.0, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {NAN, "Mon, 1 Jan 2001 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        Held<CFStringRef> out(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f.get(), c.first));
        EXPECT_EQ(text(out.get()), c.second) << c.first;
    }
    // For infinity only the existence of a string is required, not its content.
    Held<CFStringRef> huge(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f.get(), HUGE_VAL));
    EXPECT_NE(huge, nullptr);
    Held<CFDateRef> date(CFDateCreate(nullptr, 0.0));
    Held<CFStringRef> fromDate(CFDateFormatterCreateStringWithDate(nullptr, f.get(), date.get()));
    EXPECT_EQ(text(fromDate.get()), "Mon, 1 Jan 2001 00:00:00 GMT");
    EXPECT_EQ(CFDateFormatterCreateStringWithDate(nullptr, f.get(), nullptr), nullptr);
}

TEST(CFDateFormatter, TimeZonePropertyMovesTheWallClock) {
    // Time 0 is midnight GMT. New York is five hours behind in winter, so the clock there shows
    // 19:00 on the day before.
    Held<CFDateFormatterRef> f = formatter("en_US_POSIX", "yyyy-MM-dd HH:mm zzz", "America/New_York");
    Held<CFStringRef> out(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f.get(), 0.0));
    EXPECT_EQ(text(out.get()), "2000-12-31 19:00 EST");
    Held<CFTimeZoneRef> zone(
        static_cast<CFTimeZoneRef>(CFDateFormatterCopyProperty(f.get(), kCFDateFormatterTimeZone)));
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(text(CFTimeZoneGetName(zone.get())), "America/New_York");
    CFAbsoluteTime at = 0.0;
    // Reading the printed text back must return to the instant it came from.
    ASSERT_TRUE(CFDateFormatterGetAbsoluteTimeFromString(f.get(), cfString("2000-12-31 19:00 EST").get(),
                                                         nullptr, &at));
    EXPECT_EQ(at, 0.0);

    // A value of the wrong type is ignored.
    CFDateFormatterSetProperty(f.get(), kCFDateFormatterTimeZone, kCFBooleanTrue);
    Held<CFTimeZoneRef> still(
        static_cast<CFTimeZoneRef>(CFDateFormatterCopyProperty(f.get(), kCFDateFormatterTimeZone)));
    // Comparing addresses shows that the zone object set earlier is still in place.
    EXPECT_EQ(still.get(), zone.get());

    // A new formatter starts in the default zone.
    Held<CFDateFormatterRef> fresh(
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    Held<CFTimeZoneRef> initial(
        static_cast<CFTimeZoneRef>(CFDateFormatterCopyProperty(fresh.get(), kCFDateFormatterTimeZone)));
    Held<CFTimeZoneRef> defaultZone(CFTimeZoneCopyDefault());
    // Compared by value, because the two calls need not hand out the same object.
    EXPECT_TRUE(CFEqual(initial.get(), defaultZone.get()));
}

TEST(CFDateFormatter, StrictUnlessMadeLenient) {
    Held<CFDateFormatterRef> f = formatter("en_US_POSIX", kRFC1123);
    // The two booleans are constant objects, so comparing addresses is enough and the copied
    // reference needs no release.
    EXPECT_EQ(CFDateFormatterCopyProperty(f.get(), kCFDateFormatterIsLenient), kCFBooleanFalse);
    const char* overflowing = "Sun, 31 Nov 1994 08:49:37 GMT";
    EXPECT_TRUE(std::isnan(parsed(f.get(), overflowing)));
    CFDateFormatterSetProperty(f.get(), kCFDateFormatterIsLenient, kCFBooleanTrue);
    EXPECT_EQ(CFDateFormatterCopyProperty(f.get(), kCFDateFormatterIsLenient), kCFBooleanTrue);
    // Lenient parsing carries the extra day over: 31 November becomes 1 December, 25 days after 6
    // November at the same time of day.
    EXPECT_EQ(parsed(f.get(), overflowing), kExample + 25 * 86400.0); // 1 December
    // Leniency survives a new pattern.
    CFDateFormatterSetFormat(f.get(), cfString("yyyy-MM-dd").get());
    // 30 February does not exist, so this succeeds only if the formatter is still lenient.
    EXPECT_FALSE(std::isnan(parsed(f.get(), "1994-02-30")));
    EXPECT_EQ(CFDateFormatterCopyProperty(f.get(), CFSTR("kCFDateFormatterNoSuchKey")), nullptr);
}

TEST(CFDateFormatter, ParsingWithinARange) {
    Held<CFDateFormatterRef> f = formatter("en_US_POSIX", kRFC1123);
    // The prefix takes 6 characters, the date 29 and the rest 6, which makes 41 in all. The ranges
    // below are built from these numbers.
    Held<CFStringRef> input = cfString("Date: Sun, 06 Nov 1994 08:49:37 GMT; more");
    struct Case {
        CFRange range;
        bool parses;
        CFIndex usedLength;
    };
    // With a range, text after the date is allowed and the length is cut to what was used. Without
    // one, trailing text makes the parse fail, as the first test shows. {6, 28} ends after "GM",
    // and {6, 36} ends at 42, one past the end.
    const Case cases[] = {
        {{6, 35}, true, 29},  // trailing text is left over
        {{6, 29}, true, 29},  // exactly the date
        {{6, 28}, false, 0},  // the range cuts the zone
        {{0, 41}, false, 0},  // text before the date
        {{6, 36}, false, 0},  // past the end of the string
        {{-1, 10}, false, 0}, // before the start
        {{41, 0}, false, 0},  {{42, 0}, false, 0}, {{6, -1}, false, 0},
    };
    for (const Case& c : cases) {
        // The call writes into the range, so it gets a copy and the original stays for comparison.
        CFRange range = c.range;
        // An arbitrary preset value: if it is still there after a failed parse, the output was not
        // touched.
        CFAbsoluteTime at = 123.0;
        Boolean ok = CFDateFormatterGetAbsoluteTimeFromString(f.get(), input.get(), &range, &at);
        EXPECT_EQ(ok != 0, c.parses) << c.range.location << "+" << c.range.length;
        if (c.parses) {
            EXPECT_EQ(at, kExample);
            EXPECT_EQ(range.location, c.range.location);
            EXPECT_EQ(range.length, c.usedLength);
        } else {
            EXPECT_EQ(at, 123.0);
            EXPECT_EQ(range.location, c.range.location);
            EXPECT_EQ(range.length, c.range.length);
        }
    }
    // The variant that returns an object must shorten the range in the same way, from 35 to 29.
    CFRange range = CFRangeMake(6, 35);
    Held<CFDateRef> date(CFDateFormatterCreateDateFromString(nullptr, f.get(), input.get(), &range));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(CFDateGetAbsoluteTime(date.get()), kExample);
    EXPECT_EQ(range.length, 29);
}

TEST(CFDateFormatter, StylesGiveTheLocalesPatterns) {
    struct Case {
        const char* locale;
        CFDateFormatterStyle dateStyle, timeStyle;
        const char* pattern;
        const char* formatted; // absolute time 0 in GMT
    };
    // The expected patterns come from locale data. With no style for either part, both pattern and
    // output are empty. A single y prints the full year, 2001, while yy prints 01.
    const Case cases[] = {
        {"en_US", kCFDateFormatterNoStyle, kCFDateFormatterNoStyle, "", ""},
        {"en_US", kCFDateFormatterShortStyle, kCFDateFormatterNoStyle, "M/d/yy", "1/1/01"},
        {"en_US", kCFDateFormatterMediumStyle, kCFDateFormatterNoStyle, "MMM d, y", "Jan 1, 2001"},
        {"en_US", kCFDateFormatterFullStyle, kCFDateFormatterNoStyle, "EEEE, MMMM d, y",
         "Monday, January 1, 2001"},
        {"de_DE", kCFDateFormatterMediumStyle, kCFDateFormatterNoStyle, "dd.MM.y", "01.01.2001"},
        {"en_GB", kCFDateFormatterNoStyle, kCFDateFormatterShortStyle, "HH:mm", "00:00"},
    };
    Held<CFTimeZoneRef> gmt(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0.0));
    for (const Case& c : cases) {
        Held<CFLocaleRef> locale(CFLocaleCreate(nullptr, cfString(c.locale).get()));
        Held<CFDateFormatterRef> f(CFDateFormatterCreate(nullptr, locale.get(), c.dateStyle, c.timeStyle));
        ASSERT_NE(f, nullptr) << c.locale;
        // The same locale object must come back, not an equal one.
        EXPECT_EQ(CFDateFormatterGetLocale(f.get()), locale.get());
        EXPECT_EQ(CFDateFormatterGetDateStyle(f.get()), c.dateStyle);
        EXPECT_EQ(CFDateFormatterGetTimeStyle(f.get()), c.timeStyle);
        EXPECT_EQ(text(CFDateFormatterGetFormat(f.get())), c.pattern) << c.locale;
        // Without this the output would follow the default zone of the machine, and time 0 could
        // fall on the day before.
        CFDateFormatterSetProperty(f.get(), kCFDateFormatterTimeZone, gmt.get());
        Held<CFStringRef> out(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, f.get(), 0.0));
        EXPECT_EQ(text(out.get()), c.formatted) << c.locale;
    }
    // Styles outside the defined values are refused for the date as well as for the time.
    EXPECT_EQ(CFDateFormatterCreate(nullptr, nullptr, -1, kCFDateFormatterNoStyle), nullptr);
    EXPECT_EQ(CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, 5), nullptr);
    // Style 0 is valid for both parts, so the object of the wrong type passed as locale is what
    // makes the creation fail.
    EXPECT_EQ(CFDateFormatterCreate(nullptr, reinterpret_cast<CFLocaleRef>(kCFBooleanTrue), 0, 0), nullptr);
}

TEST(CFDateFormatter, NullAndForeignArgumentsFailQuietly) {
    Held<CFDateFormatterRef> f = formatter("en_US_POSIX", "yyyy");
    CFAbsoluteTime at = 0.0;
    // A null pattern must leave the old one in place.
    CFDateFormatterSetFormat(f.get(), nullptr);
    EXPECT_EQ(text(CFDateFormatterGetFormat(f.get())), "yyyy");
    EXPECT_FALSE(CFDateFormatterGetAbsoluteTimeFromString(f.get(), nullptr, nullptr, &at));
    EXPECT_FALSE(CFDateFormatterGetAbsoluteTimeFromString(
        f.get(), reinterpret_cast<CFStringRef>(kCFBooleanTrue), nullptr, &at));
    EXPECT_FALSE(CFDateFormatterGetAbsoluteTimeFromString(nullptr, CFSTR("2001"), nullptr, &at));
    // The output pointer may be null, in which case the call only tells whether the text parses.
    EXPECT_TRUE(CFDateFormatterGetAbsoluteTimeFromString(f.get(), CFSTR("2001"), nullptr, nullptr));
    EXPECT_EQ(CFDateFormatterCreateDateFromString(nullptr, nullptr, CFSTR("2001"), nullptr), nullptr);
    EXPECT_EQ(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, nullptr, 0.0), nullptr);
    EXPECT_EQ(CFDateFormatterGetFormat(nullptr), nullptr);
    EXPECT_EQ(CFDateFormatterCopyProperty(nullptr, kCFDateFormatterTimeZone), nullptr);
    // There is no result to look at; the call just has to return.
    CFDateFormatterSetProperty(nullptr, kCFDateFormatterIsLenient, kCFBooleanTrue);
    CFDateFormatterSetProperty(f.get(), kCFDateFormatterIsLenient, nullptr);
    EXPECT_EQ(CFDateFormatterCopyProperty(f.get(), kCFDateFormatterIsLenient), kCFBooleanFalse);
}

TEST(CFDateFormatter, SharedParsersAnswerEveryThreadCorrectly) {
    // These four formatters are used by all threads without a lock, while the writers below are
    // separate objects, so the expected texts do not depend on the shared ones.
    Held<CFDateFormatterRef> parsers[] = {formatter("en_US-POSIX", kRFC1123),
                                          formatter("en_US-POSIX", kRFC850),
                                          formatter("en_US-POSIX", kAsctime)};
    Held<CFDateFormatterRef> output = formatter("en_US-POSIX", kInternetTime);
    // One instant per day for a year, in the three forms, made by formatters of their own.
    struct Sample {
        CFAbsoluteTime at;
        Held<CFStringRef> forms[3];
        Held<CFStringRef> internetTime;
    };
    std::vector<Sample> samples;
    for (int day = 0; day < 365; ++day) {
        Sample sample;
        // Each step adds a day and 61 seconds, so the minute and second change along with the
        // date: day 1 is 7 November 08:50:38. The times stay whole seconds because the patterns
        // have no fraction and the comparison after parsing is exact.
        sample.at = kExample + day * 86400.0 + day * 61.0;
        for (int i = 0; i < 3; ++i) {
            Held<CFDateFormatterRef> writer = formatter("en_US_POSIX", i == 0   ? kRFC1123
                                                                       : i == 1 ? kRFC850
                                                                                : kAsctime);
            sample.forms[i].reset(
                CFDateFormatterCreateStringWithAbsoluteTime(nullptr, writer.get(), sample.at));
        }
        Held<CFDateFormatterRef> writer = formatter("en_US_POSIX", kInternetTime);
        sample.internetTime.reset(
            CFDateFormatterCreateStringWithAbsoluteTime(nullptr, writer.get(), sample.at));
        samples.push_back(std::move(sample));
    }
    // The threads only count failures, and the one expectation runs on the main thread after they
    // have finished.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, and the samples are only read from here on.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t k = 0; k < samples.size(); ++k) {
                    // 7 has no common factor with 365, so a round visits each sample exactly once.
                    // The offset of 31 per thread makes them start at different samples, so the
                    // threads tend to parse different texts at the same moment.
                    const Sample& sample = samples[(k * 7 + t * 31) % samples.size()];
                    for (int i = 0; i < 3; ++i) {
                        CFAbsoluteTime at = 0.0;
                        // The time is compared only when the parse succeeded, and a failed or
                        // wrong parse counts once.
                        if (!CFDateFormatterGetAbsoluteTimeFromString(parsers[i].get(), sample.forms[i].get(),
                                                                      nullptr, &at) ||
                            at != sample.at)
                            ++failures;
                    }
                    Held<CFStringRef> out(
                        CFDateFormatterCreateStringWithAbsoluteTime(nullptr, output.get(), sample.at));
                    if (!CFEqual(out.get(), sample.internetTime.get())) ++failures;
                }
            }
        });
    }
    // Joining comes before the count is read and before the locals that the threads refer to go
    // away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
