// DIS submissions: data keys, the stored platform facts, the values added before a send and the
// choice of delivery services, with the server values a client or a control file may give.
#include "KindsTestSupport.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/HTTPFormatters.h>
#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenException.h>
#include <QenBase/ZSharedObject.h>

#include <functional>

namespace kinds_test {
namespace {

using QenSubSDK::DIS::Base;
using QenSubSDK::DIS::Detection;
using QenSubSDK::DIS::Sample;

class DIS : public KindsTest {};

TEST_F(DIS, KeyNamesForTheNamedNumbersOnly) {
    const struct {
        unsigned key;
        const char* name; // nullptr: no name
    } cases[] = {
        {0, "X-Platform-GUID"},
        {31, "X-SubmissionRetry-Count"},
        {14, "X-Date-Detected"},
        {26, "X-Sample-Category"},
        {55, "X-Customer-Contact-Telephone"},
        {15, nullptr},
        {25, nullptr},
        {29, nullptr},
        {46, nullptr},
        {49, nullptr},
        {56, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.key);
        Held<CFStringRef> name(Base::copyKeyNameForID(each.key));
        if (each.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            EXPECT_EQ(text(name.get()), each.name);
        }
    }
    unsigned named = 0;
    for (unsigned key = 0; key <= 55; ++key)
        named += Held<CFStringRef>(Base::copyKeyNameForID(key)) != nullptr;
    EXPECT_EQ(named, 36u);
}

TEST_F(DIS, AKeyWithoutANameThrows) {
    ZStSharedObject<Sample> sample(new Sample, false);
    try {
        sample->setSubmissionDataValue(static_cast<QenSubSDK::DIS::DataKey>(15), CFSTR("x"));
        FAIL() << "no exception";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "inTypeRef");
    }
    sample->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("heuristic"));
    EXPECT_EQ(dataText(*sample, "X-Scan-Technology"), "heuristic");
    sample->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, nullptr);
    EXPECT_EQ(dataText(*sample, "X-Scan-Technology"), "<null>");
}

TEST_F(DIS, PrepareAddsTheSequenceAndRetryCountWhenPresentAndTheSubmissionDate) {
    ZStSharedObject<Detection> detection(new Detection, false);
    std::vector<std::string> before = dataKeys(*detection);
    EXPECT_TRUE(detection->prepareForTransmission(nullptr, nullptr));
    std::vector<std::string> after = dataKeys(*detection);
    before.push_back("X-Date-Submitted");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(after, before);

    detection->setProperty(QenSubSDK::kQenSubSDKSubmissionControlFileSequenceKey, number(17).get());
    detection->setProperty(QenSubSDK::kQenSubSDKSubmissionCountKey, number(2).get());
    CFTypeRef firstDate = detection->getSubmissionDataValue(CFSTR("X-Date-Submitted"));
    CFRetain(firstDate);
    Held<CFTypeRef> firstHeld(firstDate);
    EXPECT_TRUE(detection->prepareForTransmission(nullptr, nullptr));
    EXPECT_EQ(dataText(*detection, "X-Client-SCD-Sequence"), "17");
    EXPECT_EQ(dataText(*detection, "X-SubmissionRetry-Count"), "2");
    // The date is replaced at every preparation.
    EXPECT_NE(detection->getSubmissionDataValue(CFSTR("X-Date-Submitted")), firstDate);
}

// One property of a server case: a name and a value made when the case runs.
struct Property {
    CFStringRef key;
    std::function<Held<CFTypeRef>()> value;
};

Property server(const char* host) {
    return {QenSubSDK::kQenSubSDKSubmissionServerNameKey,
            [=] { return Held<CFTypeRef>(cfString(host).release()); }};
}
Property uri(const char* path) {
    return {QenSubSDK::kQenSubSDKSubmissionServerURIKey,
            [=] { return Held<CFTypeRef>(cfString(path).release()); }};
}
Property proto(const char* scheme) {
    return {QenSubSDK::kQenSubSDKSubmissionServerProtocolKey,
            [=] { return Held<CFTypeRef>(cfString(scheme).release()); }};
}
Property port(SInt64 value, CFNumberType type = kCFNumberSInt64Type) {
    return {QenSubSDK::kQenSubSDKSubmissionServerPortKey,
            [=] { return Held<CFTypeRef>(number(value, type).release()); }};
}
Property completeURL(const char* text) {
    return {QenSubSDK::kQenSubSDKSubmissionURLKey, [=] { return Held<CFTypeRef>(url(text).release()); }};
}
Property raw(CFStringRef key, CFTypeRef value) {
    return {key, [=] { return Held<CFTypeRef>(CFRetain(value)); }};
}

