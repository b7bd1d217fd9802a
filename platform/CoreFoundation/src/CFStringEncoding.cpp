// Text encodings: decoding bytes into strings (UTF-8, ASCII, UTF-16 and UTF-32 in either byte order,
// ISO Latin-1, Windows Latin-1, MacRoman) and encoding strings into bytes, with byte-order marks for
// external representations.
#include "CFStringInternal.h"

#include <vector>

using namespace cfstring;

namespace {

// Converts between encoded bytes and string objects in both directions. An encoding constant is
// first reduced to a kind and a byte order, which pick the code path. Decoding runs through
// appendEncoded, which writes UTF-16 units into the target's reserved space and sets the length
// once the input has proved valid; pure ASCII in an 8-bit encoding skips this and is stored as
// bytes. Encoding runs through encodeView, which can also measure, so callers can size a buffer
// first. The NoCopy creators keep the caller's buffer when it already has a stored form and
// convert it otherwise.
constexpr UniChar kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Windows code page 1252 at 0x80-0x9F; its five unassigned bytes map to the C1 controls.
constexpr UniChar kWindowsLatin1C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class Kind { kUnknown, kASCII, kUTF8, kLatin1, kWindowsLatin1, kMacRoman, kUTF16, kUTF32 };
enum class Order { kHost, kBig, kLittle };

// Decides which encodings are supported: a constant that is not listed becomes kUnknown, and the
// creators and converters below refuse it. A new encoding needs a case here as well as in the
// switches that decode, encode and size by kind.
Kind kindOf(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingASCII:
        return Kind::kASCII;
    case kCFStringEncodingUTF8:
        return Kind::kUTF8;
    case kCFStringEncodingISOLatin1:
        return Kind::kLatin1;
    case kCFStringEncodingWindowsLatin1:
        return Kind::kWindowsLatin1;
    case kCFStringEncodingMacRoman:
        return Kind::kMacRoman;
    case kCFStringEncodingUnicode:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return Kind::kUTF16;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
        return Kind::kUTF32;
    default:
        return Kind::kUnknown;
    }
}

// Encodings that do not name a byte order fall to kHost, which a byte-order mark may still replace
// while decoding.
Order orderOf(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF32BE:
        return Order::kBig;
    case kCFStringEncodingUTF16LE:
    case kCFStringEncodingUTF32LE:
        return Order::kLittle;
    default:
        return Order::kHost;
    }
}

constexpr bool kHostIsLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

bool isLittle(Order order) {
    return order == Order::kLittle || (order == Order::kHost && kHostIsLittle);
}

// Here 8-bit means that ASCII characters are stored as their own single bytes, so UTF-8 counts
// too. The ASCII shortcuts below rest on this.
bool isEightBit(Kind kind) {
    return kind != Kind::kUnknown && kind != Kind::kUTF16 && kind != Kind::kUTF32;
}

// Builds the value byte by byte, so p needs no alignment. The bytes 12 34 (hex) give 0x3412 when
// little and 0x1234 when big.
uint32_t readUnit(const UInt8* p, int size, bool little) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        int shift = little ? 8 * i : 8 * (size - 1 - i);
        value |= static_cast<uint32_t>(p[i]) << shift;
    }
    return value;
}

void writeUnit(UInt8* p, uint32_t value, int size, bool little) {
    for (int i = 0; i < size; ++i) {
        int shift = little ? 8 * i : 8 * (size - 1 - i);
        p[i] = static_cast<UInt8>(value >> shift);
    }
}

// A byte-order mark at the start chooses the order and is skipped.
void takeByteOrderMark(const UInt8*& bytes, CFIndex& count, int size, Order& order) {
    if (count < size) return;
    // The mark is 0xFEFF in the text's own order: bytes FE FF mean big-endian and FF FE
    // little-endian. At size 4 the same value fills four bytes, as in 00 00 FE FF. With no mark,
    // order and position stay as they were.
    if (readUnit(bytes, size, false) == 0xFEFF) {
        order = Order::kBig;
    } else if (readUnit(bytes, size, true) == 0xFEFF) {
        order = Order::kLittle;
    } else {
        return;
    }
    bytes += size;
    count -= size;
}

