#include "submission/ComponentSettings.h"

#include "submission/ControlFileDocument.h"

#include <QenSubmission/Submission.h>

#include <QenBase/QenBase.h>

#include <libxml/xpath.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace QenSubSDK {

namespace {

// A limit is the element's text read as an XPath number and rounded down. Text that is no number
// (empty, "abc", NaN) or whose value lies outside the signed 32-bit range, after scaling, gives no
// limit at all rather than an arbitrary one.
std::optional<SInt32> limitValue(xmlNodePtr element, double scale = 1.0) {
    const std::string text = elementText(element);
    const double number = std::floor(xmlXPathCastStringToNumber(BAD_CAST text.c_str())) * scale;
    if (std::isnan(number) || number < static_cast<double>(INT32_MIN) ||
        number > static_cast<double>(INT32_MAX)) {
        return std::nullopt;
    }
    return static_cast<SInt32>(number);
}

// The "port" attribute as atoi reads it (leading decimal digits), kept in a signed 16-bit number.
SInt16 portValue(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<SInt16>(static_cast<UInt16>(static_cast<unsigned long>(value) & 0xFFFFu));
}

void setNumber(CFMutableDictionaryRef properties, CFStringRef key, CFNumberType type, const void* value) {
    ZCFObject<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, type, value), true);
    CFDictionarySetValue(properties, key, number.get());
}

void setLimit(CFMutableDictionaryRef properties, CFStringRef key, std::optional<SInt32> value,
              bool writeZero) {
    if (!value || (*value == 0 && !writeZero)) return;
    setNumber(properties, key, kCFNumberSInt32Type, &*value);
}

// A server dictionary, or NULL when the element lacks a host name or a "URI".
CFMutableDictionaryRef copyServer(xmlNodePtr element) {
    const std::string host = elementText(element);
    const std::string uri = attributeText(element, "URI");
    if (host.empty() || uri.empty()) return nullptr;
    ZCFObject<CFMutableDictionaryRef> server(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                                       &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks),
                                             true);
    setStringProperty(server.get(), kQenSubSDKSubmissionServerNameKey, host.c_str());
    setStringProperty(server.get(), kQenSubSDKSubmissionServerURIKey, uri.c_str());
    const std::string port = attributeText(element, "port");
    if (!port.empty()) {
        const SInt16 value = portValue(port);
        setNumber(server.get(), kQenSubSDKSubmissionServerPortKey, kCFNumberSInt16Type, &value);
    }
    const std::string proto = attributeText(element, "proto");
    if (!proto.empty()) setStringProperty(server.get(), kQenSubSDKSubmissionServerProtocolKey, proto.c_str());
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(server.get())));
}

void mergeInto(CFMutableDictionaryRef properties, CFDictionaryRef entries) {
    CFDictionaryApplyFunction(
        entries,
        [](const void* key, const void* value, void* context) {
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(context), key, value);
        },
        properties);
}

} // namespace

void setStringProperty(CFMutableDictionaryRef properties, CFStringRef key, const char* text) {
    ZCFObject<CFStringRef> value(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8),
                                 true);
    CFDictionarySetValue(properties, key, value.get());
}

void addComponentSettings(xmlNodePtr component, CFMutableDictionaryRef properties) {
    ZCFObject<CFMutableArrayRef> servers(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks),
                                         true);
    for (xmlNodePtr child = component->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (isElementNamed(child, "dailyLimit")) {
            setLimit(properties, kQenSubSDKSubmissionDailyLimitKey, limitValue(child), false);
        } else if (isElementNamed(child, "maxSize")) {
            setLimit(properties, kQenSubSDKSubmissionMaxSizeKey, limitValue(child), false);
        } else if (isElementNamed(child, "retryLimitDays")) {
            setLimit(properties, kQenSubSDKSubmissionRetryLimitDaysKey, limitValue(child), false);
        } else if (isElementNamed(child, "retryFrequencyMinHours")) {
            // The file gives hours; the property holds seconds.
            setLimit(properties, kQenSubSDKSubmissionRetryIntervalKey, limitValue(child, 3600.0), false);
        } else if (isElementNamed(child, "submissionDelay")) {
            setLimit(properties, kQenSubSDKSubmissionDelayKey, limitValue(child), false);
        } else if (isElementNamed(child, "probability")) {
            setLimit(properties, kQenSubSDKSubmissionProbabilityKey, limitValue(child), true);
        } else if (isElementNamed(child, "server")) {
            ZCFObject<CFMutableDictionaryRef> server(copyServer(child), false);
            if (server.get() != nullptr) CFArrayAppendValue(servers.get(), server.get());
        }
    }
    // One usable server becomes top-level properties; any other count is written as the list.
    if (CFArrayGetCount(servers.get()) == 1) {
        mergeInto(properties, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(servers.get(), 0)));
    } else {
        CFDictionarySetValue(properties, kQenSubSDKSubmissionServerListKey, servers.get());
    }
}

} // namespace QenSubSDK
