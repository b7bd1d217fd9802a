// DIS reports delivered in the driver's order to the recording collection server on loopback.
#include "KindsTestSupport.h"
#include "Servers.h"

#include <QenSubmission/DIS.h>

#include <QenBase/ZSharedObject.h>

namespace kinds_test {
namespace {

using qensub_test::RecordingServer;
using QenSubSDK::DIS::Detection;
using QenSubSDK::DIS::Sample;

class DISDelivery : public KindsTest {};

void pointAt(QenSubSDK::Submission& submission, const std::string& host, int portNumber, const char* path) {
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionServerNameKey, cfString(host).get());
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionServerPortKey, number(portNumber).get());
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionServerURIKey, cfString(path).get());
}

void expectFixedHeaders(const qensub_test::RecordedRequest& request, const char* scriptName) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(request.header("Accept"), "application/*, text/*");
    EXPECT_EQ(request.header("Pragma"), "no-cache");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache, no-transform");
    EXPECT_EQ(request.header("Script-Name"), scriptName);
    EXPECT_EQ(request.header("User-Agent"), "Mac Submission Engine DIS Client \"1.0.0\".667");
}

TEST_F(DISDelivery, ADetectionCarriesOneHeaderPerValueAndNoBody) {
    RecordingServer server;
    ZStSharedObject<Detection> detection(new Detection, false);
    pointAt(*detection, "127.0.0.1", server.port(), "/dis/ping");
    detection->setProperty(QenSubSDK::kQenSubSDKSubmissionCountKey, number(3).get());
    detection->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("signature"));
    detection->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanSignaturesSequence, number(123456).get());
    Held<CFDateRef> detected(CFDateCreate(nullptr, 0));
    detection->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyDateDetected, detected.get());
    const UInt8 bytes[] = {0x00, 0xFF, 'x'};
    Held<CFDataRef> checksum(CFDataCreate(nullptr, bytes, sizeof bytes));
    detection->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyContentChecksum, checksum.get());

    EXPECT_EQ(deliver(*detection), 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const qensub_test::RecordedRequest& request = requests[0];
    EXPECT_EQ(request.path, "/dis/ping");
    expectFixedHeaders(request, "/dis/ping");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("X-Scan-Technology"), "signature");
    EXPECT_EQ(request.header("X-Scan-Signatures-Sequence"), "123456");
    EXPECT_EQ(request.header("X-Date-Detected"), "Mon, 1 Jan 2001 00:00:00 GMT");
    EXPECT_EQ(request.header("X-Content-Checksum"), "AP94"); // base64 of 00 FF 78
    EXPECT_EQ(request.header("X-SubmissionRetry-Count"), "3");
    EXPECT_EQ(request.header("X-Checksum-Method"), "md5");
    EXPECT_EQ(request.header("X-Platform-GUID"), text(QenSubSDK::DIS::Base::getPlatformGUID()));
    EXPECT_EQ(request.header("X-Platform-System"), text(QenSubSDK::DIS::Base::getPlatformVersion()));
    EXPECT_EQ(request.header("X-Platform-Processor"), text(QenSubSDK::DIS::Base::getPlatformCPU()));
    for (const char* name : {"X-Platform-Country", "X-Date-Created", "X-Date-Submitted"})
        EXPECT_TRUE(request.hasHeader(name)) << name;
}

TEST_F(DISDelivery, ASampleCarriesItsValuesAsBodyLines) {
    RecordingServer server;
    ZStSharedObject<Sample> sample(new Sample, false);
    pointAt(*sample, "127.0.0.1", server.port(), "/dis/submit");
    sample->setSubmissionDataValue(QenSubSDK::DIS::kDataKeySampleCategory, CFSTR("suspicious"));
    sample->setSubmissionDataValue(QenSubSDK::DIS::kDataKeySampleChecksum,
                                   CFSTR("d41d8cd98f00b204e9800998ecf8427e"));

    EXPECT_EQ(deliver(*sample), 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const qensub_test::RecordedRequest& request = requests[0];
    EXPECT_EQ(request.path, "/dis/submit");
    expectFixedHeaders(request, "/dis/submit");
    EXPECT_FALSE(request.hasHeader("X-Sample-Category"));
    const std::string& body = request.body;
    for (const std::string line : {"X-Sample-Category: suspicious\r\n", "X-Checksum-Method: md5\r\n",
                                   "X-Sample-Checksum: d41d8cd98f00b204e9800998ecf8427e\r\n"})
        EXPECT_NE(body.find(line), std::string::npos) << line << " in " << body;
    EXPECT_NE(body.find("X-Date-Submitted: "), std::string::npos);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body.substr(body.size() - 4), "\r\n\r\n");
}

TEST_F(DISDelivery, AnUnreachableHostEndsTheSendWith130) {
    const auto outcome = qensub_test::runInPrivateNetworkNamespace([] {
        ZStSharedObject<Detection> detection(new Detection, false);
        pointAt(*detection, qensub_test::kUnreachableHost, 80, "/dis/ping");
        EXPECT_EQ(deliver(*detection), 130);
    });
    if (outcome == qensub_test::NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "private network namespaces are not permitted here";
    EXPECT_EQ(outcome, qensub_test::NamespaceOutcome::Passed);
}

} // namespace
} // namespace kinds_test
