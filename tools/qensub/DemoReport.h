// DemoReport: the sample submission kind of `qensub demo`. It carries a fixed binding and has no
// delivery services (copyServicesForUploadingSubmission returns false).
#pragma once

#include <QenSubmission/Submission.h>

namespace qensub {

class DemoReport : public QenSubSDK::Submission {
public:
    static const char* const kService;
    static const char* const kProduct;
    static const char* const kComponent;

    // A new report with its binding properties and a few sample submission data values.
    DemoReport();
    // Rebuilds a report from its serialized form; throws QenException::RuntimeError on bad input.
    explicit DemoReport(const void* serialized);

    // The factory registered for the binding: a new report with one reference for the caller.
    static QenSubSDK::Submission* create(const void* serialized);

    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission** outTransmission,
                                            QenSubSDK::Formatter** outFormatter,
                                            CFDictionaryRef* outOptions) override;
};

} // namespace qensub
