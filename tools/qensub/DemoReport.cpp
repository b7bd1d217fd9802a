// The sample report of `qensub demo`.
#include "DemoReport.h"

#include <QenBase/ZCFObject.h>

namespace qensub {

const char* const DemoReport::kService = "DemoReport";
const char* const DemoReport::kProduct = "QenSubTool";
const char* const DemoReport::kComponent = "Demo";

namespace {

ZCFObject<CFStringRef> makeString(const char* text) {
    return ZCFObject<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8),
                                  true);
}

} // namespace

DemoReport::DemoReport() {
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, makeString(kService));
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, makeString(kProduct));
    setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, makeString(kComponent));
    int priority = 2;
    ZCFObject<CFNumberRef> priorityNumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &priority),
                                          true);
    setProperty(QenSubSDK::kQenSubSDKSubmissionPriorityKey, priorityNumber);

    setSubmissionDataValue(CFSTR("threatName"), makeString("EICAR-Test-File"));
    setSubmissionDataValue(CFSTR("filePath"), makeString("/Users/demo/Downloads/eicar.com"));
    long long fileSize = 68;
    ZCFObject<CFNumberRef> size(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &fileSize), true);
    setSubmissionDataValue(CFSTR("fileSize"), size);
    double score = 0.97;
    ZCFObject<CFNumberRef> scoreNumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &score),
                                       true);
    setSubmissionDataValue(CFSTR("score"), scoreNumber);
    ZCFObject<CFDateRef> detected(CFDateCreate(kCFAllocatorDefault, 788918400.0), true); // 2026-01-01 UTC
    setSubmissionDataValue(CFSTR("detectedAt"), detected);
    static const UInt8 digest[] = {0x3d, 0xb5, 0x3d, 0x2e, 0x7a, 0x4f, 0x6a, 0x45};
    ZCFObject<CFDataRef> digestData(CFDataCreate(kCFAllocatorDefault, digest, sizeof digest), true);
    setSubmissionDataValue(CFSTR("digestPrefix"), digestData);
}

DemoReport::DemoReport(const void* serialized) : QenSubSDK::Submission(serialized) {}

QenSubSDK::Submission* DemoReport::create(const void* serialized) {
    return new DemoReport(serialized);
}

bool DemoReport::copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                                    CFDictionaryRef*) {
    return false;
}

} // namespace qensub
