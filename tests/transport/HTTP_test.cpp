// HTTP helpers: MD5 and base64 against their RFC vectors, the internet-time forms of RFC 7231.
#include "../../transport/MD5Digest.h"
#include "TransportTestSupport.h"

#include <QenSubmission/HTTP.h>

#include <QenBase/QenErrReporting.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

using namespace QenSubSDK;
using transport_test::text;

namespace {

// Both strings are read as zero-terminated text, so a row cannot hold an input with an embedded
// zero byte. The MD5 and the base64 tests share this type.
struct Vector {
    const char* input;
    const char* expected;
};

// The chunk test below picks the 80-digit row by its index, 6, so new rows belong at the end. That
// row is also longer than one 64-byte MD5 block, which the chunk test relies on.
const Vector kMD5Vectors[] = {
    // RFC 1321, appendix A.5
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// CFDataCreate copies the bytes, so the result stays valid after a temporary string passed in is
// gone. The length comes from the string's size and not from a terminator, and an empty string
// gives an empty data object, not null.
ZCFObject<CFDataRef> data(const std::string& bytes) {
    return ZCFObject<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())),
                                true);
}

} // namespace

TEST(HTTPMD5, DataAndFileMatchTheRFCVectors) {
    qensub_test::TemporaryFolder folder;
    for (const Vector& vector : kMD5Vectors) {
        SCOPED_TRACE(vector.input);
        ZCFObject<CFMutableStringRef> fromData(HTTP::copyMD5HexStringForData(data(vector.input)));
        EXPECT_EQ(text(fromData), vector.expected);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is digested. Truncation matters because every row reuses the same
        // name. The first row leaves an empty file, which must give the digest of no bytes and not
        // the empty string that stands for a failure.
        std::ofstream(folder.file("input"), std::ios::binary | std::ios::trunc) << vector.input;
        ZCFObject<CFMutableStringRef> fromFile(HTTP::copyMD5HexStringForFile(folder.file("input").c_str()));
        EXPECT_EQ(text(fromFile), vector.expected);
    }
    // Null input gives null, unlike a path that cannot be mapped, which gives an empty string and
    // a report.
    EXPECT_EQ(HTTP::copyMD5HexStringForData(nullptr), nullptr);
    EXPECT_EQ(HTTP::copyMD5HexStringForFile(nullptr), nullptr);
}

// Long inputs are digested in chunks that each fit a 32-bit count; any chunk length gives the digest.
TEST(HTTPMD5, ChunkedDigestIsTheWholeDigest) {
    const Vector& vector = kMD5Vectors[6];
    const std::string input = vector.input;
    // The lengths sit on both sides of the 64-byte MD5 block and of the 80-byte input. A chunk of
    // 7 gives eleven full chunks and a last one of 3, 63 gives 63 + 17, 65 gives 65 + 15, 80 is a
    // single exact chunk, and 81 is longer than all the input.
    for (size_t chunk :
         {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), input.size(), input.size() + 1}) {
        SCOPED_TRACE(chunk);
        unsigned char digest[CC_MD5_DIGEST_LENGTH];
        // The chunk length can be passed only to this inner function; the two copy functions take
        // none, so splitting is tested here without a huge input.
        HTTP::detail::digestMD5(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest,
                                chunk);
        // Two digits for each of the 16 bytes and one terminator make 33. Each snprintf writes two
        // digits and a zero, and the next call overwrites that zero, so only the last one remains.
        char hex[2 * CC_MD5_DIGEST_LENGTH + 1];
        for (int i = 0; i < CC_MD5_DIGEST_LENGTH; ++i)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, vector.expected);
    }
}