struct ServicesCase {
    const char* name;
    std::vector<Property> properties;
    const char* url;        // nullptr: refused
    const char* scriptName; // the "Script-Name" header
};

void applyProperties(QenSubSDK::Submission& submission, const std::vector<Property>& properties) {
    for (const Property& each : properties)
        submission.setProperty(each.key, each.value().get());
}

TEST_F(DIS, RequestURLFromTheServerValues) {
    const double fraction = 80.5;
    Held<CFNumberRef> fractional(CFNumberCreate(nullptr, kCFNumberDoubleType, &fraction));
    const ServicesCase cases[] = {
        {"port 443", {server("h.example"), uri("/p"), port(443)}, "https://h.example/p", "/p"},
        {"port 80", {server("h.example"), uri("/p"), port(80)}, "http://h.example/p", "/p"},
        {"port 8080", {server("h.example"), uri("/p"), port(8080)}, "http://h.example:8080/p", "/p"},
        {"no port", {server("h.example"), uri("/p")}, "http://h.example:0/p", "/p"},
        {"HTTPS and port 80",
         {server("h.example"), uri("/p"), proto("HTTPS"), port(80)},
         "HTTPS://h.example/p",
         "/p"},
        {"ftp counts as absent",
         {server("h.example"), uri("/p"), proto("ftp"), port(443)},
         "https://h.example/p",
         "/p"},
        {"scheme not a string",
         {server("h.example"), uri("/p"),
          raw(QenSubSDK::kQenSubSDKSubmissionServerProtocolKey, kCFBooleanTrue)},
         "http://h.example:0/p",
         "/p"},
        {"port 65535 from a control file",
         {server("h.example"), uri("/p"), port(-1, kCFNumberSInt16Type)},
         "http://h.example:65535/p",
         "/p"},
        {"port 40000 from a control file",
         {server("h.example"), uri("/p"), port(40000 - 65536, kCFNumberSInt16Type)},
         "http://h.example:40000/p",
         "/p"},
        // A control file's 16-bit number comes back 64-bit from every binary property list.
        {"port 40000 from a control file, after a hand-over",
         {server("h.example"), uri("/p"), port(40000 - 65536)},
         "http://h.example:40000/p",
         "/p"},
        {"port 32768 from a control file, after a hand-over",
         {server("h.example"), uri("/p"), port(-32768, kCFNumberSInt32Type)},
         "http://h.example:32768/p",
         "/p"},
        {"port 65535", {server("h.example"), uri("/p"), port(65535)}, "http://h.example:65535/p", "/p"},
        {"complete URL",
         {completeURL("http://c.example:81/a/b?q=1"), server("ignored"), uri("ignored")},
         "http://c.example:81/a/b?q=1",
         "/a/b"},
        {"complete URL without a path", {completeURL("http://c.example")}, "http://c.example", "/"},
        {"port 65616", {server("h.example"), uri("/p"), port(65616)}, nullptr, nullptr},
        {"port -32769", {server("h.example"), uri("/p"), port(-32769)}, nullptr, nullptr},
        {"port 80.5",
         {server("h.example"), uri("/p"),
          raw(QenSubSDK::kQenSubSDKSubmissionServerPortKey, fractional.get())},
         nullptr,
         nullptr},
        {"port a string",
         {server("h.example"), uri("/p"), raw(QenSubSDK::kQenSubSDKSubmissionServerPortKey, CFSTR("80"))},
         nullptr,
         nullptr},
        {"no server", {uri("/p")}, nullptr, nullptr},
        {"no uri", {server("h.example")}, nullptr, nullptr},
        {"uri without a slash", {server("h.example"), uri("evil.example/p")}, nullptr, nullptr},
        {"server with a path", {server("evil.example/x"), uri("/p")}, nullptr, nullptr},
        {"server with user info", {server("h.example@evil.example"), uri("/p")}, nullptr, nullptr},
        {"server with a query", {server("evil.example?h.example"), uri("/p")}, nullptr, nullptr},
        {"server with a fragment", {server("evil.example#h.example"), uri("/p")}, nullptr, nullptr},
        {"empty server", {server(""), uri("/p")}, nullptr, nullptr},
        {"server not a string",
         {raw(QenSubSDK::kQenSubSDKSubmissionServerNameKey, kCFBooleanTrue), uri("/p")},
         nullptr,
         nullptr},
        {"complete URL a string",
         {raw(QenSubSDK::kQenSubSDKSubmissionURLKey, CFSTR("http://h.example/p"))},
         nullptr,
         nullptr},
    };
    for (const ServicesCase& each : cases) {
        SCOPED_TRACE(each.name);
        ZStSharedObject<Detection> detection(new Detection, false);
        applyProperties(*detection, each.properties);
        QenSubSDK::Transmission* transmission = nullptr;
        QenSubSDK::Formatter* formatter = nullptr;
        CFDictionaryRef options = nullptr;
        const bool result =
            detection->copyServicesForUploadingSubmission(&transmission, &formatter, &options);
        if (each.url == nullptr) {
            EXPECT_FALSE(result);
            EXPECT_EQ(transmission, nullptr);
            EXPECT_EQ(formatter, nullptr);
            EXPECT_EQ(options, nullptr);
            continue;
        }
        ASSERT_TRUE(result);
        ZStSharedObject<QenSubSDK::Transmission> transmissionHeld(transmission, false);
        ZStSharedObject<QenSubSDK::Formatter> formatterHeld(formatter, false);
        Held<CFDictionaryRef> optionsHeld(options);
        auto requestURL =
            static_cast<CFURLRef>(CFDictionaryGetValue(options, QenSubSDK::kQenSubSDKSubmissionURLKey));
        ASSERT_NE(requestURL, nullptr);
        ASSERT_EQ(CFGetTypeID(requestURL), CFURLGetTypeID());
        EXPECT_EQ(text(CFURLGetString(requestURL)), each.url);
        auto headers = static_cast<CFDictionaryRef>(
            CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsHeadersKey));
        ASSERT_NE(headers, nullptr);
        EXPECT_EQ(text(CFDictionaryGetValue(headers, CFSTR("Script-Name"))), each.scriptName);
    }
}

