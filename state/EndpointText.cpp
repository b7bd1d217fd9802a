// See EndpointText.h.
#include "state/EndpointText.h"

#include <cctype>

namespace QenSubSDK {

bool isValidEndpointID(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    const CFStringRef text = static_cast<CFStringRef>(value);
    if (CFStringGetLength(text) != static_cast<CFIndex>(kEndpointIDLength)) return false;
    UniChar characters[kEndpointIDLength];
    CFStringGetCharacters(text, CFRangeMake(0, kEndpointIDLength), characters);
    for (size_t position = 0; position < kEndpointIDLength; ++position) {
        const UniChar c = characters[position];
        const bool wanted = isEndpointHyphenPosition(position) ? c == '-' : (c < 0x80 && std::isxdigit(c));
        if (!wanted) return false;
    }
    return true;
}

} // namespace QenSubSDK
