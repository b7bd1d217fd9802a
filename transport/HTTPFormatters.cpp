// The post-data and header formatters of HTTP requests.
#include <QenSubmission/HTTPFormatters.h>

#include "NumberText.h"

#include <QenSubmission/HTTP.h>
#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <algorithm>
#include <typeinfo>

namespace QenSubSDK {

namespace {

bool isString(const void* value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// Whether the text holds CR, LF or NUL, with which a key or value could end its body line early and
// add lines of its own.
bool breaksLine(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    UniChar block[64];
    for (CFIndex start = 0; start < length; start += 64) {
        const CFIndex count = std::min<CFIndex>(64, length - start);
        CFStringGetCharacters(text, CFRangeMake(start, count), block);
        for (CFIndex i = 0; i < count; ++i)
            if (block[i] == '\r' || block[i] == '\n' || block[i] == 0) return true;
    }
    return false;
}

// A body line's value: strings as they are, numbers and dates rendered, anything else NULL.
CFStringRef copyValueText(const void* value) {
    if (value == nullptr) return nullptr;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return static_cast<CFStringRef>(CFRetain(value));
    if (type == CFNumberGetTypeID()) return copyNumberText(static_cast<CFNumberRef>(value));
    if (type == CFDateGetTypeID()) return HTTP::copyInternetTimeForDate(static_cast<CFDateRef>(value));
    return nullptr;
}

// The transmission as an HTTPTransmission, or NULL. A formatter sees one value after another for the
// same transmission: the exact type is compared first, which costs less than a search of the bases.
HTTPTransmission* httpTransmissionOf(Transmission* transmission) {
    if (transmission != nullptr && typeid(*transmission) == typeid(HTTPTransmission))
        return static_cast<HTTPTransmission*>(transmission);
    return dynamic_cast<HTTPTransmission*>(transmission);
}

} // namespace

HTTPPostDataFormatter::HTTPPostDataFormatter() : _body(CFStringCreateMutable(kCFAllocatorDefault, 0)) {
    if (_body == nullptr) throw QenException::BadAlloc();
}

HTTPPostDataFormatter::~HTTPPostDataFormatter() {
    CFRelease(_body);
}

bool HTTPPostDataFormatter::formatSubmissionValue(const void* key, const void* value, Transmission*) {
    if (!isString(key) || breaksLine(static_cast<CFStringRef>(key))) return false;
    ZCFObject<CFStringRef> text(copyValueText(value));
    if (!text || breaksLine(text)) return false;
    CFStringAppendFormat(_body, nullptr, CFSTR("%@: %@\r\n"), key, text.get());
    return true;
}

void HTTPPostDataFormatter::finalize(Transmission* transmission) {
    HTTPTransmission* theTransmission = httpTransmissionOf(transmission);
    if (theTransmission == nullptr) return;
    CFStringAppend(_body, CFSTR("\r\n"));
    ZCFObject<CFDataRef> theData(
        CFStringCreateExternalRepresentation(kCFAllocatorDefault, _body, kCFStringEncodingASCII, 0), true);
    if (!theTransmission->setHTTPBody(theData)) {
        throw QenException::LogicError("theTransmission->setHTTPBody( theData )");
    }
}

HTTPHeaderFormatter::HTTPHeaderFormatter() {}

HTTPHeaderFormatter::~HTTPHeaderFormatter() {}

bool HTTPHeaderFormatter::formatSubmissionValue(const void* key, const void* value,
                                                Transmission* transmission) {
    HTTPTransmission* theTransmission = httpTransmissionOf(transmission);
    if (theTransmission == nullptr || !isString(key)) return false;
    return theTransmission->addHTTPHeader(static_cast<CFStringRef>(key), static_cast<CFTypeRef>(value));
}

} // namespace QenSubSDK
