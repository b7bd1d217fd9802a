// Query parameters appended to URLs, decoded by Python's urllib.parse as the oracle.
#include "CFTestSupport.h"
#include "TestSupport.h"

#include <QenBase/QenCFURLParameters.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

// Builds URLs and parameter dictionaries, passes them to the appending function and compares the
// new URL's text with fixed strings or with what Python makes of the same input. split decodes a
// finished URL, and quotedByPython escapes raw texts to give the expected result. Both run python3
// through a shell, so it must be on the path, and a failed run is reported as a test failure.
// Create results go into Held, so no test releases them by hand.
Held<CFURLRef> url(const std::string& value) {
    return Held<CFURLRef>(CFURLCreateWithString(nullptr, cfString(value).get(), nullptr));
}

// The URL split by urllib.parse: "query" holds the decoded pairs, one "name=value" a line in order,
// the other parts as they are.
std::map<std::string, std::string> split(const std::string& text) {
    std::string output;
    // The text stands in single quotes, so it must hold none itself. strict_parsing makes Python
    // fail on a malformed pair, which the exit status reports, and keep_blank_values keeps a pair
    // such as k= that would otherwise be dropped. repr escapes a newline inside a name or value,
    // so a pair takes exactly one line.
    const std::string command = "python3 -c \"import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); "
                                "print(p.scheme); print(p.netloc); print(p.path); print(p.fragment); "
                                "[print(repr(k) + '=' + repr(v)) for k, v in u.parse_qsl(p.query, "
                                "keep_blank_values=True, strict_parsing=True)]\" '" +
                                text + "'";
    EXPECT_EQ(qensub_test::runCommand(command, &output), 0) << command;
    std::map<std::string, std::string> parts;
    size_t start = 0;
    const char* names[] = {"scheme", "netloc", "path", "fragment"};
    for (int line = 0; start < output.size(); ++line) {
        const size_t end = output.find('\n', start);
        const std::string value = output.substr(start, end - start);
        if (line < 4) {
            parts[names[line]] = value;
        } else {
            // Appends, since one URL can hold several pairs. Without a pair the key is not made,
            // and at("query") would throw.
            parts["query"] += value + "\n";
        }
        start = end + 1;
    }
    return parts;
}

// The CFType callbacks make the dictionary retain its keys and values, so the tests may pass
// temporaries that are released at the end of the same statement.
Held<CFMutableDictionaryRef> parameters() {
    return Held<CFMutableDictionaryRef>(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks));
}

TEST(QenCFURLParameters, EveryReservedCharacterIsEscapedInUTF8) {
    Held<CFMutableDictionaryRef> values = parameters();
    // A raw plus decodes to a space, so the plus has to come out as %2B; the space itself is
    // expected as %20. The bytes C3 A4 of the one non-ASCII letter become %C3%A4.
    CFDictionarySetValue(values.get(), cfString("n&a=m+e #%").get(),
                         cfString("v\xc3\xa4lue & more=+#%/?").get());
    Held<CFURLRef> result(QenCFURLCreateURLAppendingParametersWithEncoding(
        url("http://h.example/n/p").get(), values.get(), kCFStringEncodingUTF8));
    ASSERT_NE(result, nullptr);
    const std::string resultText = text(CFURLGetString(result.get()));
    EXPECT_EQ(resultText,
              "http://h.example/n/p?n%26a%3Dm%2Be%20%23%25=v%C3%A4lue%20%26%20more%3D%2B%23%25%2F%3F");
    const auto parts = split(resultText);
    EXPECT_EQ(parts.at("path"), "/n/p");
    EXPECT_EQ(parts.at("query"), "'n&a=m+e #%'='v\xc3\xa4lue & more=+#%/?'\n");
}

