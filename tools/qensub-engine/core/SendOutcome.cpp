// Reading the outcome of a send.
#include "SendOutcome.h"

#include "CFText.h"

#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/Submission.h>

#include <QenBase/ZCFObject.h>

namespace qensub_engine {
namespace {

std::optional<int> intValue(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = CFDictionaryGetValue(dictionary, key);
    int number = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number))
        return std::nullopt;
    return number;
}

} // namespace

SendOutcome readDoneNotification(CFDictionaryRef userInfo) {
    SendOutcome outcome;
    if (!userInfo) return outcome;
    outcome.uuid = utf8(CFDictionaryGetValue(userInfo, QenSubSDK::kQenSubmissionIDNotificationKey));
    outcome.attempt.result = intValue(userInfo, QenSubSDK::kQenSubmissionResultNotificationKey).value_or(255);
    outcome.attempt.serverInterval = intValue(userInfo, QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey);
    return outcome;
}

std::optional<int> responseStatus(QenSubSDK::Transmission* transmission) {
    auto* http = dynamic_cast<QenSubSDK::HTTPTransmission*>(transmission);
    CFReadStreamRef stream = http ? http->getStream() : nullptr;
    if (!stream) return std::nullopt;
    ZCFObject<CFHTTPMessageRef> response(static_cast<CFHTTPMessageRef>(
        const_cast<void*>(CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader))));
    if (!response) return std::nullopt;
    const CFIndex status = CFHTTPMessageGetResponseStatusCode(response.get());
    if (status <= 0) return std::nullopt;
    return static_cast<int>(status);
}

} // namespace qensub_engine
