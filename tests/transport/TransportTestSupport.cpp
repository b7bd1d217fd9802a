#include "TransportTestSupport.h"

#include <gtest/gtest.h>

namespace transport_test {

std::string text(CFStringRef string) {
    if (string == nullptr) return "(null)";
    CFIndex length = CFStringGetLength(string);
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, &buffer[0], size, kCFStringEncodingUTF8)) return "(unconvertible)";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

ZCFObject<CFStringRef> cf(const std::string& value) {
    return ZCFObject<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(value.data()),
                                static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false),
        true);
}

ZCFObject<CFURLRef> url(const std::string& value) {
    return ZCFObject<CFURLRef>(CFURLCreateWithString(kCFAllocatorDefault, cf(value), nullptr), true);
}

ZCFObject<CFNumberRef> number(SInt64 value) {
    return ZCFObject<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value), true);
}

ZCFObject<CFNumberRef> number(double value) {
    return ZCFObject<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value), true);
}

CFAbsoluteTime gmt(int year, int month, int day, int hour, int minute, int second) {
    CFGregorianDate date = {year,
                            static_cast<SInt8>(month),
                            static_cast<SInt8>(day),
                            static_cast<SInt8>(hour),
                            static_cast<SInt8>(minute),
                            static_cast<double>(second)};
    return CFGregorianDateGetAbsoluteTime(date, nullptr);
}

DoneRecorder::DoneRecorder() {
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, callback,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
}

DoneRecorder::~DoneRecorder() {
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this);
}

void DoneRecorder::callback(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                            CFDictionaryRef userInfo) {
    Outcome outcome;
    auto uuid =
        static_cast<CFStringRef>(CFDictionaryGetValue(userInfo, QenSubSDK::kQenSubmissionIDNotificationKey));
    outcome.uuid = uuid != nullptr ? text(uuid) : "";
    auto result = static_cast<CFNumberRef>(
        CFDictionaryGetValue(userInfo, QenSubSDK::kQenSubmissionResultNotificationKey));
    if (result != nullptr) CFNumberGetValue(result, kCFNumberSInt32Type, &outcome.result);
    auto interval = static_cast<CFNumberRef>(
        CFDictionaryGetValue(userInfo, QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey));
    if (interval != nullptr) {
        SInt32 seconds = 0;
        CFNumberGetValue(interval, kCFNumberSInt32Type, &seconds);
        outcome.retryInterval = seconds;
    }
    static_cast<DoneRecorder*>(observer)->_outcomes.push_back(outcome);
}

void DoneRecorder::waitFor(size_t count, double boundSeconds) {
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + boundSeconds;
    while (_outcomes.size() < count && CFAbsoluteTimeGetCurrent() < end) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
}

ZCFObject<CFMutableDictionaryRef> options(const std::vector<std::string>& urls, const char* method,
                                          double timeout) {
    ZCFObject<CFMutableDictionaryRef> result(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
    if (urls.size() == 1) {
        CFDictionarySetValue(result, QenSubSDK::kQenSubSDKSubmissionURLKey, url(urls[0]));
    } else {
        ZCFObject<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks), true);
        for (const std::string& each : urls)
            CFArrayAppendValue(list, url(each));
        CFDictionarySetValue(result, QenSubSDK::kQenSubSDKSubmissionURLKey, list);
    }
    CFDictionarySetValue(result, QenSubSDK::kQenHTTPTransmissionOptionsMethodKey, cf(method));
    if (timeout > 0)
        CFDictionarySetValue(result, QenSubSDK::kQenTransmissionOptionTimeoutKey, number(timeout));
    return result;
}

std::vector<Outcome> send(CFDictionaryRef sendOptions, QenSubSDK::Formatter* formatter,
                          const std::vector<Value>& values, double boundSeconds) {
    DoneRecorder recorder;
    ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
    ZStSharedObject<TestSubmission> submission(new TestSubmission, false);
    transmission->initializeWithOptions(sendOptions);
    if (formatter != nullptr) {
        for (const Value& each : values)
            formatter->formatSubmissionValue(each.key, each.value, transmission);
        formatter->finalize(transmission);
    }
    EXPECT_TRUE(transmission->beginSend(submission, CFRunLoopGetCurrent()));
    recorder.waitFor(1, boundSeconds);
    for (const Outcome& outcome : recorder.outcomes()) {
        EXPECT_EQ(outcome.uuid, text(static_cast<CFStringRef>(
                                    submission->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey))));
    }
    return recorder.outcomes();
}

} // namespace transport_test
