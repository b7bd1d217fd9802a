// Statistics pings delivered in the driver's order to the recording collection server on loopback;
// the query is decoded by Python's urllib.parse and compared with what was fed.
#include "KindsTestSupport.h"
#include "Servers.h"

#include <QenSubmission/StatPing.h>

#include <QenBase/ZSharedObject.h>

namespace kinds_test {
namespace {

using qensub_test::RecordingServer;
using QenSubSDK::StatPing::Submission;

// Each test obtains a filled ping from trickyPing, points it at a recording server in a different
// way, delivers it and passes the one recorded request to expectPing.
class StatPingDelivery : public KindsTest {};

// Describes one server under the keys that a ping reads. The same dictionary serves as the ping's
// own properties or as an entry of a server list.
Held<CFDictionaryRef> server(const std::string& host, int portNumber) {
    Held<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerNameKey, cfString(host).get());
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerPortKey, number(portNumber).get());
    CFDictionarySetValue(entry.get(), QenSubSDK::kQenSubSDKSubmissionServerURIKey, CFSTR("/stats/p"));
    return Held<CFDictionaryRef>(entry.release());
}

// A ping whose values hold every character that query escaping must get right (the caller owns it).
Submission* trickyPing() {
    ZStSharedObject<Submission> ping(new Submission, false);
    Held<CFMutableDictionaryRef> values(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(values.get(), CFSTR("module"), cfString("Sc\xc3\xa4n & Co").get());
    // Unescaped, the =, +, #, % and & would split or cut the query, so both the name and the value
    // hold them. The bytes e2 82 ac are one character in UTF-8 and must come back as such.
    CFDictionarySetValue(values.get(), cfString("na=me+#%&").get(),
                         cfString("v\xe2\x82\xac=1&2+3#4%5 6").get());
    // True asks for the standard value of a standard key. For "error" that is "0", which is why
    // kTrickyQuery does not expect "1".
    CFDictionarySetValue(values.get(), CFSTR("error"), kCFBooleanTrue);
    CFDictionarySetValue(values.get(), CFSTR("count"), number(-12).get());
    // Must come before the fill: a ping that already has a control ID does not get the default
    // control file applied, so its server comes from the test alone.
    ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("configured"));
    // The positional text takes the first free letter, "a", because the dictionary gives no value
    // for it. The null pointer ends the positional list.
    ping->setSubmissionDataValues(values.get(), cfString("positional ?/").get(),
                                  static_cast<const void*>(nullptr));
    return ping.Detach();
}

// Maps compare as a whole, so a missing, changed or additional parameter fails the test, while the
// order of the parameters does not matter.
const std::map<std::string, std::string> kTrickyQuery = {
    {"module", "Sc\xc3\xa4n & Co"},
    {"na=me+#%&", "v\xe2\x82\xac=1&2+3#4%5 6"},
    {"error", "0"},
    {"count", "-12"},
    {"a", "positional ?/"},
};

void expectPing(const qensub_test::RecordedRequest& request) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/stats/p");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("User-Agent"), "Mac Submission Engine 1.0d1 StatPing");
    EXPECT_EQ(request.header("Accept"), "application/*, text/*");
    EXPECT_EQ(request.header("Pragma"), "no-cache");
    EXPECT_EQ(decodeQuery(request.query), kTrickyQuery);
}

TEST_F(StatPingDelivery, AGetWhoseQueryCarriesEveryValue) {
    RecordingServer recording;
    ZStSharedObject<Submission> ping(trickyPing(), false);
    Held<CFDictionaryRef> values = server("127.0.0.1", recording.port());
    ping->setProperties(values.get());
    EXPECT_EQ(deliver(*ping), 0);
    const auto requests = recording.requests();
    // Stops the test before requests[0] is read from an empty list, and also fails if the ping was
    // sent twice.
    ASSERT_EQ(requests.size(), 1u);
    expectPing(requests[0]);
}

TEST_F(StatPingDelivery, AServerListWhoseFirstHostIsUnreachable) {
    // A failed ASSERT_EQ in here leaves only the lambda, so the test judges the run by the outcome
    // that is returned.
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([] {
        RecordingServer recording;
        ZStSharedObject<Submission> ping(trickyPing(), false);
        Held<CFDictionaryRef> first = server(qensub_test::kUnreachableHost, 80);
        Held<CFDictionaryRef> second = server("127.0.0.1", recording.port());
        const void* entries[] = {first.get(), second.get()};
        // The order matters: the unreachable entry comes first, so a request can be recorded only
        // if delivery goes on to the second entry.
        Held<CFArrayRef> list(CFArrayCreate(nullptr, entries, 2, &kCFTypeArrayCallBacks));
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey, list.get());
        EXPECT_EQ(deliver(*ping), 0);
        const auto requests = recording.requests();
        ASSERT_EQ(requests.size(), 1u);
        expectPing(requests[0]);
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "private network namespaces are not permitted here";
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

TEST_F(StatPingDelivery, AControlFileServerListOnAHighPortSurvivesTheHandOver) {
    // A control file's port is held as a signed 16-bit number, so a port above 32767 turns
    // negative: 40000 becomes 40000 - 65536 = -25536. Delivery has to undo that.
    std::unique_ptr<RecordingServer> recording = qensub_test::recordingServerOnAHighPort();
    const std::string port = std::to_string(recording->port());
    // Type, product and component must match the arguments of applyConfiguration below. Both
    // servers are the same listener and differ only in the URI, so expectPing proves that the
    // first entry was used, and the count of one that the second was not.
    writeFile(path("/control.xml"),
              "<controlSettings><scd scdVersion=\"1\" scdSequence=\"2\"><control type=\"" +
                  std::string(QenSubSDK::StatPing::kServiceBinding) +
                  "\"><product product=\"Macintosh\"><component component=\"QenSubSDK\">"
                  "<server URI=\"/stats/p\" port=\"" +
                  port +
                  "\">127.0.0.1</server>"
                  "<server URI=\"/second\" port=\"" +
                  port +
                  "\">127.0.0.1</server>"
                  "</component></product></control></scd></controlSettings>");
    ZStSharedObject<Submission> configured(trickyPing(), false);
    QenSubSDK::ConfigManager manager(path("/control.xml").c_str());
    ASSERT_TRUE(manager.applyConfiguration(QenSubSDK::StatPing::kServiceBinding, "Macintosh", "QenSubSDK",
                                           configured.Get()));
    // What the engine holds: the binary serialized form, rebuilt.
    Held<CFTypeRef> serialized(static_cast<CFTypeRef>(configured->copySerializedData(true)));
    ASSERT_TRUE(serialized);
    // Only the serialized form feeds this ping, so the server list and the values must both
    // survive the round trip.
    ZStSharedObject<Submission> rebuilt(new Submission(serialized.get()), false);
    EXPECT_EQ(deliver(*rebuilt), 0);
    const auto requests = recording->requests();
    ASSERT_EQ(requests.size(), 1u);
    expectPing(requests[0]);
}

} // namespace
} // namespace kinds_test
