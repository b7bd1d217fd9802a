// Texts and bytes for the event translator.
#include "translate/TextValues.h"

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <cstdint>

namespace QenSubSDK {
namespace translate {

namespace {

// Length of the well-formed UTF-8 sequence at p (1 to 4 bytes), or 0 when it is malformed.
unsigned long sequenceLength(const unsigned char* p, unsigned long available) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    unsigned long length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong form
        if (lead == 0xED) high = 0x9F; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // no overlong form
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high) return 0;
    for (unsigned long i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

} // namespace

bool isValidUTF8(const unsigned char* bytes, unsigned long size) {
    for (unsigned long i = 0; i < size;) {
        const unsigned long length = sequenceLength(bytes + i, size - i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool isValidUTF32LE(const unsigned char* bytes, unsigned long size) {
    for (unsigned long i = 0; i + 4 <= size; i += 4) {
        const uint32_t unit = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                              uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24;
        if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) return false;
    }
    return true;
}

bool copyUTF16Bytes(const unsigned char* utf8, unsigned long size, bool includeBOM, std::vector<UInt8>& out) {
    if (size == 0 || !isValidUTF8(utf8, size)) return false;
    ZCFObject<CFStringRef> string(CFStringCreateWithBytes(kCFAllocatorDefault, utf8,
                                                          static_cast<CFIndex>(size), kCFStringEncodingUTF8,
                                                          false),
                                  true);
    const CFIndex length = CFStringGetLength(string);
    out.resize(static_cast<size_t>(length + 1) * 2); // every UTF-16 unit and the mark
    CFIndex written = 0;
    if (CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUnicode, 0, includeBOM, out.data(),
                         static_cast<CFIndex>(out.size()), &written) <= 0) {
        throw QenException::LogicError(
            "::CFStringGetBytes( inIncomingRef, CFRangeMake(0, ::CFStringGetLength(inIncomingRef)), "
            "inEncoding, 0, inIncludeBOM, (UInt8 *) theBytes.Get(), theSize, &outSize ) <= 0");
    }
    out.resize(static_cast<size_t>(written));
    return true;
}

CFDataRef createData(const unsigned char* bytes, unsigned long size) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size));
    if (data == nullptr) throw QenException::LogicError("inTypeRef");
    return data;
}

} // namespace translate
} // namespace QenSubSDK