// Length of the valid UTF-8 sequence at p (1-4), or 0 when it is malformed; decodes it into *cp.
int decodeUTF8(const UInt8* p, CFIndex available, uint32_t* cp) {
    // Needs at least one available byte. On a malformed sequence *cp may already hold part of a
    // value, so callers must look at the result first.
    UInt8 c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int length;
    UInt8 low = 0x80, high = 0xBF;
    // C0 and C1 are not accepted as lead bytes, because they could only spell values below 0x80 in
    // two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        *cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        *cp = c & 0x0F;
        // The second byte has a narrower range after some lead bytes. After E0 it starts at A0,
        // which rules out values below 0x800 written too long; after ED it ends at 9F, which rules
        // out the surrogates D800 to DFFF.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        *cp = c & 0x07;
        // After F0 the lower bound keeps out values below 0x10000, which belong in three bytes;
        // after F4 the upper bound keeps the value at or below 0x10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as malformed, and this test also keeps the
    // loop from reading past the input.
    if (available < length) return 0;
    // Each following byte adds six bits. For E2 82 AC the lead leaves 2, then 0x82, then 0x20AC.
    for (int i = 1; i < length; ++i) {
        UInt8 b = p[i];
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
        *cp = (*cp << 6) | (b & 0x3F);
    }
    return length;
}