// Python's urllib.parse.quote with nothing marked safe, which leaves exactly RFC 3986's unreserved
// characters, for each UTF-8 text given in hex; one escaped text a line.
std::vector<std::string> quotedByPython(const std::vector<std::string>& texts) {
    // The texts travel as hex because a command line cannot carry a NUL, and the shell would
    // interpret quotes or dollar signs.
    std::string command = "python3 -c \"import sys, urllib.parse as u; "
                          "[print(u.quote(bytes.fromhex(h), safe='')) for h in sys.argv[1:]]\"";
    for (const std::string& each : texts) {
        // An empty text still adds an empty quoted argument, so there are as many output lines as
        // texts.
        command += " '";
        // Unsigned, as a byte from 0x80 up would be negative in a signed char and index before the
        // table. The byte 0xC3 gives 12 and 3, so c3.
        for (unsigned char c : each) {
            static const char kHex[] = "0123456789abcdef";
            command += kHex[c >> 4];
            command += kHex[c & 0xF];
        }
        command += "'";
    }
    std::string output;
    EXPECT_EQ(qensub_test::runCommand(command, &output), 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Names and values of every kind of text, escaped as Python escapes them: each ASCII character,
// characters of two, three and four UTF-8 bytes, a text longer than any small buffer, a NUL, and
// constant strings beside made ones.
TEST(QenCFURLParameters, EscapesAsPythonQuotes) {
    std::string everyASCII;
    for (int c = 1; c < 0x80; ++c)
        everyASCII += static_cast<char>(c);
    std::string longMixed;
    // A hundred rounds of 2, 3 and 4 bytes make 900 bytes of UTF-8. Escaped, a round is 6 + 5 + 12
    // characters, so the result has 2300.
    for (int i = 0; i < 300; ++i)
        longMixed += i % 3 == 0 ? "\xc3\xa4" : (i % 3 == 1 ? "a b" : "\xf0\x9f\x98\x80");
    const std::vector<std::pair<CFStringRef, std::string>> constants = {
        {CFSTR("plain-text_1.0~"), "plain-text_1.0~"},
        {CFSTR("v\xc3\xa4lue & more"), "v\xc3\xa4lue & more"},
    };
    std::vector<std::pair<Held<CFStringRef>, std::string>> cases;
    // The length 10 is given for the text with the NUL because a constructor from a plain literal
    // would stop after nul. CFStringCreateWithBytes takes the size too, so all ten bytes reach the
    // string.
    for (const std::string& each :
         {everyASCII, std::string("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"), longMixed, std::string(400, 'x'),
          std::string("nul\0inside", 10), std::string()})
        cases.emplace_back(Held<CFStringRef>(CFStringCreateWithBytes(
                               nullptr, reinterpret_cast<const UInt8*>(each.data()),
                               static_cast<CFIndex>(each.size()), kCFStringEncodingUTF8, false)),
                           each);
    // The test does not own a constant, so CFRetain supplies the reference that Held gives back
    // later.
    for (const auto& [string, bytes] : constants)
        cases.emplace_back(Held<CFStringRef>(static_cast<CFStringRef>(CFRetain(string))), bytes);
    std::vector<std::string> texts;
    for (const auto& each : cases)
        texts.push_back(each.second);
    const std::vector<std::string> expected = quotedByPython(texts);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cases[i].first);
        // Each text is tried both as a name and as a value, beside a plain partner. The empty text
        // gives ?=v as a name and ?k= as a value.
        for (bool asName : {true, false}) {
            Held<CFMutableDictionaryRef> values = parameters();
            CFDictionarySetValue(values.get(), asName ? cases[i].first.get() : CFSTR("k"),
                                 asName ? CFSTR("v") : cases[i].first.get());
            Held<CFURLRef> result(QenCFURLCreateURLAppendingParametersWithEncoding(
                url("http://h.example/p").get(), values.get(), kCFStringEncodingUTF8));
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(text(CFURLGetString(result.get())), asName ? "http://h.example/p?" + expected[i] + "=v"
                                                                 : "http://h.example/p?k=" + expected[i]);
        }
    }
}

