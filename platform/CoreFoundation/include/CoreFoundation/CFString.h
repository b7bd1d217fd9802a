// CFString (to be completed): UTF-16 code-unit strings.
#pragma once

#include <CoreFoundation/CFBase.h>

CF_EXPORT const __CFRuntimeClass __kCFStringClass;

// The public part of every string object. A constant string (CFSTR) carries its literal's bytes
// (ASCII or UTF-8) in _literal; strings made at run time derive from this struct and leave
// _literal NULL.
struct __CFString : __CFRuntimeBase {
    const char* _literal;
    CFIndex _literalLength;

    constexpr __CFString(const char* literal, CFIndex length)
        : __CFRuntimeBase(&__kCFStringClass, _kCFRuntimeFlagImmortal), _literal(literal), _literalLength(length) {}

protected:
    explicit __CFString(uint32_t flags) : __CFRuntimeBase(&__kCFStringClass, flags), _literal(nullptr), _literalLength(0) {}
};

template <char... chars>
struct __CFConstantStringHolder {
    static constexpr char bytes[] = {chars..., '\0'};
    static constexpr __CFString object{bytes, sizeof...(chars)};
};

// CFSTR("text") is the address of a constant-initialized, immortal string object, so constants such
// as `const CFStringRef kKey = CFSTR("key");` are valid before any static initializer runs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma clang diagnostic ignored "-Wgnu-string-literal-operator-template"
#endif
template <typename Char, Char... chars>
constexpr CFStringRef operator""_cfstr() {
    return &__CFConstantStringHolder<chars...>::object;
}
#pragma GCC diagnostic pop

#define CFSTR(cStr) (cStr##_cfstr)

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUnicode = 0x0100, // UTF-16 in host byte order
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
    kCFStringEncodingInvalidId = 0xffffffffU,
};

CF_EXPORT CFTypeID CFStringGetTypeID(void);
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CF_EXPORT Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