TEST(HTTPMD5, UnmappableFileGivesAnEmptyStringAndOneReport) {
    std::vector<QenErrReport> reports;
    // The lambda holds a reference to the local vector, so it must not stay installed after this
    // test returns.
    QenErrReportingSetSink([&](const QenErrReport& report) { reports.push_back(report); });
    const char* path = "/nonexistent-folder/file";
    ZCFObject<CFMutableStringRef> digest(HTTP::copyMD5HexStringForFile(path));
    // The sink is reset before the checks because a failing ASSERT returns from the test at once
    // and would skip a reset placed after it.
    QenErrReportingSetSink(nullptr);

    ASSERT_TRUE(digest);
    EXPECT_EQ(CFStringGetLength(digest), 0);
    // This has to stop the test on failure, since the lines below index the first report. The same
    // holds for the size checks on failures and data.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].codeText, "SubH");
    EXPECT_EQ(reports[0].severity, 0);
    EXPECT_EQ(reports[0].module, "Framework");
    ASSERT_EQ(reports[0].failures.size(), 1u);
    EXPECT_EQ(reports[0].failures[0].where, "ZStMappedFile");
    // The report carries the errno value of the failed open: the folder in the path does not
    // exist, hence ENOENT.
    EXPECT_EQ(reports[0].failures[0].number, ENOENT);
    ASSERT_EQ(reports[0].data.size(), 1u);
    EXPECT_EQ(reports[0].data[0].name, "Path");
    EXPECT_EQ(reports[0].data[0].value, path);
}

TEST(HTTPBase64, MatchesTheRFCVectors) {
    // One to six bytes cover each padding case twice. For "f", 0x66 is 01100110: the first six
    // bits are 25, 'Z', the other two filled with zeros are 32, 'g', and two '=' complete the
    // group of four.
    const Vector vectors[] = {
        // RFC 4648, section 10
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Vector& vector : vectors) {
        ZCFObject<CFStringRef> encoded(HTTP::copyBase64ForData(
            reinterpret_cast<const unsigned char*>(vector.input), std::strlen(vector.input)));
        EXPECT_EQ(text(encoded), vector.expected);
    }
    // A length of zero gives null and not an empty string, even with a valid pointer, so the RFC's
    // empty vector cannot be a row of the table above.
    EXPECT_EQ(HTTP::copyBase64ForData(reinterpret_cast<const unsigned char*>("x"), 0), nullptr);
}

TEST(HTTPBase64, AllByteValuesOnOneLine) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // 48 bytes are 16 groups of three, so 64 characters with no padding and no line break added at
    // the end.
    ZCFObject<CFStringRef> forty(HTTP::copyBase64ForData(bytes, 48));
    EXPECT_EQ(CFStringGetLength(forty), 64);
    ZCFObject<CFStringRef> all(HTTP::copyBase64ForData(bytes, 256));
    const std::string encoded = text(all);
    // 256 bytes are 85 full groups and one byte over: 86 groups of four characters, or 344. That
    // is long enough for an encoder that wraps its lines to show a newline.
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
    // The tail covers '+', '/' and the padding. Bytes FC FD FE give "/P3+", the lone FF gives
    // "/w==", and the leading '7' closes the group before them.
    EXPECT_EQ(encoded.substr(encoded.size() - 9), "7/P3+/w==");
}

TEST(HTTPInternetTime, FormatsWithoutLeadingZeroInGMT) {
    // CFAbsoluteTime counts seconds from 1 January 2001 GMT, so zero is that midnight and earlier
    // dates are negative.
    ZCFObject<CFStringRef> epoch(HTTP::copyInternetTimeForAbsTime(0));
    EXPECT_EQ(text(epoch), "Mon, 1 Jan 2001 00:00:00 GMT");
    ZCFObject<CFStringRef> later(HTTP::copyInternetTimeForAbsTime(-194195423)); // 1994-11-06 08:49:37
    EXPECT_EQ(text(later), "Sun, 6 Nov 1994 08:49:37 GMT");

    // NULL means now, on a fixed clock set to a day with one digit: the text is that moment's, and it
    // parses back to it.
    const CFAbsoluteTime moment = transport_test::gmt(2027, 1, 5, 10, 0, 0);
    transport_test::FixedClock clock(moment);
    ZCFObject<CFStringRef> now(HTTP::copyInternetTimeForDate(nullptr));
    // The first 23 characters stop before the last digit of the seconds, so a text up to nine
    // seconds after the moment passes. The range check on the parsed date below allows the same
    // span.
    EXPECT_EQ(text(now).substr(0, 23), "Tue, 5 Jan 2027 10:00:0") << text(now);
    ZCFObject<CFDateRef> parsed(HTTP::copyDateForInternetTime(now));
    ASSERT_TRUE(parsed) << text(now);
    EXPECT_GE(CFDateGetAbsoluteTime(parsed), moment);
    EXPECT_LT(CFDateGetAbsoluteTime(parsed), moment + 10);
}

