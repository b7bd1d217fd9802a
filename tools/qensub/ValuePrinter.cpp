// Human-readable text for the CF values of a submission.
#include "ValuePrinter.h"

#include "CFText.h"

#include <QenBase/ZCFObject.h>

#include <algorithm>
#include <cinttypes>
#include <utility>
#include <vector>

namespace qensub {

std::string utf8(CFStringRef string) {
    return qensub_engine::utf8(string);
}

namespace {

std::string describeNumber(CFNumberRef number) {
    char text[64];
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        std::snprintf(text, sizeof text, "%g", value);
    } else {
        int64_t value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        std::snprintf(text, sizeof text, "%" PRId64, value);
    }
    return text;
}

std::string describeDate(CFDateRef date) {
    CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(CFDateGetAbsoluteTime(date), nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(g.year), g.month,
                  g.day, g.hour, g.minute, static_cast<int>(g.second));
    return text;
}

std::string describeData(CFDataRef data) {
    std::string text = "<";
    const UInt8* bytes = CFDataGetBytePtr(data);
    for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text + ">";
}

} // namespace

std::string describeValue(CFTypeRef value) {
    if (value == nullptr) return "(null)";
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return "\"" + utf8(static_cast<CFStringRef>(value)) + "\"";
    if (type == CFNumberGetTypeID()) return describeNumber(static_cast<CFNumberRef>(value));
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (type == CFDateGetTypeID()) return describeDate(static_cast<CFDateRef>(value));
    if (type == CFDataGetTypeID()) return describeData(static_cast<CFDataRef>(value));
    ZCFObject<CFStringRef> description(CFCopyDescription(value));
    return utf8(description);
}

void printDictionary(std::FILE* out, CFDictionaryRef dictionary) {
    CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    std::vector<std::pair<std::string, std::string>> lines;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef key = keys[i];
        std::string keyText = CFGetTypeID(key) == CFStringGetTypeID() ? utf8(static_cast<CFStringRef>(key))
                                                                      : describeValue(key);
        lines.emplace_back(keyText, describeValue(values[i]));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines)
        std::fprintf(out, "  %s = %s\n", line.first.c_str(), line.second.c_str());
}

} // namespace qensub