CFIndex putCodePoint(UniChar* out, uint32_t cp) {
    if (cp < 0x10000) {
        out[0] = static_cast<UniChar>(cp);
        return 1;
    }
    // Splits the 20 bits left after the subtraction into two halves of ten. 0x1F600 becomes
    // 0xF600, whose upper part 0x3D gives D83D and whose lower part 0x200 gives DE00. The caller
    // must have room for two units.
    cp -= 0x10000;
    out[0] = static_cast<UniChar>(0xD800 + (cp >> 10));
    out[1] = static_cast<UniChar>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Appends the decoded text, which takes at most maxUnits code units; decode(out) answers the units
// written or -1 for invalid input. The text is unchanged on failure.
template <class Decode> bool appendDecoded(StringObject* obj, CFIndex maxUnits, Decode decode) {
    CFIndex start = obj->_length;
    // The limit of 2^40 units is tested first, so the sum with start stays far from overflow.
    // Space is reserved and the text made wide before units() is asked for, because decode writes
    // UTF-16 straight into that storage.
    if (maxUnits > (static_cast<CFIndex>(1) << 40) || !reserveUnits(obj, start + maxUnits, true) ||
        !widen(obj)) {
        return false;
    }
    CFIndex written = decode(obj->units() + start);
    if (written < 0) return false;
    // The units written past the old length become part of the text here, which is why a failed
    // decode leaves no trace in it.
    obj->_length = start + written;
    return true;
}

bool appendUTF8(StringObject* obj, const UInt8* bytes, CFIndex count, bool lossy) {
    if (allASCII(bytes, count)) return appendASCII(obj, bytes, count);
    // The byte count is enough as a unit limit: sequences of one to three bytes give one unit, and
    // four bytes give two.
    return appendDecoded(obj, count, [&](UniChar* out) -> CFIndex {
        CFIndex n = 0;
        for (CFIndex i = 0; i < count;) {
            uint32_t cp;
            int length = decodeUTF8(bytes + i, count - i, &cp);
            if (length == 0) {
                if (!lossy) return -1;
                // One bad byte is replaced and decoding resumes at the next, so valid text after
                // an error survives. The bytes E2 82 41 give two replacement characters and then
                // A. The limit still holds, as one byte gave one unit.
                out[n++] = 0xFFFD;
                ++i;
                continue;
            }
            n += putCodePoint(out + n, cp);
            i += length;
        }
        return n;
    });
}

UniChar eightBitToUnit(Kind kind, UInt8 byte) {
    if (byte < 0x80) return byte;
    // The table starts at byte 0x80, hence the subtraction; byte 0x85 reads entry 5.
    if (kind == Kind::kMacRoman) return kMacRomanHigh[byte - 0x80];
    if (kind == Kind::kWindowsLatin1 && byte < 0xA0) return kWindowsLatin1C1[byte - 0x80];
    // Reached by ISO Latin-1, and by Windows Latin-1 from 0xA0 up, where the byte value and the
    // code unit are the same number.
    return byte;
}

// The byte for unit in an 8-bit encoding, or -1 when it has none.
int unitToEightBit(Kind kind, UniChar unit) {
    if (unit < 0x80) return unit;
    switch (kind) {
    case Kind::kLatin1:
        return unit <= 0xFF ? unit : -1;
    case Kind::kWindowsLatin1:
        // This range maps to itself. Units from 0x80 to 0x9F are left to the table search, because
        // there a byte and a unit with the same number can mean different characters.
        if (unit >= 0xA0 && unit <= 0xFF) return unit;
        for (int i = 0; i < 32; ++i) {
            if (kWindowsLatin1C1[i] == unit) return 0x80 + i;
        }
        return -1;
    case Kind::kMacRoman:
        for (int i = 0; i < 128; ++i) {
            if (kMacRomanHigh[i] == unit) return 0x80 + i;
        }
        return -1;
    default:
        return -1;
    }
}

bool isHighSurrogate(UniChar u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(UniChar u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

struct Encoded {
    CFIndex converted = 0; // code units
    CFIndex used = 0;      // bytes
};

// Encodes range of view; a NULL buffer measures.
Encoded encodeView(const View& view, CFRange range, CFStringEncoding encoding, UInt8 lossByte, bool external,
                   UInt8* buffer, CFIndex maxBufLen) {
    Encoded result;
    Kind kind = kindOf(encoding);
    if (kind == Kind::kUnknown) return result;
    // A limit of 2^62 means that size does not stop a measuring pass, which otherwise takes the
    // same steps as one that writes.
    if (buffer == nullptr) maxBufLen = static_cast<CFIndex>(1) << 62;
    // ASCII text has the same bytes in these encodings, so it is copied in one go. One unit is one
    // byte here, which is why both counts are equal, and the loss byte is not needed.
    if (view.ascii != nullptr && isEightBit(kind)) {
        CFIndex n = range.length < maxBufLen ? range.length : maxBufLen;
        if (buffer != nullptr) std::memcpy(buffer, view.ascii + range.location, static_cast<size_t>(n));
        result.converted = result.used = n;
        return result;
    }
    bool little = isLittle(orderOf(encoding));
    // A mark is written when the encoding leaves the byte order open; the BE and LE encodings and
    // UTF-8 get none. It counts as used bytes but not as converted units, and if it does not fit
    // nothing is written.
    if (external && encoding == kCFStringEncodingUnicode) {
        if (maxBufLen < 2) return result;
        if (buffer != nullptr) writeUnit(buffer, 0xFEFF, 2, little);
        result.used = 2;
    } else if (external && encoding == kCFStringEncodingUTF32) {
        if (maxBufLen < 4) return result;
        if (buffer != nullptr) writeUnit(buffer, 0xFEFF, 4, little);
        result.used = 4;
    }
    CFIndex end = range.location + range.length;
    for (CFIndex i = range.location; i < end;) {
        UniChar unit = view.at(i);
        uint32_t cp = unit;
        CFIndex units = 1;
        // Two halves are joined when both lie inside the range; a range that ends between them
        // leaves a lone surrogate. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200, or 0x1F600.
        if (isHighSurrogate(unit) && i + 1 < end && isLowSurrogate(view.at(i + 1))) {
            cp = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (view.at(i + 1) - 0xDC00);
            units = 2;
        }
        bool lone = cp >= 0xD800 && cp <= 0xDFFF;
        UInt8 out[4];
        int size = 0;
        switch (kind) {
        case Kind::kUTF16:
            // UTF-16 copies the unit itself, so pairs pass through as two steps and a lone
            // surrogate is kept as it is, without the loss byte.
            writeUnit(out, unit, 2, little);
            size = 2;
            units = 1;
            break;
        case Kind::kUTF32:
            if (!lone) {
                writeUnit(out, cp, 4, little);
                size = 4;
            } else if (lossByte != 0) {
                writeUnit(out, lossByte, 4, little);
                size = 4;
            }
            break;
        case Kind::kUTF8:
            // A lone surrogate has no valid UTF-8 form. If lossByte is 0, size stays 0 and the
            // conversion stops there.
            if (lone) {
                if (lossByte != 0) out[size++] = lossByte;
            } else if (cp < 0x80) {
                out[size++] = static_cast<UInt8>(cp);
            } else if (cp < 0x800) {
                out[size++] = static_cast<UInt8>(0xC0 | (cp >> 6));
                out[size++] = static_cast<UInt8>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out[size++] = static_cast<UInt8>(0xE0 | (cp >> 12));
                out[size++] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
                out[size++] = static_cast<UInt8>(0x80 | (cp & 0x3F));
            } else {
                out[size++] = static_cast<UInt8>(0xF0 | (cp >> 18));
                out[size++] = static_cast<UInt8>(0x80 | ((cp >> 12) & 0x3F));
                out[size++] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
                out[size++] = static_cast<UInt8>(0x80 | (cp & 0x3F));
            }
            break;
        default: {
            // A pair therefore takes two steps, and each half that has no byte gets its own loss
            // byte.
            units = 1; // 8-bit encodings have no surrogate pairs
            int byte = kind == Kind::kASCII ? (unit < 0x80 ? unit : -1) : unitToEightBit(kind, unit);
            if (byte >= 0) {
                out[size++] = static_cast<UInt8>(byte);
            } else if (lossByte != 0) {
                out[size++] = lossByte;
            }
            break;
        }
        }
        // Size 0 means that the character has no form and no loss byte was given. Building it in
        // out first means a character is stored whole or not at all, and converted tells the
        // caller where to go on.
        if (size == 0 || result.used + size > maxBufLen) break;
        if (buffer != nullptr) std::memcpy(buffer + result.used, out, static_cast<size_t>(size));
        result.used += size;
        result.converted += units;
        i += units;
    }
    return result;
}

bool isUTF8(const UInt8* bytes, CFIndex count) {
    for (CFIndex i = 0; i < count;) {
        uint32_t cp;
        int length = decodeUTF8(bytes + i, count - i, &cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

StringObject* newExternal(const void* bytes, CFIndex length, bool wide, bool terminated,
                          CFAllocatorRef contentsDeallocator) {
    StringObject* obj = newString(false, 0);
    if (obj == nullptr) return nullptr;
    // The buffer is not copied: the object points at the caller's bytes and keeps a reference to
    // the deallocator. The length counts code units, not bytes.
    obj->_chars = const_cast<void*>(bytes);
    obj->_length = length;
    obj->_wide = wide;
    obj->_external = true;
    obj->_terminated = terminated;
    obj->_deallocator = static_cast<CFAllocatorRef>(CFRetain(contentsDeallocator));
    return obj;
}

// The most bytes that count bytes of the kind decode to, as stored (so the text fits its tail).
size_t storedBytesAtMost(const UInt8* bytes, CFIndex count, Kind kind) {
    size_t n = static_cast<size_t>(count);
    switch (kind) {
    case Kind::kUnknown:
        return 0;
    case Kind::kASCII:
        return n + 1;
    case Kind::kUTF8: // a unit per byte at most
    case Kind::kLatin1:
    case Kind::kWindowsLatin1:
    case Kind::kMacRoman:
        // Non-ASCII text is stored as UTF-16, with at most one unit per input byte, so 5 bytes may
        // need 10. That matches the space appendDecoded reserves.
        return allASCII(bytes, count) ? n + 1 : 2 * n;
    case Kind::kUTF16: // a unit per two bytes, or a byte per unit once narrowed
    case Kind::kUTF32: // two units per four bytes at most
        // Ten bytes of UTF-16 are five units and take ten bytes again. Four bytes of UTF-32 become
        // at most two units, which is also four bytes.
        return n + 1;
    }
    return 0;
}

// The NoCopy creators: keep the buffer when it is already in a stored form, otherwise convert it and
// free it at once.
CFStringRef createNoCopy(const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding, bool external,
                         bool terminated, CFAllocatorRef contentsDeallocator) {
    Kind kind = kindOf(encoding);
    if (bytes == nullptr || numBytes < 0 || kind == Kind::kUnknown) return nullptr;
    // ASCII bytes are already the narrow stored form, whichever 8-bit encoding was named, so the
    // buffer can be kept.
    if (isEightBit(kind) && allASCII(bytes, numBytes)) {
        return newExternal(bytes, numBytes, false, terminated, contentsDeallocator);
    }
    bool hostOrder = isLittle(orderOf(encoding)) == kHostIsLittle;
    // Units are read in place through a UniChar pointer, so a buffer at an odd address has to be
    // copied.
    bool aligned = reinterpret_cast<uintptr_t>(bytes) % alignof(UniChar) == 0;
    // A mark would turn up as the first character if the buffer were kept, so such input goes
    // through the converter, which skips it.
    bool hasMark = encoding == kCFStringEncodingUnicode && numBytes >= 2 &&
                   (readUnit(bytes, 2, false) == 0xFEFF || readUnit(bytes, 2, true) == 0xFEFF);
    // An odd byte count fails this test too, and the converter below then returns null for it.
    if (kind == Kind::kUTF16 && hostOrder && aligned && numBytes % 2 == 0 && !hasMark) {
        return newExternal(bytes, numBytes / 2, true, false, contentsDeallocator);
    }
    CFStringRef copy = CFStringCreateWithBytes(nullptr, bytes, numBytes, encoding, external);
    // The caller's buffer is freed after a successful conversion, as the new string no longer
    // needs it. After a failure it stays with the caller, and kCFAllocatorNull asks for no
    // freeing.
    if (copy != nullptr && contentsDeallocator != kCFAllocatorNull) {
        CFAllocatorDeallocate(contentsDeallocator, const_cast<UInt8*>(bytes));
    }
    return copy;
}

} // namespace

namespace cfstring {

bool appendUTF8Lossy(StringObject* obj, const UInt8* bytes, CFIndex count) {
    return appendUTF8(obj, bytes, count, true);
}

bool appendEncoded(StringObject* obj, const UInt8* bytes, CFIndex count, CFStringEncoding encoding,
                   bool isExternalRepresentation) {
    if (count < 0 || (bytes == nullptr && count != 0)) return false;
    Kind kind = kindOf(encoding);
    switch (kind) {
    case Kind::kUnknown:
        return false;
    case Kind::kASCII:
        // A byte of 0x80 or more fails the whole append before the text is touched.
        return allASCII(bytes, count) && appendASCII(obj, bytes, count);
    case Kind::kUTF8:
        // The three bytes EF BB BF are the UTF-8 form of the mark. They are dropped from an
        // external representation; otherwise they decode to the character U+FEFF and stay in the
        // text.
        if (isExternalRepresentation && count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
            bytes[2] == 0xBF) {
            bytes += 3;
            count -= 3;
        }
        return appendUTF8(obj, bytes, count, false);
    case Kind::kLatin1:
    case Kind::kWindowsLatin1:
    case Kind::kMacRoman:
        if (allASCII(bytes, count)) return appendASCII(obj, bytes, count);
        // Each byte gives exactly one unit, so this decoder cannot fail and count is both the
        // limit and the result.
        return appendDecoded(obj, count, [&](UniChar* out) -> CFIndex {
            for (CFIndex i = 0; i < count; ++i)
                out[i] = eightBitToUnit(kind, bytes[i]);
            return count;
        });
    case Kind::kUTF16:
    case Kind::kUTF32: {
        int size = kind == Kind::kUTF16 ? 2 : 4;
        Order order = orderOf(encoding);
        bool unspecified = encoding == kCFStringEncodingUnicode || encoding == kCFStringEncodingUTF32;
        // This happens whether or not the input is called an external representation. It comes
        // before the length test and before little is worked out, since it changes the count and
        // the order.
        if (unspecified) takeByteOrderMark(bytes, count, size, order);
        if (count % size != 0) return false;
        bool little = isLittle(order);
        CFIndex n = count / size;
        // A UTF-32 value above 0xFFFF needs two units, hence twice the number of values; a UTF-16
        // unit stays one.
        return appendDecoded(obj, kind == Kind::kUTF16 ? n : 2 * n, [&](UniChar* out) -> CFIndex {
            CFIndex written = 0;
            for (CFIndex i = 0; i < n; ++i) {
                uint32_t value = readUnit(bytes + i * size, size, little);
                // Can reject UTF-32 input alone, as a 16-bit value is at most 0xFFFF. UTF-16
                // surrogates pass through one by one, so pairs stay together.
                if (value > 0x10FFFF) return -1;
                written += putCodePoint(out + written, value);
            }
            return written;
        });
    }
    }
    return false;
}

} // namespace cfstring

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0 || (bytes == nullptr && numBytes != 0)) return nullptr;
    Kind kind = kindOf(encoding);
    // ASCII is stored as it is in every 8-bit encoding: one copy into the new object.
    if (isEightBit(kind) && allASCII(bytes, numBytes)) return createFromASCII(bytes, numBytes);
    // The size is an upper limit worked out from the input, so that the decoded text fits in the
    // object's own tail.
    StringObject* obj = newString(false, storedBytesAtMost(bytes, numBytes, kind));
    if (obj == nullptr) return nullptr;
    // Releases the new object if decoding fails, which is also how an unknown encoding ends in
    // null.
    ObjectHolder holder(obj);
    if (!appendEncoded(obj, bytes, numBytes, encoding, isExternalRepresentation)) return nullptr;
    return finish(std::move(holder));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                          CFStringEncoding encoding, Boolean isExternalRepresentation,
                                          CFAllocatorRef contentsDeallocator) {
    // The bytes are marked as not terminated, because nothing is known about what follows them;
    // CFStringGetCStringPtr will not hand them out.
    return createNoCopy(bytes, numBytes, encoding, isExternalRepresentation, false, contentsDeallocator);
}

CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef, const char* cStr, CFStringEncoding encoding,
                                            CFAllocatorRef contentsDeallocator) {
    if (cStr == nullptr) return nullptr;
    // strlen found a zero byte right after the text, so a kept buffer is marked terminated and can
    // later be returned as a C string.
    return createNoCopy(reinterpret_cast<const UInt8*>(cStr), static_cast<CFIndex>(std::strlen(cStr)),
                        encoding, false, true, contentsDeallocator);
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding) {
    if (!isMutableString(theString) || cStr == nullptr) return;
    // There is no result to report a failure with; text that does not decode leaves the string as
    // it was.
    appendEncoded(static_cast<StringObject*>(theString), reinterpret_cast<const UInt8*>(cStr),
                  static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    View v = viewOf(theString);
    Encoded encoded;
    // Bad arguments leave both counts at 0. A null buffer asks for the size, so maxBufLen is not
    // checked then.
    if (isString(theString) && validRange(range, v.length) && (buffer == nullptr || maxBufLen >= 0)) {
        encoded = encodeView(v, range, encoding, lossByte, isExternalRepresentation, buffer, maxBufLen);
    }
    if (usedBufLen != nullptr) *usedBufLen = encoded.used;
    return encoded.converted;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    if (buffer == nullptr || bufferSize <= 0) return false;
    // Set before the other checks, so a caller who ignores a false result finds an empty string
    // there.
    buffer[0] = 0;
    View v = viewOf(theString);
    Kind kind = kindOf(encoding);
    if (!isString(theString) || kind == Kind::kUnknown) return false;
    // The terminator is one full code unit of the encoding, so UTF-16 needs two zero bytes and
    // UTF-32 four.
    CFIndex terminator = kind == Kind::kUTF16 ? 2 : kind == Kind::kUTF32 ? 4 : 1;
    if (bufferSize < terminator) return false;
    auto* out = reinterpret_cast<UInt8*>(buffer);
    // Room for the terminator is held back. For abc in ASCII a size of 4 leaves 3 bytes and
    // succeeds, while a size of 3 leaves 2 and fails. The loss byte 0 makes a character without a
    // form stop the conversion.
    Encoded encoded =
        encodeView(v, CFRangeMake(0, v.length), encoding, 0, false, out, bufferSize - terminator);
    // A partial result is hidden by emptying the buffer again, so cut-off text is not taken for
    // the whole string.
    if (encoded.converted != v.length) {
        buffer[0] = 0;
        return false;
    }
    std::memset(out + encoded.used, 0, static_cast<size_t>(terminator));
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    Kind kind = kindOf(encoding);
    if (!isString(theString) || !isEightBit(kind)) return nullptr;
    if (theString->_literal != nullptr) {
        const auto* bytes = reinterpret_cast<const UInt8*>(theString->_literal);
        // An ASCII literal reads the same in these encodings. One with other bytes is returned for
        // UTF-8 alone, and after its sequences have been checked.
        if (allASCII(bytes, theString->_literalLength)) return theString->_literal;
        return kind == Kind::kUTF8 && isUTF8(bytes, theString->_literalLength) ? theString->_literal
                                                                               : nullptr;
    }
    const auto* obj = static_cast<const StringObject*>(theString);
    // Narrow storage holds ASCII, which fits the 8-bit encodings, but without a terminator it
    // cannot serve as a C string. The pointer returned leads into the string's own storage and is
    // not a copy.
    if (obj->_wide || !obj->_terminated) return nullptr;
    return reinterpret_cast<const char*>(obj->bytes());
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    CFIndex perUnit;
    switch (kindOf(encoding)) {
    case Kind::kUnknown:
        return kCFNotFound;
    case Kind::kUTF8:
        // Three bytes cover a unit up to 0xFFFF. A surrogate pair takes four bytes for two units,
        // which is below the six counted for it.
        perUnit = 3;
        break;
    case Kind::kUTF16:
        perUnit = 2;
        break;
    case Kind::kUTF32:
        perUnit = 4;
        break;
    default:
        perUnit = 1;
        break;
    }
    // With at most 2^60 units and four bytes per unit, the product stays within 2^62 and cannot
    // overflow.
    if (length < 0 || length > (static_cast<CFIndex>(1) << 60)) return kCFNotFound;
    // Covers the text alone: a caller who wants a terminator or a byte-order mark has to add room
    // for it.
    return length * perUnit;
}

CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef theString,
                                               CFStringEncoding encoding, UInt8 lossByte) {
    View v = viewOf(theString);
    if (!isString(theString) || kindOf(encoding) == Kind::kUnknown) return nullptr;
    CFRange all = CFRangeMake(0, v.length);
    // The first pass finds the exact size, including a mark; the second must get the same
    // arguments so that its output fits that size.
    Encoded measured = encodeView(v, all, encoding, lossByte, true, nullptr, 0);
    // Falls short when a character has no form and lossByte is 0; no partial data is returned. An
    // empty string passes, and in kCFStringEncodingUnicode it gives just the two bytes of the
    // mark.
    if (measured.converted != v.length) return nullptr;
    std::vector<UInt8> bytes(static_cast<size_t>(measured.used));
    encodeView(v, all, encoding, lossByte, true, bytes.data(), measured.used);
    return CFDataCreate(alloc, bytes.data(), measured.used);
}

CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                     CFStringEncoding encoding) {
    if (data == nullptr) return nullptr;
    return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true);
}

