// Helpers of the event translator tests: a submission kind, a recorder of failure reports, events
// of one parameter, and a text notation of stored values that the Python oracle writes too.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <QenDaemon/Event.h>
#include <QenSubmission/EventTranslator.h>
#include <QenSubmission/Submission.h>

#include <boost/shared_ptr.hpp>

#include "ReportRecorder.h"

#include <string>
#include <vector>

namespace translate_test {

class TestSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
    CFIndex dataCount() const;
};

using qensub_test::ReportRecorder;

boost::shared_ptr<QenDaemon::Event> eventWith(unsigned int id, QenDaemon::EventParameter parameter);

// "nothing" for NULL; "string:HEX" (UTF-8), "data:HEX", "number:TYPE:VALUE" (TYPE the number's
// CFNumberType as CFNumberGetType gives it, VALUE "%lld" or "%.17g", NaN as "nan"); "other" else.
std::string notation(CFTypeRef value);
// The notation of the oracle's "number:NAME:VALUE" with NAME a CFNumber type name (SInt32, Long...),
// brought to the form notation() gives; other texts unchanged.
std::string normalizedNotation(const std::string& oracle);

std::string hexOf(const void* bytes, size_t size);
std::string bytesOfHex(const std::string& hex);

} // namespace translate_test
