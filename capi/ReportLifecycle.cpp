// Making, reading, serializing and freeing reports through the C interface.
#include "capi/CallGuard.h"
#include "capi/ReportHandle.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/QenException.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using namespace QenSubSDK;
using namespace QenSubSDK::CInterface;

namespace QenSubSDK::CInterface {

ZCFObject<CFStringRef> makeString(const char* text, const char* what) {
    require(text, what);
    ZCFObject<CFStringRef> string(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text),
                                static_cast<CFIndex>(std::strlen(text)), kCFStringEncodingUTF8, false));
    if (!string) throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string(what) + " is not UTF-8 text");
    return string;
}

std::string utf8(CFStringRef string) {
    const CFIndex length = CFStringGetLength(string);
    std::string text(
        static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)), '\0');
    CFIndex used = 0;
    CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(&text[0]), static_cast<CFIndex>(text.size()), &used);
    text.resize(static_cast<std::size_t>(used));
    return text;
}

char* copyOut(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

qensub_report& reportOf(qensub_report* report) {
    require(report, "report");
    return *report;
}

const qensub_report& reportOf(const qensub_report* report) {
    require(report, "report");
    return *report;
}

void fillPing(qensub_report& report) {
    if (report.kind != QENSUB_KIND_STATPING) return;
    if (report.pingFilled && CFDictionaryGetCount(report.pendingPingValues) == 0) return;
    const CFStringRef module = StatPing::kModuleIDSubmissionValueKey;
    if (!CFDictionaryContainsKey(report.pendingPingValues, module) &&
        report.submission->getSubmissionDataValue(module) == nullptr)
        throw CallFailure(QENSUB_ERROR_INCOMPLETE, "a statistics ping needs a \"module\" value");
    static_cast<StatPing::Submission&>(*report.submission)
        .setSubmissionDataValues(report.pendingPingValues, static_cast<const void*>(nullptr));
    CFDictionaryRemoveAllValues(report.pendingPingValues);
    report.pingFilled = true;
}

} // namespace QenSubSDK::CInterface

namespace {

ZCFObject<CFMutableDictionaryRef> makePending() {
    return ZCFObject<CFMutableDictionaryRef>(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
}

// The product or component of a detection or sample: text without "/", which joins the binding.
ZCFObject<CFStringRef> bindingPart(const char* text, const char* what) {
    if (text == nullptr || *text == '\0')
        throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string("a detection or sample needs a ") + what);
    if (std::strchr(text, '/') != nullptr)
        throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string("the ") + what + " must not contain \"/\"");
    return makeString(text, what);
}

std::unique_ptr<qensub_report> makeReport(int kind, const char* product, const char* component) {
    std::unique_ptr<qensub_report> report(new qensub_report());
    if (kind == QENSUB_KIND_STATPING) {
        report->kind = QENSUB_KIND_STATPING;
        report->pendingPingValues = makePending();
        if (product != nullptr || component != nullptr)
            throw CallFailure(QENSUB_ERROR_ARGUMENT, "a statistics ping takes no product or component");
        report->submission.reset(new StatPing::Submission(), false);
        report->submission->setProperty(kQenSubSDKSubmissionControlIDKey,
                                        makeString(StatPing::kServiceBinding, "service").get());
        report->submission->setProperty(kQenSubSDKSubmissionControlProductKey,
                                        makeString(StatPing::kProductNameBinding, "product").get());
        report->submission->setProperty(kQenSubSDKSubmissionControlComponentKey,
                                        makeString(StatPing::kComponentBinding, "component").get());
        return report;
    }
    if (kind != QENSUB_KIND_DETECTION && kind != QENSUB_KIND_SAMPLE)
        throw CallFailure(QENSUB_ERROR_UNKNOWN_NAME, "unknown kind " + std::to_string(kind));
    report->kind = static_cast<qensub_kind>(kind);
    ZCFObject<CFStringRef> productName = bindingPart(product, "product");
    ZCFObject<CFStringRef> componentName = bindingPart(component, "component");
    if (kind == QENSUB_KIND_DETECTION) {
        report->submission.reset(new DIS::Detection(), false);
        report->submission->setProperty(kQenSubSDKSubmissionControlIDKey, DIS::kDISPingServiceName);
    } else {
        report->submission.reset(new DIS::Sample(), false);
        report->submission->setProperty(kQenSubSDKSubmissionControlIDKey, DIS::kDISSubmissionServiceName);
    }
    report->submission->setProperty(kQenSubSDKSubmissionControlProductKey, productName.get());
    report->submission->setProperty(kQenSubSDKSubmissionControlComponentKey, componentName.get());
    return report;
}