// Dates formatted and parsed back, with Python's email.utils and time.asctime as the oracle: every day
// with one digit, 29 February, the last second of a year, and times around the reference dates.
TEST(HTTPInternetTime, FormatsAndParsesBackWhatPythonWrites) {
    struct Row {
        int year, month, day, hour, minute, second;
    } const rows[] = {
        {2027, 1, 1, 0, 0, 0},      {2027, 2, 2, 1, 2, 3},      {2027, 3, 3, 4, 5, 6},
        {2027, 4, 4, 7, 8, 9},      {2027, 5, 5, 10, 11, 12},   {2027, 6, 6, 13, 14, 15},
        {2027, 7, 7, 16, 17, 18},   {2027, 8, 8, 19, 20, 21},   {2027, 9, 9, 22, 23, 24},
        {2027, 1, 5, 10, 0, 0},     {2024, 2, 29, 12, 34, 56},  {2000, 2, 29, 0, 0, 0},
        {2026, 12, 31, 23, 59, 59}, {2024, 12, 31, 23, 59, 59}, {2001, 1, 1, 0, 0, 0},
        {2000, 12, 31, 23, 59, 59}, {1970, 1, 1, 0, 0, 0},      {2038, 1, 19, 3, 14, 8},
        {2100, 3, 1, 0, 0, 1},      {2026, 10, 10, 10, 10, 10},
    };
    std::string arguments;
    // Each row becomes one word such as " 2027-1-5-10-0-0", which the script splits again at the
    // dashes; this works only while no field is negative.
    for (const Row& row : rows) {
        char argument[40];
        std::snprintf(argument, sizeof argument, " %d-%d-%d-%d-%d-%d", row.year, row.month, row.day, row.hour,
                      row.minute, row.second);
        arguments += argument;
    }
    // Per row: Unix time | RFC 1123 with a two-digit day | the same with one digit | RFC 850 | asctime.
    const char* const script = R"(
import calendar, email.utils, sys, time
days = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']
for row in sys.argv[1:]:
    y, mo, d, h, mi, s = map(int, row.split('-'))
    t = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    two = email.utils.formatdate(t, usegmt=True)
    one = two[:5] + two[5:].lstrip('0')
    assert email.utils.parsedate_to_datetime(one).timestamp() == t
    g = time.gmtime(t)
    rfc850 = '%s, %s-%s-%02d %s GMT' % (days[g.tm_wday], two[5:7], two[8:11], y % 100, two[17:25])
    print(t, two, one, rfc850, time.asctime(g), sep='|')
)";
    std::string output;
    // The script stands between double quotes on the command line, so it must contain no double
    // quote, dollar sign, backquote or backslash. An assertion that fails in Python gives a
    // non-zero status and ends the test here.
    ASSERT_EQ(qensub_test::runCommand("python3 -c \"" + std::string(script) + "\"" + arguments, &output), 0);
    std::istringstream lines(output);
    // The script prints one line per argument in the order given, so rows and lines advance
    // together.
    for (const Row& row : rows) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 5u);
        // Python counts from 1970 and Core Foundation from 2001, 978307200 seconds later. The row
        // for 1 January 2001 therefore becomes 0, and the one for 1970 becomes -978307200.
        const CFAbsoluteTime at = std::stod(fields[0]) - kCFAbsoluteTimeIntervalSince1970;
        // Checks the gmt helper itself against Python, since other tests take their expected times
        // from it.
        ASSERT_EQ(transport_test::gmt(row.year, row.month, row.day, row.hour, row.minute, row.second), at);

        ZCFObject<CFStringRef> formatted(HTTP::copyInternetTimeForAbsTime(at));
        // The output has the one-digit day: "Fri, 1 Jan 2027", not "Fri, 01 Jan 2027". The parser
        // must take both, and also asctime's form, which pads the day with a space.
        EXPECT_EQ(text(formatted), fields[2]);
        for (const std::string& form : {fields[1], fields[2], fields[4]}) {
            ZCFObject<CFDateRef> parsed(HTTP::copyDateForInternetTime(transport_test::cf(form)));
            ASSERT_TRUE(parsed) << form;
            EXPECT_EQ(CFDateGetAbsoluteTime(parsed), at) << form;
        }
        // RFC 850 has a two-digit year, which the parser places near the present: compare the rest.
        std::string oneDigitDay = fields[3];
        // The day follows the comma and space: in "Friday, 01-Jan-27" it starts at index 8, and
        // dropping the zero gives "Friday, 1-Jan-27". For days from 10 on, both forms are the same
        // text.
        const size_t dayAt = oneDigitDay.find(", ") + 2;
        if (oneDigitDay[dayAt] == '0') oneDigitDay.erase(dayAt, 1);
        for (const std::string& form : {fields[3], oneDigitDay}) {
            ZCFObject<CFDateRef> parsed(HTTP::copyDateForInternetTime(transport_test::cf(form)));
            ASSERT_TRUE(parsed) << form;
            const CFGregorianDate date =
                CFAbsoluteTimeGetGregorianDate(CFDateGetAbsoluteTime(parsed), nullptr);
            // Only the last two digits can be compared: the row for 1970 is written as 70, which
            // fits 2070 as well.
            EXPECT_EQ(date.year % 100, row.year % 100) << form;
            EXPECT_EQ(date.month, row.month) << form;
            EXPECT_EQ(date.day, row.day) << form;
            EXPECT_EQ(date.hour, row.hour) << form;
            EXPECT_EQ(date.minute, row.minute) << form;
            EXPECT_EQ(date.second, row.second) << form;
        }
    }
}

