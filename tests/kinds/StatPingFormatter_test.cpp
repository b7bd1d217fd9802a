// The statistics ping formatter: values as query parameters (decoded by Python's urllib.parse), the
// automation file and its trust rules, server lists and the errors of finalize.
#include "KindsTestSupport.h"

#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/QenException.h>
#include <QenBase/ZSharedObject.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kinds_test {
namespace {

using Parameters = std::map<std::string, std::string>;

// The decoded query of a URL text.
Parameters query(const std::string& urlText) {
    const size_t mark = urlText.find('?');
    return mark == std::string::npos ? Parameters{} : decodeQuery(urlText.substr(mark + 1));
}

// The formatter and the transmission work on the same _options dictionary. Finalize replaces the
// URL in it with the completed one, so a second call of finalized in a test starts from the URL
// that the first call left, query included.
class StatPingFormatter : public KindsTest {
protected:
    StatPingFormatter()
        : _options(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks)) {
        CFDictionarySetValue(_options.get(), QenSubSDK::kQenHTTPTransmissionOptionsMethodKey, CFSTR("GET"));
        CFDictionarySetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey,
                             url("http://h.example/n/p").get());
    }

    // Feeds the values, finalizes and returns the decoded query of the completed URL.
    Parameters finalized(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& values) {
        ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(
            new QenSubSDK::StatPing::Formatter(_options.get()), false);
        ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
        // Initialized with the URL as it is before finalize, so that the comparison of the request
        // URL below shows whether finalize passed the completed one on.
        transmission->initializeWithOptions(_options.get());
        for (const auto& [key, value] : values)
            formatter->formatSubmissionValue(key, value, transmission);
        formatter->finalize(transmission);
        // Borrowed from _options, which owns it, so it is not released here. It stays valid as
        // long as the entry is not replaced.
        auto completed = static_cast<CFURLRef>(
            CFDictionaryGetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey));
        // The transmission was initialized again with the completed URL.
        Held<CFURLRef> requestURL(CFHTTPMessageCopyRequestURL(transmission->getHTTPMessage()));
        EXPECT_TRUE(CFEqual(requestURL.get(), completed));
        return query(text(CFURLGetString(completed)));
    }

    // The default mode lets only the owner write, which the formatter accepts. The tests of
    // refused files pass wider modes.
    void automationFile(const std::string& contents, unsigned mode = 0644) {
        writeFile(path(kAutomationFolder + "/StatPing.json"), contents, mode);
    }

    Held<CFMutableDictionaryRef> _options;
};

TEST_F(StatPingFormatter, ValuesBecomeParametersByType) {
    ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(
        new QenSubSDK::StatPing::Formatter(_options.get()), false);
    Held<CFDateRef> date(CFDateCreate(nullptr, 0));
    Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1));
    Held<CFArrayRef> array(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    // The result is what formatSubmissionValue returns, and false does not always mean that the
    // value is dropped: the two booleans return false and still become "1" and "0". The date,
    // data, array, dictionary and number key return false and leave no parameter.
    const struct {
        CFTypeRef key;
        CFTypeRef value;
        bool result;
    } cases[] = {
        {CFSTR("module"), CFSTR("Scan"), true},
        {CFSTR("a"), number(1).release(), true},
        {CFSTR("ratio"), real(0.5).release(), true},
        {CFSTR("ok"), kCFBooleanTrue, false},
        {CFSTR("no"), kCFBooleanFalse, false},
        {CFSTR("Platform"), CFSTR("mac"), true},
        {CFSTR("date"), date.get(), false},
        {CFSTR("data"), data.get(), false},
        {CFSTR("array"), array.get(), false},
        {CFSTR("dict"), _options.get(), false},
        {number(7).release(), CFSTR("number key"), false},
        {CFSTR("twice"), CFSTR("first"), true},
        {CFSTR("twice"), CFSTR("second"), true},
    };
    std::vector<std::pair<CFTypeRef, CFTypeRef>> fed;
    for (const auto& each : cases) {
        // This formatter checks only the return values, without a transmission and without
        // finalize. The same pairs are collected in fed and go through a second formatter in
        // finalized.
        EXPECT_EQ(formatter->formatSubmissionValue(each.key, each.value, nullptr), each.result)
            << text(each.key);
        fed.emplace_back(each.key, each.value);
    }
    // The real 0.5 is written with six decimals, and a key fed twice keeps its last value, so
    // "twice" is "second".
    EXPECT_EQ(finalized(fed), (Parameters{{"module", "Scan"},
                                          {"a", "1"},
                                          {"ratio", "0.500000"},
                                          {"ok", "1"},
                                          {"no", "0"},
                                          {"Platform", "mac"},
                                          {"twice", "second"}}));
    // The numbers this test made.
    CFRelease(cases[1].value);
    // The indexes follow the order of the table: 2 is "ratio" and 10 is the number key. A row
    // inserted above them means changing these lines too.
    CFRelease(cases[2].value);
    CFRelease(cases[10].key);
}

TEST_F(StatPingFormatter, TheAutomationFileReplacesAndAddsParameters) {
    const std::vector<std::pair<CFTypeRef, CFTypeRef>> fed = {{CFSTR("mid"), CFSTR("REAL")},
                                                              {CFSTR("module"), CFSTR("Scan")}};
    // Without an automation file the fed values pass unchanged, which gives the second half of the
    // test its baseline.
    EXPECT_EQ(finalized(fed), (Parameters{{"mid", "REAL"}, {"module", "Scan"}}));
    // The file's values are converted by type like fed ones, so 2 becomes "2" and true becomes
    // "1". "mid" is replaced, "extra" and "flag" are added, and "module", which the file does not
    // name, stays.
    automationFile(R"({"mid": "TEST", "extra": 2, "flag": true})");
    EXPECT_EQ(finalized(fed),
              (Parameters{{"mid", "TEST"}, {"module", "Scan"}, {"extra", "2"}, {"flag", "1"}}));
}