// The kind a serialized report's control ID names, or 0.
int kindOfControlID(const void* controlID) {
    if (controlID == nullptr || CFGetTypeID(controlID) != CFStringGetTypeID()) return 0;
    if (CFEqual(controlID, DIS::kDISPingServiceName)) return QENSUB_KIND_DETECTION;
    if (CFEqual(controlID, DIS::kDISSubmissionServiceName)) return QENSUB_KIND_SAMPLE;
    ZCFObject<CFStringRef> ping(
        CFStringCreateWithCString(kCFAllocatorDefault, StatPing::kServiceBinding, kCFStringEncodingASCII),
        true);
    return CFEqual(controlID, ping) ? QENSUB_KIND_STATPING : 0;
}

std::unique_ptr<qensub_report> readReport(const void* bytes, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<CFIndex>::max()))
        throw CallFailure(QENSUB_ERROR_ARGUMENT, "size is too large");
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault,
                                                          static_cast<const UInt8*>(bytes),
                                                          static_cast<CFIndex>(size), kCFAllocatorNull),
                              true);
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list) throw CallFailure(QENSUB_ERROR_NOT_A_REPORT, "the bytes are not a property list");
    const void* properties =
        CFGetTypeID(list) == CFDictionaryGetTypeID()
            ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(list.get()), CFSTR("Properties"))
            : nullptr;
    if (properties == nullptr || CFGetTypeID(properties) != CFDictionaryGetTypeID())
        throw CallFailure(QENSUB_ERROR_NOT_A_REPORT, "the property list is not a serialized report");
    const int kind = kindOfControlID(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(properties), kQenSubSDKSubmissionControlIDKey));
    if (kind == 0) throw CallFailure(QENSUB_ERROR_NOT_A_REPORT, "the report is of no kind this SDK knows");

    std::unique_ptr<qensub_report> report(new qensub_report());
    report->kind = static_cast<qensub_kind>(kind);
    if (kind == QENSUB_KIND_STATPING) report->pendingPingValues = makePending();
    report->pingFilled = true; // its values were filled when it was made
    try {
        if (kind == QENSUB_KIND_DETECTION)
            report->submission.reset(new DIS::Detection(list.get()), false);
        else if (kind == QENSUB_KIND_SAMPLE)
            report->submission.reset(new DIS::Sample(list.get()), false);
        else
            report->submission.reset(new StatPing::Submission(list.get()), false);
    } catch (const QenException::RuntimeError& error) {
        throw CallFailure(QENSUB_ERROR_NOT_A_REPORT,
                          std::string("the report does not rebuild: ") + error.what());
    }
    return report;
}

} // namespace

extern "C" {

qensub_status qensub_report_create(qensub_kind kind, const char* product, const char* component,
                                   qensub_report** out_report, qensub_error* error) {
    return guard(error, [&] {
        require(out_report, "out_report");
        *out_report = makeReport(numberOf(kind), product, component).release();
    });
}

void qensub_report_free(qensub_report* report) {
    delete report;
}

qensub_status qensub_report_get_kind(const qensub_report* report, qensub_kind* out_kind,
                                     qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_kind, "out_kind");
        *out_kind = held.kind;
    });
}

qensub_status qensub_report_copy_uuid(const qensub_report* report, char** out_text, qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_text, "out_text");
        const void* uuid = held.submission->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey);
        if (uuid == nullptr || CFGetTypeID(uuid) != CFStringGetTypeID())
            throw CallFailure(QENSUB_ERROR_NOT_FOUND, "the report has no \"uuid\"");
        *out_text = copyOut(utf8(static_cast<CFStringRef>(uuid)));
    });
}

qensub_status qensub_report_serialize(qensub_report* report, void** out_bytes, size_t* out_size,
                                      qensub_error* error) {
    return guard(error, [&] {
        qensub_report& held = reportOf(report);
        require(out_bytes, "out_bytes");
        require(out_size, "out_size");
        fillPing(held);
        ZCFObject<CFDataRef> data(static_cast<CFDataRef>(held.submission->copySerializedData(true)));
        if (!data)
            throw CallFailure(QENSUB_ERROR_INCOMPLETE,
                              "the report has no values, or no service, product and component");
        const size_t size = static_cast<size_t>(CFDataGetLength(data));
        void* block = std::malloc(size > 0 ? size : 1);
        if (block == nullptr) throw std::bad_alloc();
        std::memcpy(block, CFDataGetBytePtr(data), size);
        *out_bytes = block;
        *out_size = size;
    });
}

qensub_status qensub_report_from_bytes(const void* bytes, size_t size, qensub_report** out_report,
                                       qensub_error* error) {
    return guard(error, [&] {
        require(bytes, "bytes");
        require(out_report, "out_report");
        *out_report = readReport(bytes, size).release();
    });
}

} // extern "C"
