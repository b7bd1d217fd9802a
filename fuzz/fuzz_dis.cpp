// libFuzzer target: DIS detections and samples rebuilt from an arbitrary property list (binary or
// XML), then asked for their delivery services, prepared and formatted as a driver would, without a
// send. Properties and data of any type must give false, a LogicError or a request, never a crash.
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The submission data copied out, released at scope end (a formatter may throw).
struct SubmissionData {
    explicit SubmissionData(const QenSubSDK::Submission& submission)
        : count(submission.copyAllSubmissionData(keys, values)) {}
    ~SubmissionData() {
        for (CFIndex i = 0; i < count; ++i) {
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        delete[] keys;
        delete[] values;
    }
    SubmissionData(const SubmissionData&) = delete;
    SubmissionData& operator=(const SubmissionData&) = delete;
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = 0;
};

void deliverWithoutSending(QenSubSDK::DIS::Base& submission) {
    QenSubSDK::Transmission* rawTransmission = nullptr;
    QenSubSDK::Formatter* rawFormatter = nullptr;
    CFDictionaryRef rawOptions = nullptr;
    if (!submission.copyServicesForUploadingSubmission(&rawTransmission, &rawFormatter, &rawOptions)) return;
    ZStSharedObject<QenSubSDK::Transmission> transmission(rawTransmission, false);
    ZStSharedObject<QenSubSDK::Formatter> formatter(rawFormatter, false);
    ZCFObject<CFDictionaryRef> options(rawOptions);
    transmission->initializeWithOptions(options);
    submission.prepareForTransmission(transmission, formatter);
    SubmissionData entries(submission);
    for (CFIndex i = 0; i < entries.count; ++i)
        formatter->formatSubmissionValue(entries.keys[i], entries.values[i], transmission);
    formatter->finalize(transmission);
}

template <class Kind> void rebuildAndDeliver(CFDictionaryRef serialized) {
    try {
        ZStSharedObject<Kind> submission(new Kind(serialized), false);
        deliverWithoutSending(*submission);
    } catch (const QenException::RuntimeError&) {
        // Rebuilding refuses dictionaries of the wrong shape.
    } catch (const QenException::LogicError&) {
        // A URL text that makes no URL, or a body that is not ASCII.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size)));
    if (!data) return 0;
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return 0;
    CFDictionaryRef serialized = static_cast<CFDictionaryRef>(list.get());
    rebuildAndDeliver<QenSubSDK::DIS::Detection>(serialized);
    rebuildAndDeliver<QenSubSDK::DIS::Sample>(serialized);
    return 0;
}
