// A minimal concrete submission kind and CF helpers shared by the submission tests.
#pragma once

#include <QenBase/ZCFObject.h>
#include <QenSubmission/QenSubmission.h>

#include <boost/intrusive_ptr.hpp>

#include <string>

namespace submission_test {

class TestSubmission : public QenSubSDK::Submission {
public:
    TestSubmission() = default;
    // Leaves all checking to the base constructor, which throws a RuntimeError on input it cannot
    // rebuild from.
    explicit TestSubmission(const void* serialized) : QenSubSDK::Submission(serialized) {}

    // Returns false without writing to the three output pointers, so this kind can be built,
    // compared and serialized but offers no services for an upload.
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

// The reference count lives in the submission itself, so a raw pointer can be wrapped at any time
// if its count is respected.
typedef boost::intrusive_ptr<QenSubSDK::Submission> SubmissionPtr;

// Adopts the first reference of a new or rebuilt submission.
inline SubmissionPtr adopt(QenSubSDK::Submission* submission) {
    // With false no reference is added; the default would leave the count one too high and the
    // object would never be freed. Null gives an empty pointer.
    return SubmissionPtr(submission, false);
}

inline SubmissionPtr newTestSubmission() {
    return adopt(new TestSubmission());
}

// Has the signature ServiceBinding expects of a factory. The raw pointer carries the first
// reference, which the receiver has to adopt.
inline QenSubSDK::Submission* rebuildTestSubmission(const void* serialized) {
    return new TestSubmission(serialized);
}

// The text ends at its first NUL, and bytes that are not valid UTF-8 give a null string.
inline ZCFObject<CFStringRef> cfString(const std::string& text) {
    return ZCFObject<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8), true);
}

inline ZCFObject<CFNumberRef> cfNumber(long long value) {
    return ZCFObject<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value), true);
}

// Passes the length along, so NUL bytes are kept.
inline ZCFObject<CFDataRef> cfData(const std::string& bytes) {
    return ZCFObject<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())),
                                true);
}

// Never returns a null or throws on a null string; the placeholders show up in a failed
// comparison. Text over 1023 UTF-8 bytes does not fit and gives "(unconvertible)".
inline std::string utf8(CFStringRef string) {
    if (string == nullptr) return "(null)";
    char buffer[1024];
    return CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer
                                                                                    : "(unconvertible)";
}

// Sets the three properties a binding is made of.
inline void setBindingProperties(QenSubSDK::Submission& submission, const char* controlID,
                                 const char* product, const char* component) {
    // The three values are set in the order in which they appear in the binding.
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, cfString(controlID));
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, cfString(product));
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, cfString(component));
}

} // namespace submission_test
