// Base64 text (RFC 4648 alphabet, padded, one line) of a byte buffer.
#include <QenSubmission/HTTP.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace QenSubSDK {
namespace HTTP {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The two characters of every 12-bit value, so a group of three bytes takes two look-ups.
struct PairTable {
    char pairs[4096][2];
    PairTable() {
        for (unsigned i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 0x3f];
        }
    }
};

} // namespace

CFStringRef copyBase64ForData(const unsigned char* bytes, unsigned long length) {
    static const PairTable table;
    if (length == 0 || bytes == nullptr) return nullptr;
    const unsigned long groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    if (groups > (static_cast<unsigned long>(INT64_MAX) - 1) / 4) return nullptr;
    const unsigned long textLength = groups * 4;
    char* text = static_cast<char*>(std::malloc(textLength + 1));
    if (text == nullptr) return nullptr;

    char* out = text;
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned group = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        std::memcpy(out, table.pairs[group >> 12], 2);
        std::memcpy(out + 2, table.pairs[group & 0xfff], 2);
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
