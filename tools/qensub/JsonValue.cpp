// CF values as JSON for `qensub inspect --json` and `qensub status --json`.
#include "JsonValue.h"

#include "ValuePrinter.h"

#include <QenBase/ZCFObject.h>
#include <QenSubmission/HTTP.h>

#include <cmath>
#include <map>
#include <vector>

namespace qensub {

std::string keyText(CFTypeRef key) {
    if (key && CFGetTypeID(key) == CFStringGetTypeID()) return utf8(static_cast<CFStringRef>(key));
    return describeValue(key);
}

nlohmann::ordered_json jsonObject(CFDictionaryRef dictionary) {
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    std::map<std::string, CFTypeRef> sorted;
    for (CFIndex i = 0; i < count; ++i)
        sorted.emplace(keyText(keys[i]), values[i]);
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& entry : sorted)
        object[entry.first] = jsonValue(entry.second);
    return object;
}

nlohmann::ordered_json jsonValue(CFTypeRef value) {
    if (!value) return nullptr;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return utf8(static_cast<CFStringRef>(value));
    if (type == CFBooleanGetTypeID())
        return static_cast<bool>(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        CFNumberRef number = static_cast<CFNumberRef>(value);
        if (!CFNumberIsFloatType(number)) {
            long long integer = 0;
            CFNumberGetValue(number, kCFNumberLongLongType, &integer);
            return integer;
        }
        double real = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &real);
        return std::isfinite(real) ? nlohmann::ordered_json(real)
                                   : nlohmann::ordered_json(describeValue(value));
    }
    if (type == CFDateGetTypeID()) return describeValue(value);
    if (type == CFDataGetTypeID()) {
        CFDataRef data = static_cast<CFDataRef>(value);
        if (CFDataGetLength(data) == 0) return "";
        ZCFObject<CFStringRef> text(QenSubSDK::HTTP::copyBase64ForData(
            CFDataGetBytePtr(data), static_cast<unsigned long>(CFDataGetLength(data))));
        return utf8(text);
    }
    if (type == CFURLGetTypeID()) {
        ZCFObject<CFURLRef> absolute(CFURLCopyAbsoluteURL(static_cast<CFURLRef>(value)));
        return utf8(CFURLGetString(absolute ? absolute.get() : static_cast<CFURLRef>(value)));
    }
    if (type == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(value);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            list.push_back(jsonValue(CFArrayGetValueAtIndex(array, i)));
        return list;
    }
    if (type == CFDictionaryGetTypeID()) return jsonObject(static_cast<CFDictionaryRef>(value));
    if (type == CFNullGetTypeID()) return nullptr;
    return describeValue(value);
}

} // namespace qensub