// Tens of thousands of instants from 1583 to 9999 against Python's time.gmtime and the format's names:
// every day 1 to 9, leap days, the first and last second of years, 1970, 2038, 9999, times with
// fractions of a second, and random instants. Each text is written as Python writes it and read back
// (with one- and two-digit days) to the whole second.
TEST(HTTPInternetTime, MatchesPythonOverTheFourDigitYears) {
    // The fixed seed makes each run produce the same instants, so a failure can be repeated.
    // Fractions are in eighths, which a double holds exactly at this size, and repr prints them so
    // that stod reads back the same value.
    const char* const script = R"(
import calendar, math, random, time
days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
rng = random.Random(18)
ats = []
def add(y, mo, d, h, mi, s, fraction=0.0):
    ats.append(calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) - 978307200 + fraction)
for y in [1583, 1600, 1700, 1899, 1900, 1969, 1970, 1999, 2000, 2001, 2024, 2037, 2038, 2100, 2400, 9999]:
    for mo in range(1, 13):
        for d in range(1, 10):
            add(y, mo, d, rng.randrange(24), rng.randrange(60), rng.randrange(60))
    add(y, 1, 1, 0, 0, 0)
    add(y, 12, 31, 23, 59, 59)
    add(y, 12, 31, 23, 59, 59, 0.875)
    if calendar.isleap(y):
        add(y, 2, 29, 12, 0, 0)
        add(y, 2, 28, 23, 59, 59)
        add(y, 3, 1, 0, 0, 0)
