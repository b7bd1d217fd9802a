// Every coercion against every value type, checked against conversion_oracle.py, which works out
// each expected value with Python's socket, email.utils, base64 and codecs modules.
#include "TranslateTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using QenSubSDK::EventTranslator;
using QenSubSDK::Translator;
using namespace translate_test;

struct OracleCase {
    std::string name;
    unsigned int type;
    std::string input;
    unsigned int coercion;
    unsigned int attributes;
    std::string value;
    std::string port;
    size_t reports;
};

std::vector<OracleCase> oracleCases() {
    std::string output;
    const std::string script = qensub_test::sourceDir() + "/tests/translate/conversion_oracle.py";
    if (qensub_test::runCommand("python3 " + script, &output) != 0) return {};
    std::vector<OracleCase> cases;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        OracleCase c;
        std::string input;
        fields >> c.name >> c.type >> input >> c.coercion >> c.attributes >> c.value >> c.port >> c.reports;
        c.input = input == "-" ? std::string() : bytesOfHex(input);
        cases.push_back(c);
    }
    return cases;
}

TEST(ConversionTable, EveryCoercionOfEveryValueTypeMatchesThePythonOracle) {
    const std::vector<OracleCase> cases = oracleCases();
    ASSERT_GT(cases.size(), 0u) << "conversion_oracle.py gave no cases";
    CFStringRef const kValueKey = CFSTR("value");
    CFStringRef const kPortKey = CFSTR("port");
    int failures = 0;
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.name + " coercion " + std::to_string(c.coercion) + " attributes " +
                     std::to_string(c.attributes));
        EventTranslator translator(
            eventWith(7, QenDaemon::EventParameter::withRaw(c.type, c.input.data(), c.input.size())));
        // A second mapping of the same ID: it may only ever receive the port of an address.
        translator.addMapping(kValueKey, 7, static_cast<Translator::CoercionFlags>(c.coercion),
                              static_cast<Translator::AttributeFlags>(c.attributes));
        translator.addMapping(kPortKey, 7, Translator::kCoercionString, Translator::kAttributeBase64);
        ReportRecorder recorder;
        TestSubmission submission;
        translator.translate(&submission);

        const std::string value = notation(submission.getSubmissionDataValue(kValueKey));
        const std::string port = notation(submission.getSubmissionDataValue(kPortKey));
        const bool same = value == normalizedNotation(c.value) && port == normalizedNotation(c.port) &&
                          recorder.reports().size() == c.reports &&
                          submission.dataCount() == (c.value != "nothing") + (c.port != "nothing");
        EXPECT_TRUE(same) << "value " << value << " expected " << normalizedNotation(c.value) << "; port "
                          << port << " expected " << c.port << "; reports " << recorder.reports().size()
                          << " expected " << c.reports;
        if (!same && ++failures == 20) FAIL() << "stopping after 20 differences";
    }
}

} // namespace
