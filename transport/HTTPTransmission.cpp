// HTTPTransmission: request building, header fields, sending and the outcome of the stream.
#include <QenSubmission/HTTPTransmission.h>

#include "NumberText.h"

#include <QenSubmission/HTTP.h>
#include <QenSubmission/Submission.h>

#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <os/log.h>

#include <cerrno>

namespace QenSubSDK {

namespace {

constexpr UInt32 kHTTPComponent = 'HTTP';
constexpr CFIndex kMaxOptionHeaders = 255;

bool isOfType(CFTypeRef value, CFTypeID type) {
    return value != nullptr && CFGetTypeID(value) == type;
}

// The type identifiers a header value is told by, asked for once (every value of a report asks).
struct ValueTypes {
    CFTypeID data = CFDataGetTypeID(), date = CFDateGetTypeID(), number = CFNumberGetTypeID(),
             string = CFStringGetTypeID();
};

const ValueTypes& valueTypes() {
    static const ValueTypes types;
    return types;
}

} // namespace

HTTPTransmission::HTTPTransmission()
    : request(nullptr), options(nullptr), submission(nullptr), _currentServerIndex(0) {}

HTTPTransmission::~HTTPTransmission() {
    if (request != nullptr) CFRelease(request);
    if (options != nullptr) CFRelease(options);
    if (submission != nullptr) submission->Release();
}

void HTTPTransmission::initializeWithOptions(CFDictionaryRef theOptions) {
    // A new request starts without a stream: the old one is closed and let go, so header fields can be
    // added again and cancelSend has nothing left to stop.
    disposeStream();
    if (request != nullptr) CFRelease(request);
    if (options != nullptr) CFRelease(options);
    request = nullptr;
    options = nullptr;

    if (!isOfType(theOptions, CFDictionaryGetTypeID()))
        throw QenException::LogicError("kQenSubSDKSubmissionURLKey is invalid");
    CFTypeRef method = CFDictionaryGetValue(theOptions, kQenHTTPTransmissionOptionsMethodKey);
    CFTypeRef version = CFDictionaryGetValue(theOptions, kQenHTTPTransmissionOptionsVersionKey);
    CFTypeRef headers = CFDictionaryGetValue(theOptions, kQenHTTPTransmissionOptionsHeadersKey);
    CFTypeRef urlValue = CFDictionaryGetValue(theOptions, kQenSubSDKSubmissionURLKey);
    if (urlValue == nullptr) throw QenException::LogicError("kQenSubSDKSubmissionURLKey is invalid");

    CFTypeRef url = urlValue;
    if (isOfType(urlValue, CFArrayGetTypeID())) {
        CFArrayRef servers = static_cast<CFArrayRef>(urlValue);
        const CFIndex count = CFArrayGetCount(servers);
        if (count == 0) throw QenException::LogicError("theServerCount > 0");
        _currentServerIndex = 0;
        CFTypeRef theIndexRef = CFDictionaryGetValue(theOptions, kQenHTTPTransmissionOptionsURLIndexKey);
        if (theIndexRef != nullptr && (!isOfType(theIndexRef, CFNumberGetTypeID()) ||
                                       !CFNumberGetValue(static_cast<CFNumberRef>(theIndexRef),
                                                         kCFNumberCFIndexType, &_currentServerIndex))) {
            _currentServerIndex = 0;
            throw QenException::LogicError(
                "::CFNumberGetValue (theIndexRef, kCFNumberCFIndexType, &_currentServerIndex)");
        }
        if (_currentServerIndex < 0) {
            _currentServerIndex = 0;
            throw QenException::LogicError("_currentServerIndex >= 0");
        }
        if (_currentServerIndex >= count) _currentServerIndex = count - 1;
        url = CFArrayGetValueAtIndex(servers, _currentServerIndex);
    }
    if (!isOfType(url, CFURLGetTypeID()))
        throw QenException::LogicError("kQenSubSDKSubmissionURLKey is invalid");

    CFStringRef theMethod =
        isOfType(method, CFStringGetTypeID()) ? static_cast<CFStringRef>(method) : CFSTR("GET");
    CFStringRef theVersion =
        isOfType(version, CFStringGetTypeID()) ? static_cast<CFStringRef>(version) : kCFHTTPVersion1_0;
    request =
        CFHTTPMessageCreateRequest(kCFAllocatorDefault, theMethod, static_cast<CFURLRef>(url), theVersion);
    if (request == nullptr) throw QenException::BadAlloc();
    options = static_cast<CFDictionaryRef>(CFRetain(theOptions));

    if (isOfType(headers, CFDictionaryGetTypeID())) applyOptionHeaders(static_cast<CFDictionaryRef>(headers));
}

void HTTPTransmission::applyOptionHeaders(CFDictionaryRef headers) {
    const CFIndex count = CFDictionaryGetCount(headers);
    if (count < 1 || count > kMaxOptionHeaders) return;
    const void* keys[kMaxOptionHeaders];
    const void* values[kMaxOptionHeaders];
    CFDictionaryGetKeysAndValues(headers, keys, values);
    for (CFIndex i = 0; i < count; ++i) {
        if (!isOfType(keys[i], CFStringGetTypeID())) continue;
        CFStringRef name = static_cast<CFStringRef>(keys[i]);
        if (values[i] == kCFNull) {
            CFHTTPMessageSetHeaderFieldValue(request, name, nullptr);
        } else if (isOfType(values[i], CFStringGetTypeID())) {
            _CFHTTPMessageSetHeaderFieldValueChecked(request, name, static_cast<CFStringRef>(values[i]));
        }
    }
}

bool HTTPTransmission::addHTTPHeader(CFStringRef name, CFTypeRef value) {
    if (value == nullptr) return false;
    try {
        const CFTypeID type = CFGetTypeID(value);
        const ValueTypes& types = valueTypes();
        if (type == types.data) return addHTTPHeader(name, static_cast<CFDataRef>(value));
        if (type == types.date)
            return addHTTPHeader(name, CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
        if (type == types.number) return addHTTPHeader(name, static_cast<CFNumberRef>(value));
        if (type == types.string) return addHTTPHeader(name, static_cast<CFStringRef>(value));
        return false;
    } catch (const QenException::RuntimeError& exception) {
        QenErrReportRef report =
            QenErrReportingBeginFailureReport(0, kHTTPComponent, "", "Framework", kQenErrLocationCaller);
        os_log_fault(OS_LOG_DEFAULT, "C++ exception caught");
        QenErrReportingAddCxxExceptionFailure(report, "", exception);
        QenErrReportingAddCFTypeErrorData(report, "Key", name);
        QenErrReportingAddCFTypeErrorData(report, "Key", value);
        QenErrReportingEndFailureReport(report);
        return false;
    }
}

bool HTTPTransmission::addHTTPHeader(CFStringRef name, CFDataRef value) {
    if (value == nullptr) return false;
    ZCFObject<CFStringRef> text(
        HTTP::copyBase64ForData(CFDataGetBytePtr(value), static_cast<unsigned long>(CFDataGetLength(value))),
        true);
    return addHTTPHeader(name, text.get());
}

bool HTTPTransmission::addHTTPHeader(CFStringRef name, double absoluteTime) {
    ZCFObject<CFStringRef> text(HTTP::copyInternetTimeForAbsTime(absoluteTime));
    return text && addHTTPHeader(name, text.get());
}

bool HTTPTransmission::addHTTPHeader(CFStringRef name, CFNumberRef value) {
    if (value == nullptr) return false;
    ZCFObject<CFStringRef> text(copyNumberText(value));
    return text && addHTTPHeader(name, text.get());
}

bool HTTPTransmission::addHTTPHeader(CFStringRef name, CFStringRef value) {
    if (_readStream != nullptr || request == nullptr) return false;
    const CFTypeID stringType = valueTypes().string;
    if (!isOfType(name, stringType) || !isOfType(value, stringType)) return false;
    if (CFStringGetLength(name) == 0 || CFStringGetLength(value) == 0) return false;
    return _CFHTTPMessageSetHeaderFieldValueChecked(request, name, value);
}

bool HTTPTransmission::setHTTPBody(CFDataRef body) {
    if (request == nullptr) return false;
    CFHTTPMessageSetBody(request, body);
    return true;
}

CFHTTPMessageRef HTTPTransmission::getHTTPMessage() {
    return request;
}

CFReadStreamRef HTTPTransmission::getStream() {
    return _readStream;
}

bool HTTPTransmission::beginSend(Submission* theSubmission, CFRunLoopRef runLoop) {
    if (request == nullptr) throw QenException::LogicError("Must call initializeWithOptions");
    if (theSubmission == nullptr || runLoop == nullptr) throw QenException::LogicError("Invalid parameters");
    disposeStream();
    if (submission != nullptr && submission != theSubmission) {
        submission->Release();
        submission = nullptr;
    }

    _readStream = CFReadStreamCreateForHTTPRequest(kCFAllocatorDefault, request);
    if (_readStream == nullptr) throw QenException::BadAlloc();

    ZCFObject<CFDictionaryRef> proxies(SCDynamicStoreCopyProxies(nullptr));
    if (proxies && CFDictionaryGetCount(proxies) > 0) {
        CFReadStreamSetProperty(_readStream, kCFStreamPropertyHTTPProxy, proxies);
    }
    CFReadStreamSetProperty(_readStream, kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue);

    CFTypeRef timeout = CFDictionaryGetValue(options, kQenTransmissionOptionTimeoutKey);
    ZCFObject<CFNumberRef> defaultTimeout;
    if (timeout == nullptr) {
        const double seconds = 120.0;
        defaultTimeout.reset(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &seconds), true);
        timeout = defaultTimeout;
    }
    if (!CFReadStreamSetProperty(_readStream, _kCFStreamPropertyReadTimeout, timeout)) {
        QenErrReportRef report =
            QenErrReportingBeginFailureReport(0, kHTTPComponent, "", "Framework", kQenErrLocationCaller);
        os_log_fault(OS_LOG_DEFAULT, "_kCFStreamPropertyReadTimeout");
        QenErrReportingAddStringFailure(report, "CFReadStreamSetProperty", kQenErrDomainCoreFoundation,
                                        "_kCFStreamPropertyReadTimeout");
        QenErrReportingEndFailureReport(report);
    }
    CFTypeRef ssl = CFDictionaryGetValue(options, kQenHTTPTransmissionOptionsSSLOptionsKey);
    if (ssl != nullptr) CFReadStreamSetProperty(_readStream, kCFStreamPropertySSLSettings, ssl);
    if (!CFDictionaryContainsKey(options, kCFStreamPropertyHTTPAttemptPersistentConnection)) {
        CFReadStreamSetProperty(_readStream, kCFStreamPropertyHTTPAttemptPersistentConnection, nullptr);
    }

    if (submission != theSubmission) {
        theSubmission->Attach();
        submission = theSubmission;
    }
    addToRunLoop(runLoop);
    return open();
}

bool HTTPTransmission::cancelSend() {
    if (_readStream == nullptr) return true;
    const CFStreamStatus status = CFReadStreamGetStatus(_readStream);
    if (status == kCFStreamStatusAtEnd || status == kCFStreamStatusClosed || status == kCFStreamStatusError) {
        return false;
    }
    close();
    return true;
}

int HTTPTransmission::progress() {
    return _readStream != nullptr && CFReadStreamGetStatus(_readStream) == kCFStreamStatusReading ? 100 : 0;
}

bool HTTPTransmission::canBeCancelled() {
    return _readStream != nullptr && CFReadStreamGetStatus(_readStream) < kCFStreamStatusAtEnd;
}

} // namespace QenSubSDK
