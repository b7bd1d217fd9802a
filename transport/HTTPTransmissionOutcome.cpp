// HTTPTransmission: classifying how the stream ended, the "done" notification and the queued retry
// with the next server of the list.
#include <QenSubmission/HTTPTransmission.h>

#include <QenSubmission/HTTP.h>
#include <QenSubmission/Submission.h>

#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace QenSubSDK {

namespace {

constexpr UInt32 kHTTPComponent = 'HTTP';
constexpr UInt32 kRetryComponent = 'SubE';
constexpr SInt32 kResultSuccess = 0;
constexpr SInt32 kResultServerFailure = 128;
constexpr SInt32 kResultBusy = 129;
constexpr SInt32 kResultUnreachable = 130;
constexpr SInt32 kResultOther = 255;
constexpr SInt32 kLongestRetryInterval = 86400;

// Whether the header field is one the stream derives from the URL and the body, not the formatter.
bool isDerivedField(CFStringRef name) {
    return CFStringCompare(name, CFSTR("Host"), kCFCompareCaseInsensitive) == kCFCompareEqualTo ||
           CFStringCompare(name, CFSTR("Content-Length"), kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// The seconds a "Retry-After" value asks for: an HTTP date in the future, or a count of 1 to 86400.
bool retryIntervalFrom(CFStringRef value, SInt32& interval) {
    const CFIndex length = CFStringGetLength(value);
    if (CFStringFindCharacterFromSet(value, CFCharacterSetGetPredefined(kCFCharacterSetLetter),
                                     CFRangeMake(0, length), 0, nullptr)) {
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(value));
        if (!date) return false;
        const double seconds = CFDateGetAbsoluteTime(date) - CFAbsoluteTimeGetCurrent();
        if (!(seconds > 0)) return false;
        interval =
            seconds >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<SInt32>(std::floor(seconds));
        return true;
    }
    const SInt32 count = CFStringGetIntValue(value);
    if (count < 1 || count > kLongestRetryInterval) return false;
    interval = count;
    return true;
}

void reportException(UInt32 component, std::exception_ptr exception) noexcept {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& standard) {
        QenErrReportingReportCxxException(0, component, "", "Framework", kQenErrLocationCaller, standard);
    } catch (...) {
        QenErrReportingReportCxxException(0, component, "", "Framework", kQenErrLocationCaller,
                                          std::current_exception());
    }
}

} // namespace

// What a queued retry refers to; its references are dropped when the timer goes.
struct HTTPTransmission::Retry {
    HTTPTransmission* transmission;
    Submission* submission;
    CFRunLoopRef runLoop;

    ~Retry() {
        transmission->Release();
        submission->Release();
        CFRelease(runLoop);
    }
    static void release(const void* info) { delete static_cast<const Retry*>(info); }
};

void HTTPTransmission::streamErrorOccurred(CFStreamError error) {
    try {
        SInt32 result = kResultOther;
        const bool hostUnreachable =
            (error.domain == kCFStreamErrorDomainPOSIX &&
             (error.error == EHOSTDOWN || error.error == EHOSTUNREACH)) ||
            (error.domain == kCFStreamErrorDomainNetDB && error.error == kCFStreamErrorNetDBNoName);
        if (hostUnreachable) {
            result = kResultUnreachable;
            CFTypeRef urls =
                options != nullptr ? CFDictionaryGetValue(options, kQenSubSDKSubmissionURLKey) : nullptr;
            if (urls != nullptr && CFGetTypeID(urls) == CFArrayGetTypeID()) {
                ++_currentServerIndex;
                if (_currentServerIndex < CFArrayGetCount(static_cast<CFArrayRef>(urls))) {
                    try {
                        queueRetry(CFRunLoopGetCurrent());
                        return;
                    } catch (...) {
                        // No retry will run to announce the outcome: this send ends here.
                        reportException(kRetryComponent, std::current_exception());
                        result = kResultOther;
                    }
                }
            }
        } else if (error.domain == kCFStreamErrorDomainPOSIX &&
                   (error.error == ENETDOWN || error.error == ENETUNREACH)) {
            result = kResultUnreachable;
        } else if (error.domain == kCFStreamErrorDomainSSL &&
                   (error.error == errSSLCrypto || error.error == errSSLClosedAbort ||
                    error.error == errSSLClosedGraceful)) {
            result = kResultServerFailure;
        } else if (error.domain == kCFStreamErrorDomainHTTP &&
                   error.error == kCFStreamErrorHTTPConnectionLost) {
            result = kResultServerFailure;
        }
        postDone(result, nullptr);
    } catch (...) {
        // A stream callback must not unwind into the stream; the failure is reported instead.
        reportException(kHTTPComponent, std::current_exception());
    }
}

