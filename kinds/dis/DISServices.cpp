// The delivery services of a DIS submission: an HTTP POST to one URL with fixed headers, formatted
// as header fields (detection) or body lines (sample).
#include <QenSubmission/DIS.h>

#include "kinds/ServerURL.h"

#include <QenSubmission/HTTPFormatters.h>
#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/ZCFObject.h>

namespace QenSubSDK::DIS {
namespace {

constexpr int32_t kKindSample = 0;
constexpr int32_t kKindDetection = 1;

struct Request {
    ZCFObject<CFURLRef> url;
    ZCFObject<CFStringRef> scriptName;
};

// The URL and script name from "completeUrl", or from "proto", "server", "port" and "uri"; false when
// they give no usable URL.
bool requestFor(const Submission& submission, Request& request) {
    CFTypeRef complete = submission.getProperty(kQenSubSDKSubmissionURLKey);
    if (complete != nullptr) {
        if (CFGetTypeID(complete) != CFURLGetTypeID()) return false;
        CFURLRef url = static_cast<CFURLRef>(complete);
        request.url.reset(static_cast<CFURLRef>(CFRetain(url)));
        request.scriptName.reset(CFURLCopyPath(url));
        if (!request.scriptName || CFStringGetLength(request.scriptName) == 0)
            request.scriptName.reset(static_cast<CFStringRef>(CFRetain(CFSTR("/"))));
        return true;
    }
    CFTypeRef host = submission.getProperty(kQenSubSDKSubmissionServerNameKey);
    CFTypeRef path = submission.getProperty(kQenSubSDKSubmissionServerURIKey);
    if (!ServerURL::isHost(host) || !ServerURL::isPath(path)) return false;
    unsigned port = 0;
    const ServerURL::Port portRead =
        ServerURL::readPort(submission.getProperty(kQenSubSDKSubmissionServerPortKey), port);
    if (portRead != ServerURL::Port::Valid && portRead != ServerURL::Port::Absent) return false;
    CFStringRef scheme =
        ServerURL::acceptedScheme(submission.getProperty(kQenSubSDKSubmissionServerProtocolKey));
    request.url.reset(
        ServerURL::createURL(scheme, static_cast<CFStringRef>(host), port, static_cast<CFStringRef>(path)));
    request.scriptName.reset(static_cast<CFStringRef>(CFRetain(path)));
    return true;
}

CFMutableDictionaryRef createDictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 8, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

bool Base::copyServicesForUploadingSubmission(Transmission** outTransmission, Formatter** outFormatter,
                                              CFDictionaryRef* outOptions) {
    Request request;
    if (!requestFor(*this, request)) return false;
    if (outTransmission == nullptr || outFormatter == nullptr || outOptions == nullptr) return false;
    // A submission of neither kind has no formatter, and a driver must not call through a missing one.
    if (_kind != kKindSample && _kind != kKindDetection) {
        *outFormatter = nullptr;
        return false;
    }
    ZCFObject<CFMutableDictionaryRef> options(createDictionary());
    ZCFObject<CFMutableDictionaryRef> headers(createDictionary());
    if (!options || !headers) return false;

    ZCFObject<CFStringRef> userAgent(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr,
                                                              CFSTR("Mac Submission Engine DIS Client %s"),
                                                              "\"1.0.0\".667"),
                                     true);
    CFDictionarySetValue(headers, CFSTR("Accept-Encoding"), CFSTR("gzip,deflate"));
    CFDictionarySetValue(headers, CFSTR("Accept"), CFSTR("application/*, text/*"));
    CFDictionarySetValue(headers, CFSTR("Pragma"), CFSTR("no-cache"));
    CFDictionarySetValue(headers, CFSTR("Cache-Control"), CFSTR("no-cache, no-transform"));
    CFDictionarySetValue(headers, CFSTR("Script-Name"), request.scriptName.get());
    CFDictionarySetValue(headers, CFSTR("User-Agent"), userAgent.get());

    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsHeadersKey, headers.get());
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsVersionKey, kCFHTTPVersion1_1);
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsMethodKey, CFSTR("POST"));
    CFDictionarySetValue(options, kQenSubSDKSubmissionURLKey, request.url.get());

    ZStSharedObject<Formatter> formatter(_kind == kKindSample
                                             ? static_cast<Formatter*>(new HTTPPostDataFormatter)
                                             : static_cast<Formatter*>(new HTTPHeaderFormatter),
                                         false);
    ZStSharedObject<Transmission> transmission(new HTTPTransmission, false);
    *outFormatter = formatter.Detach();
    *outTransmission = transmission.Detach();
    *outOptions = options.release();
    return true;
}

} // namespace QenSubSDK::DIS
