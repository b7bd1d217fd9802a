// Keys of the transmission options dictionary and of the "done" notification.
#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/Submission.h>

namespace QenSubSDK {

const CFStringRef kQenHTTPTransmissionOptionsMethodKey = CFSTR("Method");
const CFStringRef kQenHTTPTransmissionOptionsVersionKey = CFSTR("Version");
const CFStringRef kQenHTTPTransmissionOptionsHeadersKey = CFSTR("Headers");
const CFStringRef kQenHTTPTransmissionOptionsURLIndexKey = CFSTR("Index");
const CFStringRef kQenTransmissionOptionTimeoutKey = CFSTR("Timeout");
// Set when the library loads: the stream property of the platform this library links.
const CFStringRef kQenHTTPTransmissionOptionsSSLOptionsKey = kCFStreamPropertySSLSettings;

const CFStringRef kQenSubmissionDoneNotificationName = CFSTR("com.qenvale.subsdk.done");
// Set when the library loads; the submission keys are constant-initialized, so the order is safe.
const CFStringRef kQenSubmissionIDNotificationKey = kQenSubSDKSubmissionUniqueIDKey;
const CFStringRef kQenSubmissionResultNotificationKey = CFSTR("Result");
const CFStringRef kQenSubmissionChangedNotificationKey = CFSTR("DidChange");

} // namespace QenSubSDK
