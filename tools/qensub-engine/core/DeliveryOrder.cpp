// Beginning the delivery of one submission.
#include "DeliveryOrder.h"

#include <QenBase/QenBase.h>

#include <CFNetwork/CFNetwork.h>

#include <exception>

namespace qensub_engine {
namespace {

// The retained keys and values that copyAllSubmissionData hands out, released at scope end.
struct CopiedEntries {
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = 0;
    ~CopiedEntries() {
        for (CFIndex i = 0; i < count; ++i) {
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        delete[] keys;
        delete[] values;
    }
};

} // namespace

bool beginDelivery(QenSubSDK::Submission& submission, CFRunLoopRef runLoop, Delivery& delivery,
                   std::string& error) {
    try {
        QenSubSDK::Transmission* transmission = nullptr;
        QenSubSDK::Formatter* formatter = nullptr;
        CFDictionaryRef options = nullptr;
        const bool services =
            submission.copyServicesForUploadingSubmission(&transmission, &formatter, &options);
        delivery.transmission.reset(transmission, false);
        delivery.formatter.reset(formatter, false);
        ZCFObject<CFDictionaryRef> heldOptions(options);
        delivery.refusedBySubmission = true;
        if (!services || !transmission || !formatter || !options) {
            error = "the submission has no delivery services (no usable server?)";
            return false;
        }
        if (delivery.persistentConnection) {
            ZCFObject<CFMutableDictionaryRef> persistent(
                CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, options), true);
            CFDictionarySetValue(persistent, kCFStreamPropertyHTTPAttemptPersistentConnection,
                                 kCFBooleanTrue);
            heldOptions.reset(persistent.release());
        }
        transmission->initializeWithOptions(heldOptions.get());
        if (!submission.prepareForTransmission(transmission, formatter)) {
            error = "the submission refused to be prepared";
            return false;
        }
        CopiedEntries data;
        data.count = submission.copyAllSubmissionData(data.keys, data.values);
        for (CFIndex i = 0; i < data.count; ++i)
            formatter->formatSubmissionValue(data.keys[i], data.values[i], transmission);
        formatter->finalize(transmission);
        delivery.refusedBySubmission = false;
        if (!transmission->beginSend(&submission, runLoop)) {
            error = "the send could not be started";
            return false;
        }
        return true;
    } catch (const std::exception& thrown) {
        error = thrown.what();
        return false;
    }
}

} // namespace qensub_engine