TEST_F(DIS, OptionsHoldTheFixedHeadersMethodVersionAndOneURL) {
    ZStSharedObject<Sample> sample(new Sample, false);
    applyProperties(*sample, {server("h.example"), uri("/submit"), port(8080)});
    QenSubSDK::Transmission* transmission = nullptr;
    QenSubSDK::Formatter* formatter = nullptr;
    CFDictionaryRef options = nullptr;
    ASSERT_TRUE(sample->copyServicesForUploadingSubmission(&transmission, &formatter, &options));
    ZStSharedObject<QenSubSDK::Transmission> transmissionHeld(transmission, false);
    ZStSharedObject<QenSubSDK::Formatter> formatterHeld(formatter, false);
    Held<CFDictionaryRef> optionsHeld(options);
    EXPECT_NE(dynamic_cast<QenSubSDK::HTTPTransmission*>(transmission), nullptr);
    EXPECT_NE(dynamic_cast<QenSubSDK::HTTPPostDataFormatter*>(formatter), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(options), 4);
    EXPECT_EQ(text(CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsMethodKey)), "POST");
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsVersionKey),
                        kCFHTTPVersion1_1));
    auto headers = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsHeadersKey));
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(headers), 6);
    const std::pair<const char*, const char*> expected[] = {
        {"Accept-Encoding", "gzip,deflate"},
        {"Accept", "application/*, text/*"},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache, no-transform"},
        {"Script-Name", "/submit"},
        {"User-Agent", "Mac Submission Engine DIS Client \"1.0.0\".667"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(text(CFDictionaryGetValue(headers, cfString(name).get())), value) << name;
}

TEST_F(DIS, NullOutArgumentsGiveFalse) {
    ZStSharedObject<Detection> detection(new Detection, false);
    applyProperties(*detection, {server("h.example"), uri("/p")});
    QenSubSDK::Transmission* transmission = nullptr;
    QenSubSDK::Formatter* formatter = nullptr;
    CFDictionaryRef options = nullptr;
    EXPECT_FALSE(detection->copyServicesForUploadingSubmission(nullptr, &formatter, &options));
    EXPECT_FALSE(detection->copyServicesForUploadingSubmission(&transmission, nullptr, &options));
    EXPECT_FALSE(detection->copyServicesForUploadingSubmission(&transmission, &formatter, nullptr));
    EXPECT_EQ(transmission, nullptr);
    EXPECT_EQ(formatter, nullptr);
    EXPECT_EQ(options, nullptr);
}

// A submission rebuilt from the serialized form of one whose "controlid" is controlID.
template <class Kind> ZStSharedObject<Kind> rebuilt(CFTypeRef controlID) {
    ZStSharedObject<Detection> original(new Detection, false);
    original->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, controlID);
    original->setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, CFSTR("Macintosh"));
    original->setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, CFSTR("QenSubSDK"));
    applyProperties(*original, {server("h.example"), uri("/p")});
    Held<CFTypeRef> serialized(original->copySerializedData(false));
    EXPECT_NE(serialized, nullptr);
    return ZStSharedObject<Kind>(new Kind(serialized.get()), false);
}

