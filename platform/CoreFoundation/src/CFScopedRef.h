// Private helpers of the CoreFoundation sources: a scope holder that releases a CF object, and the
// UTF-8 text of a CF string.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <type_traits>

struct _CFReleaser {
    void operator()(CFTypeRef cf) const noexcept { CFRelease(cf); }
};

// _CFScopedRef<CFStringRef> holds one reference and releases it at scope end.
template <class Ref> using _CFScopedRef = std::unique_ptr<std::remove_pointer_t<Ref>, _CFReleaser>;

// The string's text as UTF-8; empty for NULL or when memory runs out.
inline std::string _CFStringToUTF8(CFStringRef string) {
    if (string == nullptr) return std::string();
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    if (size <= 0) return std::string();
    try {
        std::string text(static_cast<size_t>(size), '\0');
        if (!CFStringGetCString(string, &text[0], size, kCFStringEncodingUTF8)) return std::string();
        text.resize(std::char_traits<char>::length(text.c_str()));
        return text;
    } catch (...) {
        return std::string();
    }
}

inline CFStringRef _CFStringCreateWithUTF8(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}
