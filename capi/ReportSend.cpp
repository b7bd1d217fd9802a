// Sending reports through the C interface: to the engine process, or to the server directly.
#include "capi/CallGuard.h"
#include "capi/ReportHandle.h"

#include <QenSubmission/Engine.h>
#include <QenSubmission/Formatter.h>
#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/ZSharedObject.h>

#include <CFNetwork/CFNetwork.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

using namespace QenSubSDK;
using namespace QenSubSDK::CInterface;

namespace {

constexpr double kDefaultDirectLimit = 600;
constexpr int kResultOther = 255;

void requireBinding(const Submission& submission) {
    for (CFStringRef key : {kQenSubSDKSubmissionControlIDKey, kQenSubSDKSubmissionControlProductKey,
                            kQenSubSDKSubmissionControlComponentKey})
        if (submission.getProperty(key) == nullptr)
            throw CallFailure(QENSUB_ERROR_INCOMPLETE, "the report has no service, product and component");
}

void sendToEngine(qensub_report& report) {
    fillPing(report);
    requireBinding(*report.submission);
    ZStSharedObject<Engine> engine(Engine::copyConnection(), false);
    if (!engine)
        throw CallFailure(QENSUB_ERROR_ENGINE,
                          "the engine cannot be reached, or this program is not a trusted caller");
    engine->sendSubmission(report.submission.get());
}

// One direct send: the delivery order up to beginSend, then the outcome from the "done" notification
// that carries this report's "uuid".
class DirectSend {
public:
    explicit DirectSend(Submission& submission) : _submission(submission) {
        const void* uuid = submission.getProperty(kQenSubSDKSubmissionUniqueIDKey);
        if (uuid == nullptr || CFGetTypeID(uuid) != CFStringGetTypeID())
            throw CallFailure(QENSUB_ERROR_INCOMPLETE, "the report has no \"uuid\"");
        _uuid.reset(static_cast<CFStringRef>(CFRetain(uuid)));
        CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, done,
                                        kQenSubmissionDoneNotificationName, nullptr,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~DirectSend() { CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this); }
    DirectSend(const DirectSend&) = delete;
    DirectSend& operator=(const DirectSend&) = delete;

    qensub_send_result run(double limit) {
        begin();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (!_finished) {
            const double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, false);
        }
        if (!_finished) {
            _transmission->cancelSend();
            _outcome.result = kResultOther;
        }
        return _outcome;
    }

    bool finished() const { return _finished; }

private:
    void begin() {
        Transmission* transmission = nullptr;
        QenSubSDK::Formatter* formatter = nullptr;
        CFDictionaryRef options = nullptr;
        const bool services =
            _submission.copyServicesForUploadingSubmission(&transmission, &formatter, &options);
        _transmission.reset(transmission, false);
        _formatter.reset(formatter, false);
        ZCFObject<CFDictionaryRef> heldOptions(options);
        if (!services || !transmission || !formatter || !options)
            throw CallFailure(QENSUB_ERROR_INCOMPLETE, "the report has no usable server");
        transmission->initializeWithOptions(options);
        if (!_submission.prepareForTransmission(transmission, formatter))
            throw CallFailure(QENSUB_ERROR_SEND, "the report refused to be prepared for sending");
        {
            SubmissionEntries data(_submission);
            for (CFIndex i = 0; i < data.count; ++i)
                formatter->formatSubmissionValue(data.keys[i], data.values[i], transmission);
        }
        formatter->finalize(transmission);
        if (!transmission->beginSend(&_submission, CFRunLoopGetCurrent()))
            throw CallFailure(QENSUB_ERROR_SEND, "the send could not be started");
    }

    static int number(CFDictionaryRef info, CFStringRef key, int fallback) {
        const void* value = CFDictionaryGetValue(info, key);
        int result = fallback;
        if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &result);
        return result;
    }

    int httpStatus() {
        auto* http = dynamic_cast<HTTPTransmission*>(_transmission.get());
        CFReadStreamRef stream = http != nullptr ? http->getStream() : nullptr;
        if (stream == nullptr) return 0;
        ZCFObject<CFHTTPMessageRef> response(static_cast<CFHTTPMessageRef>(
            const_cast<void*>(CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader))));
        return response ? static_cast<int>(CFHTTPMessageGetResponseStatusCode(response)) : 0;
    }

    // Posted on this thread, by the transmission this send runs on its run loop.
    static void done(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                     CFDictionaryRef info) {
        auto* self = static_cast<DirectSend*>(observer);
        if (info == nullptr || self->_finished) return;
        const void* uuid = CFDictionaryGetValue(info, kQenSubmissionIDNotificationKey);
        if (uuid == nullptr || !CFEqual(uuid, self->_uuid)) return;
        self->_outcome.result = number(info, kQenSubmissionResultNotificationKey, kResultOther);
        self->_outcome.retry_interval = number(info, kQenSubSDKSubmissionRetryIntervalKey, -1);
        self->_outcome.http_status = self->httpStatus();
        self->_finished = true;
        CFRunLoopStop(CFRunLoopGetCurrent());
    }

    Submission& _submission;
    ZCFObject<CFStringRef> _uuid;
    boost::intrusive_ptr<Transmission> _transmission;
    boost::intrusive_ptr<QenSubSDK::Formatter> _formatter;
    qensub_send_result _outcome = {kResultOther, 0, -1};
    bool _finished = false;
};

// The outcome; finished false when none came within the limit (0 stands for the default, which limit
// then holds).
qensub_send_result sendDirectly(qensub_report& report, double& limit, bool& finished) {
    if (std::isnan(limit) || limit < 0)
        throw CallFailure(QENSUB_ERROR_ARGUMENT, "timeout_seconds is negative");
    if (limit == 0) limit = kDefaultDirectLimit;
    fillPing(report);
    DirectSend send(*report.submission);
    const qensub_send_result outcome = send.run(limit);
    finished = send.finished();
    return outcome;
}

std::string failureMessage(const qensub_send_result& outcome, bool finished, double limit) {
    if (!finished) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limit);
        return std::string("no outcome within ") + seconds + " seconds";
    }
    if (outcome.http_status != 0)
        return "the server answered " + std::to_string(outcome.http_status) + " (result " +
               std::to_string(outcome.result) + ")";
    return "the send ended without an answer from the server (result " + std::to_string(outcome.result) + ")";
}

} // namespace

extern "C" {

qensub_status qensub_report_send_to_engine(qensub_report* report, qensub_error* error) {
    return guard(error, [&] { sendToEngine(reportOf(report)); });
}

qensub_status qensub_report_send_direct(qensub_report* report, double timeout_seconds,
                                        qensub_send_result* out_result, qensub_error* error) {
    qensub_send_result outcome = {kResultOther, 0, -1};
    const qensub_status status = guard(error, [&] {
        bool finished = false;
        outcome = sendDirectly(reportOf(report), timeout_seconds, finished);
        if (outcome.result != 0)
            throw CallFailure(QENSUB_ERROR_SEND, failureMessage(outcome, finished, timeout_seconds));
    });
    if (out_result != nullptr) *out_result = outcome;
    return status;
}

} // extern "C"