CFStringEncoding CFStringGetSystemEncoding(void) {
    return kCFStringEncodingUTF8;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
    return kindOf(encoding) != Kind::kUnknown;
}

CFStringEncoding CFStringGetFastestEncoding(CFStringRef theString) {
    View v = viewOf(theString);
    if (!isString(theString)) return kCFStringEncodingInvalidId;
    // Answers with the encoding closest to the storage, so that fetching the bytes takes the least
    // conversion.
    return v.utf16 != nullptr ? kCFStringEncodingUnicode : kCFStringEncodingASCII;
}

CFStringEncoding CFStringGetSmallestEncoding(CFStringRef theString) {
    View v = viewOf(theString);
    if (!isString(theString)) return kCFStringEncodingInvalidId;
    // Wide storage can still hold plain ASCII, for example units kept from a caller's buffer, so
    // its contents are checked too.
    if (v.utf16 == nullptr || allASCII(v.utf16, v.length)) return kCFStringEncodingASCII;
    CFIndex utf8Bytes = 0;
    bool latin1 = true;
    for (CFIndex i = 0; i < v.length; ++i) {
        UniChar u = v.utf16[i];
        latin1 = latin1 && u <= 0xFF;
        // A surrogate counts as 2, so a pair adds up to the four bytes it takes in UTF-8.
        utf8Bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (isHighSurrogate(u) || isLowSurrogate(u)) ? 2 : 3;
    }
    if (latin1) return kCFStringEncodingISOLatin1;
    // UTF-16 takes two bytes per unit. The units 61 61 20AC (hex) need 1 + 1 + 3 = 5 bytes against
    // 6, so UTF-8 wins; E9 20AC needs 5 against 4, so UTF-16 does. A tie goes to UTF-8.
    return utf8Bytes <= 2 * v.length ? kCFStringEncodingUTF8 : kCFStringEncodingUnicode;
}