TEST_F(StatPingFormatter, AnAutomationFileAnotherUserCouldHaveWrittenIsIgnored) {
    const std::vector<std::pair<CFTypeRef, CFTypeRef>> fed = {{CFSTR("mid"), CFSTR("REAL")}};
    const std::string file = path(kAutomationFolder + "/StatPing.json");
    const std::string elsewhere = path("/elsewhere.json");
    // Each make function leaves one file that has to be ignored as a whole, so "mid" stays "REAL".
    // The huge text is 2 << 20 = 2097152 characters long.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"writable by others", [&] { automationFile(R"({"mid": "TEST"})", 0666); }},
        {"writable by the group", [&] { automationFile(R"({"mid": "TEST"})", 0664); }},
        {"owned by another user",
         [&] {
             // Written with the accepted mode and valid contents first, so that the owner is the
             // only reason to refuse it. Giving a file to another user needs privileges; without
             // them the assertion fails.
             automationFile(R"({"mid": "TEST"})");
             ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
         }},
        {"a symbolic link",
         [&] {
             // The link's target holds a valid object with the same "mid", so following the link
             // would show up as "TEST".
             writeFile(elsewhere, R"({"mid": "TEST"})");
             ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
         }},
        {"not JSON", [&] { automationFile("mid=TEST"); }},
        {"not an object", [&] { automationFile(R"(["mid", "TEST"])"); }},
        {"deeply nested", [&] { automationFile("{\"mid\": " + std::string(100000, '[') + "}"); }},
        {"huge", [&] { automationFile("{\"mid\": \"" + std::string(2 << 20, 'x') + "\"}"); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Clears the file of the previous case, so that its owner, mode or link does not carry
        // over. Removing a link leaves its target alone, and the first case simply finds nothing
        // to remove.
        std::remove(file.c_str());
        each.make();
        EXPECT_EQ(finalized(fed), (Parameters{{"mid", "REAL"}}));
    }
}

TEST_F(StatPingFormatter, EveryURLOfAServerListGetsTheSameQueryInOrder) {
    Held<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(list.get(), url("http://one.example/n/p").get());
    // This URL already has a query, so the new parameter must be joined with & and not with a
    // second question mark. The port must survive as well.
    CFArrayAppendValue(list.get(), url("https://two.example:8443/q?x=1").get());
    // Replaces the single URL set by the fixture, and has to happen before the formatter and the
    // transmission are given the options.
    CFDictionarySetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey, list.get());
    ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(
        new QenSubSDK::StatPing::Formatter(_options.get()), false);
    ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
    transmission->initializeWithOptions(_options.get());
    formatter->formatSubmissionValue(CFSTR("k"), CFSTR("v w"), transmission);
    formatter->finalize(transmission);
    auto completed =
        static_cast<CFArrayRef>(CFDictionaryGetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey));
    // A list must stay a list. The assertion stops the test before array functions are called on
    // an object of another type.
    ASSERT_EQ(CFGetTypeID(completed), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(completed), 2);
    // The space is escaped as %20, not as a plus sign.
    EXPECT_EQ(text(CFURLGetString(static_cast<CFURLRef>(CFArrayGetValueAtIndex(completed, 0)))),
              "http://one.example/n/p?k=v%20w");
    EXPECT_EQ(text(CFURLGetString(static_cast<CFURLRef>(CFArrayGetValueAtIndex(completed, 1)))),
              "https://two.example:8443/q?x=1&k=v%20w");
}

TEST_F(StatPingFormatter, FinalizeRefusesMissingAndMistypedURLsAndKeepsTheOptions) {
    const void* mixed[] = {url("http://h.example/").release(), CFSTR("http://h.example/")};
    Held<CFArrayRef> mixedList(CFArrayCreate(nullptr, mixed, 2, &kCFTypeArrayCallBacks));
    // The array has retained the URL, so the reference from release() is given up here. The other
    // entry is a constant string and needs no release.
    CFRelease(mixed[0]);
    // The messages are the texts of the failed conditions. They tell a wrong item (theURLItemRef)
    // from a wrong element inside a list (theURLRef).
    const struct {
        const char* name;
        CFTypeRef urlItem; // nullptr: none
        const char* message;
    } cases[] = {
        {"no URL", nullptr, "theURLItemRef == NULL"},
        {"a string", CFSTR("http://h.example/"), "::CFURLGetTypeID() == ::CFGetTypeID (theURLItemRef)"},
        {"a list holding a string", mixedList.get(), "::CFURLGetTypeID() == ::CFGetTypeID (theURLRef)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.urlItem == nullptr) {
            // The fixture has stored a valid URL, so the case without one must remove it.
            CFDictionaryRemoveValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey);
        } else {
            CFDictionarySetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey, each.urlItem);
        }
        ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(
            new QenSubSDK::StatPing::Formatter(_options.get()), false);
        ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
        // The transmission is deliberately not initialized, so the null HTTP message checked below
        // shows that finalize threw before it initialized the transmission itself.
        formatter->formatSubmissionValue(CFSTR("k"), CFSTR("v"), transmission);
        try {
            formatter->finalize(transmission);
            ADD_FAILURE() << "no exception";
        } catch (const QenException::LogicError& error) {
            EXPECT_STREQ(error.what(), each.message);
        }
        // Compares pointers: the very same object must still be there. For the case without a URL
        // both sides are null.
        EXPECT_EQ(CFDictionaryGetValue(_options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey), each.urlItem);
        EXPECT_EQ(transmission->getHTTPMessage(), nullptr);
    }
}

} // namespace
} // namespace kinds_test
