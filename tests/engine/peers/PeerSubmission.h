// The submission kind the engine peers send: the binding's three properties and a few data values.
#pragma once

#include <QenSubmission/Submission.h>

#include <CoreFoundation/CoreFoundation.h>

namespace engine_peers {

class PeerSubmission : public QenSubSDK::Submission {
public:
    // dataBytes: the size of one filler value, so a submission can be made detection-sized.
    explicit PeerSubmission(size_t dataBytes = 64, bool withData = true);
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

} // namespace engine_peers