add(1970, 1, 1, 0, 0, 0)
add(1969, 12, 31, 23, 59, 59, 0.5)
add(2038, 1, 19, 3, 14, 7)
add(2038, 1, 19, 3, 14, 8)
add(2001, 1, 1, 0, 0, 0, -0.125)
lowest = calendar.timegm((1583, 1, 1, 0, 0, 0, 0, 0, 0))
highest = calendar.timegm((9999, 12, 31, 23, 59, 59, 0, 0, 0))
for i in range(30000):
    ats.append(rng.randrange(lowest, highest + 1) - 978307200 + rng.randrange(8) / 8)
for at in ats:
    g = time.gmtime(math.floor(at + 978307200))
    text = '%s, %d %s %04d %02d:%02d:%02d GMT' % (days[g.tm_wday], g.tm_mday, months[g.tm_mon - 1],
                                                   g.tm_year, g.tm_hour, g.tm_min, g.tm_sec)
    print(repr(at), text, sep='|')
)";
    std::string output;
    ASSERT_EQ(qensub_test::runCommand("python3 -c \"" + std::string(script) + "\"", &output), 0);
    std::istringstream lines(output);
    size_t checked = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const CFAbsoluteTime at = std::stod(line.substr(0, bar));
        const std::string expected = line.substr(bar + 1);
        ZCFObject<CFStringRef> formatted(HTTP::copyInternetTimeForAbsTime(at));
        ASSERT_EQ(text(formatted), expected) << line;
        std::string twoDigitDay = expected;
        // In "Sun, 6 Nov" the day is at index 5 and a space at 6, so a zero goes in at 5. With a
        // two-digit day, index 6 is a digit and the text stays as it is.
        if (twoDigitDay[6] == ' ') twoDigitDay.insert(5, "0");
        for (const std::string& form : {expected, twoDigitDay}) {
            ZCFObject<CFDateRef> parsed(HTTP::copyDateForInternetTime(transport_test::cf(form)));
            ASSERT_TRUE(parsed) << form;
            // The text drops the fraction downwards, also before 2001: -0.125 is written as
            // 23:59:59 on 31 December 2000 and read back as -1. Cutting towards zero would give 0,
            // the next year.
            ASSERT_EQ(CFDateGetAbsoluteTime(parsed), std::floor(at)) << form;
        }
    }
    // The loop ends when the output does, so empty or shortened output would otherwise pass. The
    // random instants alone are 30000, and the listed ones bring the count above that.
    EXPECT_GT(checked, 30000u);
}

