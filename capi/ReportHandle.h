// The report behind a qensub_report handle, and the helpers the C interface's files share.
#pragma once

#include <QenSubmission/Submission.h>
#include <QenSubmission/qensub.h>

#include <QenBase/ZCFObject.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <string>

struct qensub_report {
    qensub_kind kind;
    boost::intrusive_ptr<QenSubSDK::Submission> submission;
    // The values set on a statistics ping since it last took them: setSubmissionDataValues fills the
    // standard values and the control ID's defaults from all of them at once, when the ping is
    // serialized or sent. NULL for the other kinds.
    ZCFObject<CFMutableDictionaryRef> pendingPingValues;
    bool pingFilled = false;
};

namespace QenSubSDK::CInterface {

// The number a C caller passed for an enumeration: any int may arrive, and C++ must not read a value
// outside the enumeration's range through the enumeration's type.
template <typename Enumeration> int numberOf(const Enumeration& value) {
    static_assert(sizeof(Enumeration) == sizeof(int), "a C enumeration is an int");
    int number;
    std::memcpy(&number, &value, sizeof number);
    return number;
}

// A CF string of UTF-8 text; QENSUB_ERROR_ARGUMENT "<what> is not UTF-8 text" otherwise.
ZCFObject<CFStringRef> makeString(const char* text, const char* what);
// The UTF-8 text of a CF string.
std::string utf8(CFStringRef string);
// A copy of text in a block the caller frees with qensub_free.
char* copyOut(const std::string& text);

// The report, or QENSUB_ERROR_ARGUMENT "report is NULL".
qensub_report& reportOf(qensub_report* report);
const qensub_report& reportOf(const qensub_report* report);

// The retained entries that copyAllSubmissionData hands out, released at scope end.
struct SubmissionEntries {
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = 0;
    explicit SubmissionEntries(const QenSubSDK::Submission& submission) {
        count = submission.copyAllSubmissionData(keys, values);
    }
    ~SubmissionEntries() {
        for (CFIndex i = 0; i < count; ++i) {
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        delete[] keys;
        delete[] values;
    }
    SubmissionEntries(const SubmissionEntries&) = delete;
    SubmissionEntries& operator=(const SubmissionEntries&) = delete;
};

// Hands a ping's pending values to setSubmissionDataValues (when it has any, or has never taken
// values); QENSUB_ERROR_INCOMPLETE when the ping has no "module" value. Nothing for other kinds.
void fillPing(qensub_report& report);

} // namespace QenSubSDK::CInterface
