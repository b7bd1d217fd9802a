#include "OutcomeText.h"
#include "ValuePrinter.h"

#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/ZCFObject.h>

#include <cctype>
#include <cstring>

namespace qensub {
namespace {

// "HTTP/1.1 503 Service Unavailable" without its version.
std::string statusOf(CFHTTPMessageRef response) {
    ZCFObject<CFStringRef> line(CFHTTPMessageCopyResponseStatusLine(response));
    std::string text = utf8(line);
    const size_t space = text.find(' ');
    if (text.compare(0, 5, "HTTP/") == 0 && space != std::string::npos) text.erase(0, space + 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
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

std::string describeSendOutcome(QenSubSDK::Transmission* transmission) {
    auto* http = dynamic_cast<QenSubSDK::HTTPTransmission*>(transmission);
    CFReadStreamRef stream = http != nullptr ? http->getStream() : nullptr;
    if (stream == nullptr) return "";
    ZCFObject<CFHTTPMessageRef> response(static_cast<CFHTTPMessageRef>(
        const_cast<void*>(CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader))));
    if (response) return statusOf(response);
    const CFStreamError error = CFReadStreamGetError(stream);
    return error.domain != 0 ? errorOf(error) : "";
}

} // namespace qensub
