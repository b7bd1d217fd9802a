// CFPropertyListIsValid: whether an object tree can be written in a format.
//
// Strings, data, arrays and dictionaries with string keys in every format; numbers, booleans and dates
// too in the XML and binary formats. Nesting beyond kCFPropertyListMaxDepth and containers that
// contain themselves are invalid (neither can be written).
#include "CFPropertyListInternal.h"

#include <algorithm>

namespace cfplist {
namespace {

class Validator {
public:
    explicit Validator(bool openStep) : _openStep(openStep) {}

    bool valid(CFTypeRef cf, CFIndex depth) {
        if (cf == nullptr) return false;
        CFTypeID type = CFGetTypeID(cf);
        if (type == CFStringGetTypeID() || type == CFDataGetTypeID()) return true;
        if (type == CFNumberGetTypeID() || type == CFBooleanGetTypeID() || type == CFDateGetTypeID())
            return !_openStep;
        if (type != CFArrayGetTypeID() && type != CFDictionaryGetTypeID()) return false;
        if (depth >= kCFPropertyListMaxDepth) return false;
        if (std::find(_ancestors.begin(), _ancestors.end(), cf) != _ancestors.end()) return false;
        _ancestors.push_back(cf);
        bool ok = true;
        if (type == CFArrayGetTypeID()) {
            CFArrayRef array = static_cast<CFArrayRef>(cf);
            for (CFIndex i = 0, n = CFArrayGetCount(array); ok && i < n; ++i)
                ok = valid(CFArrayGetValueAtIndex(array, i), depth + 1);
        } else {
            CFDictionaryRef dict = static_cast<CFDictionaryRef>(cf);
            size_t count = size_t(CFDictionaryGetCount(dict));
            std::vector<const void*> keys(count), values(count);
            CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
            for (size_t i = 0; ok && i < count; ++i)
                ok = keys[i] != nullptr && CFGetTypeID(keys[i]) == CFStringGetTypeID() &&
                     valid(values[i], depth + 1);
        }
        _ancestors.pop_back();
        return ok;
    }

private:
    bool _openStep;
    std::vector<CFTypeRef> _ancestors;
};

} // namespace
} // namespace cfplist

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListOpenStepFormat && format != kCFPropertyListXMLFormat_v1_0 &&
        format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    cfplist::Validator validator(format == kCFPropertyListOpenStepFormat);
    return validator.valid(plist, 0);
}