TEST_F(DIS, TheControlIDOfARebuiltSubmissionChoosesTheFormatter) {
    const struct {
        const char* name;
        CFTypeRef controlID;
        bool sample; // else a detection
    } cases[] = {
        {"sample as a Detection", QenSubSDK::DIS::kDISSubmissionServiceName, true},
        {"detection", QenSubSDK::DIS::kDISPingServiceName, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ZStSharedObject<Detection> detection = rebuilt<Detection>(each.controlID);
        QenSubSDK::Transmission* transmission = nullptr;
        QenSubSDK::Formatter* formatter = nullptr;
        CFDictionaryRef options = nullptr;
        ASSERT_TRUE(detection->copyServicesForUploadingSubmission(&transmission, &formatter, &options));
        ZStSharedObject<QenSubSDK::Transmission> transmissionHeld(transmission, false);
        ZStSharedObject<QenSubSDK::Formatter> formatterHeld(formatter, false);
        Held<CFDictionaryRef> optionsHeld(options);
        EXPECT_EQ(dynamic_cast<QenSubSDK::HTTPPostDataFormatter*>(formatter) != nullptr, each.sample);
        EXPECT_EQ(dynamic_cast<QenSubSDK::HTTPHeaderFormatter*>(formatter) != nullptr, !each.sample);
    }
}

TEST_F(DIS, ARebuiltSubmissionOfNeitherKindIsNotUploaded) {
    for (CFTypeRef controlID :
         {static_cast<CFTypeRef>(CFSTR("StatPing{79B3F2EA-A8C0-4667-968C-F272BCB757CB}")),
          static_cast<CFTypeRef>(kCFBooleanTrue)}) {
        ZStSharedObject<Sample> sample = rebuilt<Sample>(controlID);
        QenSubSDK::Transmission* transmission = nullptr;
        auto* formatter = reinterpret_cast<QenSubSDK::Formatter*>(0x1);
        CFDictionaryRef options = nullptr;
        EXPECT_FALSE(sample->copyServicesForUploadingSubmission(&transmission, &formatter, &options));
        EXPECT_EQ(formatter, nullptr);
        EXPECT_EQ(transmission, nullptr);
        EXPECT_EQ(options, nullptr);
    }
}

TEST_F(DIS, RebuiltPropertiesOfTheWrongTypesAreRefused) {
    const Property wrong[] = {
        raw(QenSubSDK::kQenSubSDKSubmissionServerNameKey, kCFNull),
        raw(QenSubSDK::kQenSubSDKSubmissionServerURIKey, kCFBooleanFalse),
        raw(QenSubSDK::kQenSubSDKSubmissionServerPortKey, CFSTR("8080")),
        raw(QenSubSDK::kQenSubSDKSubmissionURLKey, kCFNull),
    };
    for (const Property& each : wrong) {
        SCOPED_TRACE(text(each.key));
        ZStSharedObject<Detection> copy = rebuilt<Detection>(QenSubSDK::DIS::kDISPingServiceName);
        applyProperties(*copy, {each});
        QenSubSDK::Transmission* transmission = nullptr;
        QenSubSDK::Formatter* formatter = nullptr;
        CFDictionaryRef options = nullptr;
        EXPECT_FALSE(copy->copyServicesForUploadingSubmission(&transmission, &formatter, &options));
        EXPECT_EQ(options, nullptr);
    }
}

} // namespace
} // namespace kinds_test
