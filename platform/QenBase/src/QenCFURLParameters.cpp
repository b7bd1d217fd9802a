#include <QenBase/QenCFURLParameters.h>

#include <QenBase/ZCFObject.h>

#include <string>
#include <vector>

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The string's bytes in encoding, percent-escaped, appended to out; false when it has no such form.
bool appendEscaped(std::string& out, CFStringRef string, CFStringEncoding encoding) {
    const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
    CFIndex size = 0;
    if (CFStringGetBytes(string, whole, encoding, 0, false, nullptr, 0, &size) != whole.length) return false;
    std::vector<UInt8> bytes(static_cast<size_t>(size));
    CFStringGetBytes(string, whole, encoding, 0, false, bytes.data(), size, nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    for (UInt8 byte : bytes) {
        if (isUnreserved(byte)) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return true;
}

// A parameter value as text; NULL for a value of a type that is not sent.
CFStringRef copyValueText(CFTypeRef value) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return static_cast<CFStringRef>(CFRetain(value));
    if (type == CFBooleanGetTypeID())
        return CFStringCreateWithCString(kCFAllocatorDefault,
                                         CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "1" : "0",
                                         kCFStringEncodingASCII);
    if (type != CFNumberGetTypeID()) return nullptr;
    CFNumberRef number = static_cast<CFNumberRef>(value);
    if (CFNumberIsFloatType(number)) {
        double real = 0;
        if (!CFNumberGetValue(number, kCFNumberDoubleType, &real)) return nullptr;
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%f"), real);
    }
    long long integer = 0;
    if (!CFNumberGetValue(number, kCFNumberLongLongType, &integer)) return nullptr;
    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%qi"), integer);
}

// The URL's text as UTF-8 (URL text is ASCII once escaped).
bool urlText(CFURLRef url, std::string& out) {
    ZCFObject<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
    if (!absolute) return false;
    CFStringRef string = CFURLGetString(absolute);
    const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
    CFIndex size = 0;
    if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size) != whole.length)
        return false;
    out.assign(static_cast<size_t>(size), '\0');
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(&out[0]), size,
                     nullptr);
    return true;
}

} // namespace

CFURLRef QenCFURLCreateURLAppendingParametersWithEncoding(CFURLRef url, CFDictionaryRef parameters,
                                                          CFStringEncoding encoding) {
    if (url == nullptr || parameters == nullptr || CFGetTypeID(url) != CFURLGetTypeID() ||
        CFGetTypeID(parameters) != CFDictionaryGetTypeID())
        return nullptr;
    std::string text;
    if (!urlText(url, text)) return nullptr;
    const size_t hash = text.find('#');
    const std::string fragment = hash == std::string::npos ? "" : text.substr(hash);
    std::string query;
    const CFIndex count = CFDictionaryGetCount(parameters);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(parameters, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) continue;
        ZCFObject<CFStringRef> value(copyValueText(values[i]));
        if (!value) continue;
        if (!query.empty()) query += '&';
        if (!appendEscaped(query, static_cast<CFStringRef>(keys[i]), encoding)) return nullptr;
        query += '=';
        if (!appendEscaped(query, value, encoding)) return nullptr;
    }
    std::string result = text.substr(0, hash);
    if (!query.empty()) {
        const size_t mark = result.find('?');
        if (mark == std::string::npos) {
            result += '?';
        } else if (mark + 1 < result.size() && result.back() != '&') {
            result += '&';
        }
        result += query;
    }
    result += fragment;
    return CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(result.data()),
                                static_cast<CFIndex>(result.size()), kCFStringEncodingUTF8, nullptr);
}
