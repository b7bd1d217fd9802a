#include "kinds/ServerURL.h"

#include <QenBase/ZCFObject.h>

namespace QenSubSDK::ServerURL {

Port readPort(CFTypeRef value, unsigned& port) {
    if (value == nullptr) {
        port = 0;
        return Port::Absent;
    }
    if (CFGetTypeID(value) != CFNumberGetTypeID()) return Port::WrongType;
    CFNumberRef number = static_cast<CFNumberRef>(value);
    SInt64 whole = 0;
    if (!CFNumberGetValue(number, kCFNumberSInt64Type, &whole)) return Port::OutOfRange;
    // Control files keep a port in a signed 16-bit number, so 32768 to 65535 come back negative. A
    // property-list round trip widens the number's type, so the type cannot tell such a port apart.
    if (whole < 0 && whole >= INT16_MIN) whole += 65536;
    if (whole < 0 || whole > 65535) return Port::OutOfRange;
    port = static_cast<unsigned>(whole);
    return Port::Valid;
}

CFStringRef acceptedScheme(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return nullptr;
    CFStringRef scheme = static_cast<CFStringRef>(value);
    for (CFStringRef accepted : {CFSTR("http"), CFSTR("https")})
        if (CFStringCompare(scheme, accepted, kCFCompareCaseInsensitive) == kCFCompareEqualTo) return scheme;
    return nullptr;
}

bool isHost(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    CFStringRef host = static_cast<CFStringRef>(value);
    if (CFStringGetLength(host) == 0) return false;
    for (CFStringRef forbidden : {CFSTR("/"), CFSTR("@"), CFSTR("?"), CFSTR("#")})
        if (CFStringFind(host, forbidden, 0).location != kCFNotFound) return false;
    return true;
}

bool isPath(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
           CFStringHasPrefix(static_cast<CFStringRef>(value), CFSTR("/"));
}

CFURLRef createURL(CFStringRef scheme, CFStringRef host, unsigned port, CFStringRef path) {
    if (scheme == nullptr) scheme = port == 443 ? CFSTR("https") : CFSTR("http");
    ZCFObject<CFStringRef> text(
        port == 80 || port == 443
            ? CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@://%@%@"), scheme, host, path)
            : CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@://%@:%d%@"), scheme, host,
                                       static_cast<int>(port), path),
        true);
    ZCFObject<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, text, nullptr), true);
    return url.release();
}

} // namespace QenSubSDK::ServerURL
