// The delivery services of a statistics ping: an HTTP GET with fixed headers to one server URL or a
// list of them, and the formatter that appends the data as query parameters.
#include <QenSubmission/StatPing.h>

#include "kinds/KindPaths.h"
#include "kinds/ServerURL.h"

#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>

namespace QenSubSDK::StatPing {
namespace {

bool isString(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// The URL of one set of server values (create rule), or NULL when a value has the wrong type, the host
// or path could change which host is reached. A port outside 0 to 65535 throws.
CFURLRef createServerURL(CFTypeRef host, CFTypeRef path, CFTypeRef scheme, CFTypeRef port) {
    ZCFObject<CFStringRef> defaultHost;
    if (host == nullptr) {
        defaultHost.reset(
            CFStringCreateWithCString(kCFAllocatorDefault, KindPaths::statPingDefaultHost(), kCFStringEncodingUTF8),
            true);
        host = defaultHost.get();
    }
    if (path == nullptr) path = CFSTR("/n/p");
    if (!ServerURL::isHost(host) || !ServerURL::isPath(path)) return nullptr;
    if (scheme != nullptr && !isString(scheme)) return nullptr;
    unsigned portNumber = 0;
    switch (ServerURL::readPort(port, portNumber)) {
    case ServerURL::Port::Absent:
    case ServerURL::Port::Valid:
        break;
    case ServerURL::Port::OutOfRange:
        throw QenException::LogicError("::CFNumberGetValue( inPortRef, kCFNumberSInt16Type, &thePortNum )");
    case ServerURL::Port::WrongType:
        return nullptr;
    }
    return ServerURL::createURL(ServerURL::acceptedScheme(scheme), static_cast<CFStringRef>(host), portNumber,
                                static_cast<CFStringRef>(path));
}

CFURLRef createServerURL(CFDictionaryRef values) {
    return createServerURL(CFDictionaryGetValue(values, kQenSubSDKSubmissionServerNameKey),
                           CFDictionaryGetValue(values, kQenSubSDKSubmissionServerURIKey),
                           CFDictionaryGetValue(values, kQenSubSDKSubmissionServerProtocolKey),
                           CFDictionaryGetValue(values, kQenSubSDKSubmissionServerPortKey));
}

// The URLs of a "servers" list; entries that are no dictionary or give no URL are passed over. NULL
// when none is left.
CFArrayRef createServerList(CFTypeRef servers) {
    if (CFGetTypeID(servers) != CFArrayGetTypeID()) return nullptr;
    CFArrayRef entries = static_cast<CFArrayRef>(servers);
    ZCFObject<CFMutableArrayRef> urls(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks), true);
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(entries, i);
        if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
        ZCFObject<CFURLRef> url(createServerURL(static_cast<CFDictionaryRef>(entry)));
        if (url) CFArrayAppendValue(urls, url.get());
    }
    if (CFArrayGetCount(urls) == 0) return nullptr;
    return urls.release();
}

} // namespace

bool Submission::copyServicesForUploadingSubmission(Transmission** outTransmission,
                                                    QenSubSDK::Formatter** outFormatter,
                                                    CFDictionaryRef* outOptions) {
    ZCFObject<CFMutableDictionaryRef> options(
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks),
        true);
    ZCFObject<CFTypeRef> urls;
    if (CFTypeRef servers = getProperty(kQenSubSDKSubmissionServerListKey)) {
        urls.reset(createServerList(servers));
    } else {
        urls.reset(createServerURL(getProperty(kQenSubSDKSubmissionServerNameKey),
                                   getProperty(kQenSubSDKSubmissionServerURIKey),
                                   getProperty(kQenSubSDKSubmissionServerProtocolKey),
                                   getProperty(kQenSubSDKSubmissionServerPortKey)));
    }
    if (!urls) return false;
    CFDictionarySetValue(options, kQenSubSDKSubmissionURLKey, urls.get());
    if (outTransmission == nullptr || outFormatter == nullptr || outOptions == nullptr) return false;

    ZCFObject<CFStringRef> userAgent(
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("Mac Submission Engine %s StatPing"), "1.0d1"),
        true);
    ZCFObject<CFMutableDictionaryRef> headers(
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks),
        true);
    CFDictionarySetValue(headers, CFSTR("Accept-Encoding"), CFSTR("gzip,deflate"));
    CFDictionarySetValue(headers, CFSTR("Accept"), CFSTR("application/*, text/*"));
    CFDictionarySetValue(headers, CFSTR("Pragma"), CFSTR("no-cache"));
    CFDictionarySetValue(headers, CFSTR("Cache-Control"), CFSTR("no-cache, no-transform"));
    CFDictionarySetValue(headers, CFSTR("User-Agent"), userAgent.get());

    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsVersionKey, kCFHTTPVersion1_1);
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsMethodKey, CFSTR("GET"));
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsHeadersKey, headers.get());

    ZStSharedObject<StatPing::Formatter> formatter(new StatPing::Formatter(options), false);
    ZStSharedObject<Transmission> transmission(new HTTPTransmission, false);
    *outFormatter = formatter.Detach();
    *outTransmission = transmission.Detach();
    *outOptions = options.release();
    return true;
}

} // namespace QenSubSDK::StatPing
