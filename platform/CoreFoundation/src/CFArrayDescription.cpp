// Text helpers for collection descriptions.
#include "CFArrayDescription.h"

#include <cstdio>
#include <vector>

namespace CFCollections {

void appendCollectionHeader(std::string& text, const char* className, CFTypeRef cf, CFIndex count) {
    char head[200];
    // snprintf cuts the header at 199 characters, so a very long class name shortens the text
    // instead of overrunning head.
    std::snprintf(head, sizeof head, "<%s %p [%p]>{type = %s, count = %ld, ", className, cf,
                  static_cast<const void*>(kCFAllocatorSystemDefault),
                  _CFIsMutable(cf) ? "mutable" : "immutable", count);
    text += head;
}

void appendValueDescription(std::string& text, CFStringRef (*copyDescription)(const void*),
                            const void* value) {
    CFStringRef description = copyDescription != nullptr ? copyDescription(value) : nullptr;
    if (description == nullptr) {
        char pointer[40];
        std::snprintf(pointer, sizeof pointer, "<%p>", value);
        text += pointer;
        return;
    }
    // The size is a worst-case byte count plus one for the terminating NUL. A length too large to
    // compute comes back as kCFNotFound, which is -1, so size becomes 0 and the check below skips
    // the conversion.
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(description), kCFStringEncodingUTF8) + 1;
    if (size > 0) {
        try {
            std::vector<char> buffer(static_cast<size_t>(size));
            if (CFStringGetCString(description, buffer.data(), size, kCFStringEncodingUTF8))
                text += buffer.data();
        } catch (...) {
            // Out of memory: the description goes without this value.
        }
    }
    // The reference from copyDescription is given up here, after the try block, so it is released
    // whether or not the text could be added.
    CFRelease(description);
}

CFStringRef createStringFromUTF8(const std::string& text) {
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

} // namespace CFCollections
