// Reading the outcome of a send.
#include "SendOutcome.h"

#include "CFText.h"

#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/Submission.h>

#include <QenBase/ZCFObject.h>

#include <cctype>
#include <cstring>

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

// "HTTP/1.1 503 Service Unavailable" without its version.
std::string statusOf(CFHTTPMessageRef response) {
    ZCFObject<CFStringRef> line(CFHTTPMessageCopyResponseStatusLine(response));
    std::string text = utf8(line.get());
    const std::size_t space = text.find(' ');
    if (text.compare(0, 5, "HTTP/") == 0 && space != std::string::npos) text.erase(0, space + 1);
    if (text.size() > kAnswerTextBytes) text.resize(kAnswerTextBytes);
    for (char& c : text)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.empty() ? std::to_string(CFHTTPMessageGetResponseStatusCode(response)) : text;
}

std::string errorOf(const CFStreamError& error) {
    if (error.domain == kCFStreamErrorDomainPOSIX) {
        std::string text = std::strerror(error.error);
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        return text;
    }
    if (error.domain == kCFStreamErrorDomainNetDB) return "the host name is not known";
    if (error.domain == kCFStreamErrorDomainSSL) return "TLS failure " + std::to_string(error.error);
    return "stream error " + std::to_string(error.domain) + "/" + std::to_string(error.error);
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

std::string answerText(QenSubSDK::Transmission* transmission) {
    auto* http = dynamic_cast<QenSubSDK::HTTPTransmission*>(transmission);
    CFReadStreamRef stream = http ? http->getStream() : nullptr;
    if (!stream) return std::string();
    ZCFObject<CFHTTPMessageRef> response(static_cast<CFHTTPMessageRef>(
        const_cast<void*>(CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader))));
    if (response) return statusOf(response.get());
    const CFStreamError error = CFReadStreamGetError(stream);
    return error.domain != 0 ? errorOf(error) : std::string();
}

} // namespace qensub_engine