void HTTPTransmission::streamEndEncountered() {
    try {
        ZCFObject<CFHTTPMessageRef> response(
            (CFHTTPMessageRef)(CFReadStreamCopyProperty(_readStream, kCFStreamPropertyHTTPResponseHeader)));
        if (!response) {
            postDone(kResultServerFailure, nullptr);
            return;
        }
        const CFIndex status = CFHTTPMessageGetResponseStatusCode(response);
        SInt32 result = kResultOther;
        if (status >= 200 && status <= 208) {
            result = kResultSuccess;
        } else if (status == 500 || status == 504) {
            result = kResultServerFailure;
        } else if (status == 408 || status == 503) {
            result = kResultBusy;
        }
        SInt32 interval = 0;
        bool hasInterval = false;
        if (result == kResultBusy) {
            ZCFObject<CFStringRef> retryAfter(
                CFHTTPMessageCopyHeaderFieldValue(response, CFSTR("Retry-After")));
            if (retryAfter) hasInterval = retryIntervalFrom(retryAfter, interval);
        }
        postDone(result, hasInterval ? &interval : nullptr);
    } catch (...) {
        reportException(kHTTPComponent, std::current_exception());
    }
}

// Posts the outcome. Observers may release this transmission during the post: nothing of it is used
// afterwards.
void HTTPTransmission::postDone(SInt32 result, const SInt32* retryInterval) {
    ZCFObject<CFMutableDictionaryRef> userInfo(CFDictionaryCreateMutable(kCFAllocatorDefault, 3,
                                                                         &kCFTypeDictionaryKeyCallBacks,
                                                                         &kCFTypeDictionaryValueCallBacks),
                                               true);
    const void* uuid =
        submission != nullptr ? submission->getProperty(kQenSubSDKSubmissionUniqueIDKey) : nullptr;
    if (uuid != nullptr) CFDictionarySetValue(userInfo, kQenSubmissionIDNotificationKey, uuid);
    ZCFObject<CFNumberRef> resultNumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &result),
                                        true);
    CFDictionarySetValue(userInfo, kQenSubmissionResultNotificationKey, resultNumber);
    if (retryInterval != nullptr) {
        ZCFObject<CFNumberRef> interval(
            CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, retryInterval), true);
        CFDictionarySetValue(userInfo, kQenSubSDKSubmissionRetryIntervalKey, interval);
    }
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(),
                                         kQenSubmissionDoneNotificationName, nullptr, userInfo, false);
}

void HTTPTransmission::queueRetry(CFRunLoopRef runLoop) {
    std::unique_ptr<Retry> retry(new Retry{this, submission, (CFRunLoopRef)CFRetain(runLoop)});
    Attach();
    submission->Attach();
    CFRunLoopTimerContext context = {0, retry.get(), nullptr, Retry::release, nullptr};
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent(), 0, 0, 0, runRetry, &context);
    if (timer == nullptr) throw QenException::BadAlloc(); // the holder drops the references
    retry.release();                                      // the timer owns it now
    ZCFObject<CFRunLoopTimerRef> timerHolder(timer);
    CFRunLoopAddTimer(runLoop, timer, kCFRunLoopDefaultMode);
}

void HTTPTransmission::runRetry(CFRunLoopTimerRef, void* info) {
    Retry* retry = static_cast<Retry*>(info);
    HTTPTransmission* transmission = retry->transmission;
    ZStSharedObject<Submission> heldSubmission(retry->submission, true);
    try {
        ZCFObject<CFMutableDictionaryRef> nextOptions(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, transmission->options), true);
        ZCFObject<CFNumberRef> index(
            CFNumberCreate(kCFAllocatorDefault, kCFNumberCFIndexType, &transmission->_currentServerIndex),
            true);
        CFDictionarySetValue(nextOptions, kQenHTTPTransmissionOptionsURLIndexKey, index);
        // The formatter's header fields and body belong to the report: they go to the next server too.
        ZCFObject<CFDictionaryRef> fields(CFHTTPMessageCopyAllHeaderFields(transmission->request));
        ZCFObject<CFDataRef> body(CFHTTPMessageCopyBody(transmission->request));

        transmission->initializeWithOptions(nextOptions);
        if (fields) {
            const CFIndex count = CFDictionaryGetCount(fields);
            std::vector<const void*> names(static_cast<size_t>(count)), values(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(fields, names.data(), values.data());
            for (CFIndex i = 0; i < count; ++i) {
                CFStringRef name = static_cast<CFStringRef>(names[i]);
                if (isDerivedField(name)) continue;
                _CFHTTPMessageSetHeaderFieldValueChecked(transmission->request, name,
                                                         static_cast<CFStringRef>(values[i]));
            }
        }
        if (body) transmission->setHTTPBody(body);
        if (!transmission->beginSend(retry->submission, retry->runLoop)) {
            // A stream that does not open ends this attempt as its error would.
            transmission->streamErrorOccurred(CFReadStreamGetError(transmission->_readStream));
        }
    } catch (...) {
        reportException(kRetryComponent, std::current_exception());
        try {
            transmission->postDone(kResultOther, nullptr);
        } catch (...) {
            reportException(kRetryComponent, std::current_exception());
        }
    }
}

} // namespace QenSubSDK
