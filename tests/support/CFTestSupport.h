// Small helpers for tests that use CoreFoundation objects. Held<Ref> owns one reference and releases
// it at scope end (an empty holder releases nothing). cfString returns an owned string, or an empty
// holder for text that is not UTF-8. text never fails: it names what it could not convert.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace qensub_test {

struct Releaser {
    void operator()(CFTypeRef cf) const { CFRelease(cf); }
};

// Held<CFStringRef> holds a CFStringRef; Held<CFTypeRef> holds any CF object.
template <class Ref> using Held = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// A CF string with the UTF-8 bytes of utf8 (all of them, NUL bytes too).
inline Held<CFStringRef> cfString(const std::string& utf8) {
    return Held<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                                     static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8,
                                                     false));
}

// The UTF-8 text of a string, up to its first NUL; "<null>" for NULL, "<not a string>" for an object
// of another type and "<unconvertible>" when the string has no UTF-8 form.
inline std::string text(CFTypeRef value) {
    if (value == nullptr) return "<null>";
    if (CFGetTypeID(value) != CFStringGetTypeID()) return "<not a string>";
    CFStringRef string = static_cast<CFStringRef>(value);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, &out[0], size, kCFStringEncodingUTF8)) return "<unconvertible>";
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// Runs body on a new thread and waits for it; a new thread starts with a run loop of its own.
template <class Body> void onFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

} // namespace qensub_test
