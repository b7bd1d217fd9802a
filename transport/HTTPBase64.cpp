// Base64 text (RFC 4648 alphabet, padded, one line) of a byte buffer.
#include <QenSubmission/HTTP.h>

#include <cstdint>
#include <cstdlib>

namespace QenSubSDK {
namespace HTTP {

CFStringRef copyBase64ForData(const unsigned char* bytes, unsigned long length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    if (length == 0 || bytes == nullptr) return nullptr;
    const unsigned long groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    if (groups > (static_cast<unsigned long>(INT64_MAX) - 1) / 4) return nullptr;
    const unsigned long textLength = groups * 4;
    char* text = static_cast<char*>(std::malloc(textLength + 1));
    if (text == nullptr) return nullptr;

    char* out = text;
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned b1 = bytes[i], b2 = bytes[i + 1], b3 = bytes[i + 2];
        out[0] = kAlphabet[b1 >> 2];
        out[1] = kAlphabet[((b1 & 0x03) << 4) | (b2 >> 4)];
        out[2] = kAlphabet[((b2 & 0x0f) << 2) | (b3 >> 6)];
        out[3] = kAlphabet[b3 & 0x3f];
        out += 4;
    }
    if (i < length) { // one or two bytes left: pad to four characters
        const unsigned b1 = bytes[i];
        const unsigned b2 = i + 1 < length ? bytes[i + 1] : 0;
        out[0] = kAlphabet[b1 >> 2];
        out[1] = kAlphabet[((b1 & 0x03) << 4) | (b2 >> 4)];
        out[2] = i + 1 < length ? kAlphabet[(b2 & 0x0f) << 2] : '=';
        out[3] = '=';
        out += 4;
    }
    *out = '\0';

    CFStringRef string = CFStringCreateWithBytesNoCopy(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(textLength),
        kCFStringEncodingASCII, false, kCFAllocatorMalloc);
    if (string == nullptr) std::free(text);
    return string;
}

} // namespace HTTP
} // namespace QenSubSDK