TEST(QenCFURLParameters, AnExistingQueryIsJoinedAndTheFragmentStaysLast) {
    Held<CFMutableDictionaryRef> values = parameters();
    CFDictionarySetValue(values.get(), CFSTR("k"), CFSTR("v"));
    // The separator depends on what is there: ? without a query, & after a non-empty one, and
    // nothing when the query is empty or already ends in &. A single pair keeps the expected text
    // independent of dictionary order.
    const struct {
        const char* base;
        const char* expected;
    } cases[] = {
        {"http://h.example/p?a=1", "http://h.example/p?a=1&k=v"},
        {"http://h.example/p?", "http://h.example/p?k=v"},
        {"http://h.example/p?a=1&", "http://h.example/p?a=1&k=v"},
        {"http://h.example/p#top", "http://h.example/p?k=v#top"},
        {"http://h.example/p?a=1#top", "http://h.example/p?a=1&k=v#top"},
        {"https://h.example:8443", "https://h.example:8443?k=v"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.base);
        Held<CFURLRef> result(QenCFURLCreateURLAppendingParametersWithEncoding(
            url(each.base).get(), values.get(), kCFStringEncodingUTF8));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(text(CFURLGetString(result.get())), each.expected);
    }
    // An empty dictionary adds nothing, not even a ?, and the fragment stays.
    Held<CFURLRef> unchanged(QenCFURLCreateURLAppendingParametersWithEncoding(
        url("http://h.example/p#f").get(), parameters().get(), kCFStringEncodingUTF8));
    ASSERT_NE(unchanged, nullptr);
    EXPECT_EQ(text(CFURLGetString(unchanged.get())), "http://h.example/p#f");
}

TEST(QenCFURLParameters, NumbersBooleansAndOtherTypes) {
    Held<CFMutableDictionaryRef> values = parameters();
    const SInt64 whole = -7;
    // A floating-point number is written with six decimals, so 0.5 becomes 0.500000, while
    // booleans become 1 and 0.
    const double real = 0.5;
    Held<CFNumberRef> wholeNumber(CFNumberCreate(nullptr, kCFNumberSInt64Type, &whole));
    Held<CFNumberRef> realNumber(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
    CFDictionarySetValue(values.get(), CFSTR("whole"), wholeNumber.get());
    CFDictionarySetValue(values.get(), CFSTR("real"), realNumber.get());
    CFDictionarySetValue(values.get(), CFSTR("yes"), kCFBooleanTrue);
    CFDictionarySetValue(values.get(), CFSTR("no"), kCFBooleanFalse);
    // Null, an array and a number used as a name are not written: their pairs are left out and the
    // call still succeeds.
    CFDictionarySetValue(values.get(), CFSTR("null"), kCFNull);
    CFDictionarySetValue(values.get(), CFSTR("list"),
                         Held<CFArrayRef>(CFArrayCreate(nullptr, nullptr, 0, nullptr)).get());
    CFDictionarySetValue(values.get(), wholeNumber.get(), CFSTR("number as a name"));
    Held<CFURLRef> result(QenCFURLCreateURLAppendingParametersWithEncoding(
        url("http://h.example/").get(), values.get(), kCFStringEncodingUTF8));
    ASSERT_NE(result, nullptr);
    std::string query = split(text(CFURLGetString(result.get()))).at("query");
    // A dictionary has no fixed order, so the pairs are compared as a multiset. It keeps
    // duplicates, so a pair written twice would be noticed.
    std::multiset<std::string> lines;
    for (size_t start = 0; start < query.size();) {
        const size_t end = query.find('\n', start);
        lines.insert(query.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(lines,
              (std::multiset<std::string>{"'whole'='-7'", "'real'='0.500000'", "'yes'='1'", "'no'='0'"}));
}

TEST(QenCFURLParameters, NullArgumentsAndTextWithoutTheEncodingGiveNull) {
    Held<CFMutableDictionaryRef> values = parameters();
    EXPECT_EQ(QenCFURLCreateURLAppendingParametersWithEncoding(nullptr, values.get(), kCFStringEncodingUTF8),
              nullptr);
    EXPECT_EQ(QenCFURLCreateURLAppendingParametersWithEncoding(url("http://h/").get(), nullptr,
                                                               kCFStringEncodingUTF8),
              nullptr);
    // The letter has no ASCII form, and the whole call fails instead of writing a substitute or
    // dropping the pair.
    CFDictionarySetValue(values.get(), CFSTR("k"), cfString("\xc3\xa4").get());
    EXPECT_EQ(QenCFURLCreateURLAppendingParametersWithEncoding(url("http://h/").get(), values.get(),
                                                               kCFStringEncodingASCII),
              nullptr);
}

} // namespace
