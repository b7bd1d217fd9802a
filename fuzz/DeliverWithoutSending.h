// The fuzz targets' driver for a rebuilt submission: asks it for its delivery services, initializes
// the transmission, prepares the submission and formats every submission data entry and the end of the
// request, as a sender would, without a send.
#pragma once

#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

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

inline void deliverWithoutSending(QenSubSDK::Submission& submission) {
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