// Outside the four-digit Gregorian years, and for texts that are not of the output form as written,
// the results are a date formatter's: the Julian days before 1582, years of five digits, lower-case
// names, a weekday that is not the date's, other zones and the other input forms.
TEST(HTTPInternetTime, AgreesWithADateFormatterWhereItIsNotWrittenDirectly) {
    // A fixed locale keeps the month and day names English whatever the user's settings are.
    ZCFObject<CFLocaleRef> locale(CFLocaleCreate(nullptr, CFSTR("en_US-POSIX")), true);
    ZCFObject<CFTimeZoneRef> zero(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0), true);
    ZCFObject<CFDateFormatterRef> writer(
        CFDateFormatterCreate(nullptr, locale, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle), true);
    // GMT is quoted, so it is copied as literal text, and the zero-offset zone only sets the clock
    // time.
    CFDateFormatterSetFormat(writer, CFSTR("EEE, d MMM yyyy HH:mm:ss 'GMT'"));
    CFDateFormatterSetProperty(writer, kCFDateFormatterTimeZone, zero);
    const CFAbsoluteTime start1583 = transport_test::gmt(1583, 1, 1, 0, 0, 0);
    const CFAbsoluteTime end9999 = transport_test::gmt(9999, 12, 31, 23, 59, 59);
    // The first two instants lie just before 1583 and end9999 + 1 is the first second of year
    // 10000, so a limit that is off by one shows here. Half a second before 1583 must still count
    // as 1582. The last two are more than 31,000 years from 2001.
    for (CFAbsoluteTime at :
         {start1583 - 1, start1583 - 0.5, transport_test::gmt(1582, 10, 15, 0, 0, 0),
          transport_test::gmt(1582, 10, 4, 12, 0, 0), transport_test::gmt(1, 1, 1, 0, 0, 0), end9999 + 1,
          end9999 + 86400.0 * 400, -1.0e12, 1.0e12}) {
        ZCFObject<CFStringRef> ours(HTTP::copyInternetTimeForAbsTime(at));
        ZCFObject<CFStringRef> icu(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, writer, at));
        EXPECT_EQ(text(ours), text(icu)) << at;
    }

    ZCFObject<CFTimeZoneRef> gmt(CFTimeZoneCreateWithName(nullptr, CFSTR("GMT"), true), true);
    ZCFObject<CFDateFormatterRef> reader(
        CFDateFormatterCreate(nullptr, locale, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle), true);
    CFDateFormatterSetProperty(reader, kCFDateFormatterTimeZone, gmt);
    // Unlike the writer, this pattern reads the zone from the text, so "09:49:37 GMT+01:00" can
    // mean the same instant as "08:49:37 GMT".
    CFDateFormatterSetFormat(reader, CFSTR("EEE',' d MMM yyyy HH':'mm':'ss z"));
    // No result is written down for these texts. Whether a second of 60, 31 November or a doubled
    // space is accepted, and as what time, is decided by the formatter.
    for (const char* form :
         {"Fri, 15 Oct 1582 00:00:00 GMT", "Mon, 4 Oct 1582 12:00:00 GMT", "Sat, 1 Jan 10000 00:00:00 GMT",
          "sun, 6 nov 1994 08:49:37 GMT", "Mon, 6 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 UTC",
          "Sun, 6 Nov 1994 09:49:37 GMT+01:00", "Sun,  6 Nov 1994 08:49:37 GMT",
          "Sun, 6 Nov 1994 8:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:60 GMT"}) {
        SCOPED_TRACE(form);
        ZCFObject<CFDateRef> ours(HTTP::copyDateForInternetTime(transport_test::cf(form)));
        ZCFObject<CFDateRef> icu(
            CFDateFormatterCreateDateFromString(nullptr, reader, transport_test::cf(form), nullptr));
        // Refusing a text must agree too. Once this holds, testing ours alone is enough to know
        // that both dates exist before their times are read.
        ASSERT_EQ(static_cast<bool>(ours), static_cast<bool>(icu));
        if (ours) {
            EXPECT_EQ(CFDateGetAbsoluteTime(ours), CFDateGetAbsoluteTime(icu));
        }
    }
}

TEST(HTTPInternetTime, ParsesTheThreeFormsOfRFC7231) {
    // Unix time moved to the 2001 epoch: 784111777 - 978307200 is -194195423, the value formatted
    // in the first internet-time test.
    const CFAbsoluteTime expected = 784111777 - 978307200.0; // Sun, 06 Nov 1994 08:49:37 GMT
    // Here the full date is compared, so the two-digit year 94 must come out as 1994. The last two
    // forms differ only in asctime's space before a one-digit day, and both must parse.
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun Nov 6 08:49:37 1994"}) {
        SCOPED_TRACE(form);
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(transport_test::cf(form)));
        ASSERT_TRUE(date);
        EXPECT_EQ(CFDateGetAbsoluteTime(date), expected);
    }
}

TEST(HTTPInternetTime, RejectsOtherTexts) {
    EXPECT_EQ(HTTP::copyDateForInternetTime(nullptr), nullptr);
    // These include a bare number, a date with no time, an ISO 8601 time, and a text of the right
    // shape whose fields are all impossible. Each must give null, not a guessed date.
    for (const char* other : {"", "120", "tomorrow", "Sun, 06 Nov 1994", "1994-11-06T08:49:37Z",
                              "Xyz, 99 Foo 1994 99:99:99 GMT"}) {
        SCOPED_TRACE(other);
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(transport_test::cf(other)));
        EXPECT_FALSE(date);
    }
}
