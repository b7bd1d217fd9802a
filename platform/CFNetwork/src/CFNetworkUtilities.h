// Private helpers of the CFNetwork sources: a scope holder for CF objects and UTF-8 conversions.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <type_traits>

namespace cfnetwork {

struct Releaser {
    void operator()(CFTypeRef cf) const noexcept { CFRelease(cf); }
};

// ScopedRef<CFStringRef> holds one reference and releases it at scope end.
template <class Ref> using ScopedRef = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// A string's storage in one call: its ASCII bytes (not NUL-terminated; "" when empty) and their
// count, or NULL when it holds UTF-16 units or is not a string.
inline const char* asciiBytes(CFStringRef string, size_t* length) {
    _CFStringContents contents;
    if (!_CFStringGetContents(string, &contents) || contents.utf16 != nullptr) return nullptr;
    *length = static_cast<size_t>(contents.length);
    return contents.ascii != nullptr ? reinterpret_cast<const char*>(contents.ascii) : "";
}

// The string's text as UTF-8; false (and *out empty) for NULL, a non-string or no memory.
inline bool toUTF8(CFStringRef string, std::string* out) {
    out->clear();
    if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return false;
    size_t asciiLength = 0;
    if (const char* bytes = asciiBytes(string, &asciiLength)) { // ASCII is UTF-8
        try {
            out->assign(bytes, asciiLength);
        } catch (...) {
            return false;
        }
        return true;
    }
    CFIndex length = CFStringGetLength(string);
    CFIndex size = 0;
    CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    try {
        out->resize(static_cast<size_t>(size));
    } catch (...) {
        return false;
    }
    if (size > 0)
        CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(&(*out)[0]), size, nullptr);
    return true;
}

// Whether the first length bytes of a and b are the same ASCII text, letter case aside (whatever the
// C library's locale).
inline bool equalIgnoringASCIICase(const char* a, const char* b, size_t length) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (size_t i = 0; i < length; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

inline std::string utf8(CFStringRef string) {
    std::string text;
    toUTF8(string, &text);
    return text;
}

// Bytes as a string: UTF-8 when valid, else ISO Latin-1 (header bytes from the wire may be either).
inline CFStringRef createString(const char* bytes, size_t length) {
    auto data = reinterpret_cast<const UInt8*>(bytes);
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, data, static_cast<CFIndex>(length), kCFStringEncodingUTF8, false);
    if (s == nullptr)
        s = CFStringCreateWithBytes(nullptr, data, static_cast<CFIndex>(length), kCFStringEncodingISOLatin1,
                                    false);
    return s;
}

inline CFStringRef createString(const std::string& text) {
    return createString(text.data(), text.size());
}

} // namespace cfnetwork
