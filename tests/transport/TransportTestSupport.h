// Shared pieces of the transport tests: CF text helpers, a minimal submission, a recorder of "done"
// notifications and a send helper that runs the current run loop until the outcome arrives.
#pragma once

#include <QenSubmission/QenSubmission.h>

#include <QenBase/ZCFObject.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace transport_test {

std::string text(CFStringRef string);
ZCFObject<CFStringRef> cf(const std::string& text);
ZCFObject<CFURLRef> url(const std::string& text);
ZCFObject<CFNumberRef> number(SInt64 value);
ZCFObject<CFNumberRef> number(double value);

// Makes "now" the given absolute time while it lives (the clock runs on from there), so that nothing
// depends on the machine's date.
class FixedClock {
public:
    explicit FixedClock(CFAbsoluteTime now) { _CFAbsoluteTimeSetCurrent(now); }
    ~FixedClock() { _CFAbsoluteTimeSetCurrent(NAN); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

// The absolute time of a GMT date and time of day.
CFAbsoluteTime gmt(int year, int month, int day, int hour, int minute, int second);

// A submission that delivers nothing by itself.
class TestSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

// One posted "done" notification.
struct Outcome {
    std::string uuid;
    SInt32 result = -1;
    std::optional<SInt32> retryInterval;
};

// Records the "done" notifications posted while it lives.
class DoneRecorder {
public:
    DoneRecorder();
    ~DoneRecorder();
    DoneRecorder(const DoneRecorder&) = delete;
    DoneRecorder& operator=(const DoneRecorder&) = delete;

    // Runs the current run loop until `count` notifications arrived (or a generous bound passed), then
    // once more briefly so that a stray extra notification would be seen too.
    void waitFor(size_t count = 1, double boundSeconds = 60);
    const std::vector<Outcome>& outcomes() const { return _outcomes; }

private:
    static void callback(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                         CFDictionaryRef userInfo);
    std::vector<Outcome> _outcomes;
};

// Options for one URL (or a server list) with method and optional timeout.
ZCFObject<CFMutableDictionaryRef> options(const std::vector<std::string>& urls, const char* method = "POST",
                                          double timeout = 0);

// Initializes a transmission, feeds `values` (CF keys and values) through the formatter, finalizes,
// sends on the current run loop and waits for the outcome. Returns every notification posted.
struct Value {
    CFTypeRef key;
    CFTypeRef value;
};
std::vector<Outcome> send(CFDictionaryRef options, QenSubSDK::Formatter* formatter,
                          const std::vector<Value>& values, double boundSeconds = 60);

} // namespace transport_test
