// HTTPTransmission: sends one request as an HTTP read stream on a run loop and announces the outcome.
//
// initializeWithOptions builds the request from a transmission options dictionary ("Method",
// "Version", "Headers", "completeUrl" as a URL or a server list with "Index", "Timeout", the SSL
// settings and the persistent-connection property); a formatter then adds header fields and a body;
// beginSend opens the stream. When the stream ends or fails, the local notification
// "com.qenvale.subsdk.done" is posted once, with the submission's "uuid", a "Result" code (0 success,
// 128 server or connection failure, 129 busy, 130 unreachable, 255 other) and, after 408 or 503 with a
// usable "Retry-After", "retryFrequencyMinHours" in seconds. An unreachable host moves on to the next
// URL of the server list by itself (the request's header fields and body go along) and posts nothing;
// when moving on fails (the retry cannot be queued or throws), 255 is posted once.
// Ownership: reference counted through ZSharedObject. The transmission owns its request, its options
// (retained) and one reference to the submission it sends; a queued retry holds one reference to the
// transmission until it runs.
// Threads: use a transmission on the thread of the run loop it is scheduled on; notifications are
// posted there.
// Errors: initializeWithOptions and beginSend throw QenException::LogicError or BadAlloc for bad
// options or calls out of order; addHTTPHeader and setHTTPBody answer false.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/Transmission.h>

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <QenDaemon/ReadStreamObserver.h>

namespace QenSubSDK {

// Transmission options keys.
QENSUB_EXPORT extern const CFStringRef kQenHTTPTransmissionOptionsMethodKey;   // "Method"
QENSUB_EXPORT extern const CFStringRef kQenHTTPTransmissionOptionsVersionKey;  // "Version"
QENSUB_EXPORT extern const CFStringRef kQenHTTPTransmissionOptionsHeadersKey;  // "Headers"
QENSUB_EXPORT extern const CFStringRef kQenHTTPTransmissionOptionsURLIndexKey; // "Index"
QENSUB_EXPORT extern const CFStringRef kQenTransmissionOptionTimeoutKey;       // "Timeout"
// Set at load time to kCFStreamPropertySSLSettings.
QENSUB_EXPORT extern const CFStringRef kQenHTTPTransmissionOptionsSSLOptionsKey;

// The "done" notification and its user info keys.
QENSUB_EXPORT extern const CFStringRef kQenSubmissionDoneNotificationName;   // "com.qenvale.subsdk.done"
QENSUB_EXPORT extern const CFStringRef kQenSubmissionIDNotificationKey;      // set at load time: "uuid"
QENSUB_EXPORT extern const CFStringRef kQenSubmissionResultNotificationKey;  // "Result"
QENSUB_EXPORT extern const CFStringRef kQenSubmissionChangedNotificationKey; // "DidChange"

class QENSUB_EXPORT HTTPTransmission : public Transmission, QenDaemon::ReadStreamObserver {
public:
    HTTPTransmission();
    ~HTTPTransmission() override;
    HTTPTransmission(const HTTPTransmission&) = delete;
    HTTPTransmission& operator=(const HTTPTransmission&) = delete;

    void initializeWithOptions(CFDictionaryRef options) override;
    bool beginSend(Submission* submission, CFRunLoopRef runLoop) override;
    bool cancelSend() override;
    int progress() override;
    bool canBeCancelled() override;

    // Header fields; false when there is no request, sending has begun, the name or value is empty or
    // holds CR, LF or NUL, or the value cannot be rendered. The CFTypeRef form chooses by type: data
    // (base64), date (internet time), number, string; other types give false.
    bool addHTTPHeader(CFStringRef name, CFTypeRef value);
    bool addHTTPHeader(CFStringRef name, CFDataRef value);
    bool addHTTPHeader(CFStringRef name, double absoluteTime);
    bool addHTTPHeader(CFStringRef name, CFNumberRef value);
    bool addHTTPHeader(CFStringRef name, CFStringRef value);
    // False when there is no request.
    bool setHTTPBody(CFDataRef body);

    CFHTTPMessageRef getHTTPMessage(); // not retained
    CFReadStreamRef getStream();       // not retained

protected:
    void streamErrorOccurred(CFStreamError error) override;
    void streamEndEncountered() override;

private:
    struct Retry;
    static void runRetry(CFRunLoopTimerRef timer, void* info);
    void queueRetry(CFRunLoopRef runLoop);
    void postDone(SInt32 result, const SInt32* retryInterval);
    void applyOptionHeaders(CFDictionaryRef headers);

    CFHTTPMessageRef request;
    CFDictionaryRef options;
    Submission* submission;
    CFIndex _currentServerIndex;
};

} // namespace QenSubSDK
