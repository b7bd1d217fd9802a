// CFUUID: 16 bytes in an immutable object; random UUIDs come from getrandom(2).
#include "CFScopedRef.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

struct __CFUUID : __CFRuntimeBase {
    CFUUIDBytes bytes;

    __CFUUID(const __CFRuntimeClass* cls, const CFUUIDBytes& value) : __CFRuntimeBase(cls, 0), bytes(value) {}
};

namespace {

constexpr size_t kTextLength = 36;
constexpr bool isHyphenPosition(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

const UInt8* bytesOf(const CFUUIDBytes& value) {
    return reinterpret_cast<const UInt8*>(&value);
}

// Writes the canonical text (36 characters, no terminator).
void formatUUID(const CFUUIDBytes& value, char* text) {
    static const char kDigits[] = "0123456789ABCDEF";
    const UInt8* bytes = bytesOf(value);
    size_t out = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (isHyphenPosition(out)) text[out++] = '-';
        text[out++] = kDigits[bytes[i] >> 4];
        text[out++] = kDigits[bytes[i] & 0x0F];
    }
}

int hexValue(UniChar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Parses exactly 36 characters of 8-4-4-4-12 hexadecimal text.
bool parseUUID(const UniChar* text, CFUUIDBytes* value) {
    UInt8* bytes = reinterpret_cast<UInt8*>(value);
    size_t byteIndex = 0;
    for (size_t i = 0; i < kTextLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[byteIndex++] = static_cast<UInt8>(high << 4 | low);
        i += 2;
    }
    return true;
}

Boolean uuidEqual(CFTypeRef cf1, CFTypeRef cf2) {
    return std::memcmp(&static_cast<const __CFUUID*>(cf1)->bytes, &static_cast<const __CFUUID*>(cf2)->bytes,
                       sizeof(CFUUIDBytes)) == 0;
}

CFHashCode uuidHash(CFTypeRef cf) {
    const UInt8* bytes = bytesOf(static_cast<const __CFUUID*>(cf)->bytes);
    CFHashCode hash = 14695981039346656037ULL; // FNV-1a
    for (size_t i = 0; i < sizeof(CFUUIDBytes); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

CFStringRef uuidCopyDescription(CFTypeRef cf) {
    return CFUUIDCreateString(nullptr, static_cast<CFUUIDRef>(cf));
}

const __CFRuntimeClass kUUIDClass = {_kCFRuntimeIDUUID, "CFUUID", _CFRuntimeDestroy<__CFUUID>,
                                     uuidEqual,         uuidHash, uuidCopyDescription};

// Fills the buffer from the kernel's random source; false when it cannot.
bool fillRandom(UInt8* buffer, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        ssize_t got = getrandom(buffer + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

} // namespace

CFTypeID CFUUIDGetTypeID(void) {
    return _kCFRuntimeIDUUID;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    return _CFRuntimeCreate<__CFUUID>(&kUUIDClass, bytes);
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc) {
    CFUUIDBytes value;
    UInt8* bytes = reinterpret_cast<UInt8*>(&value);
    if (!fillRandom(bytes, sizeof value)) return nullptr;
    bytes[6] = static_cast<UInt8>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<UInt8>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return CFUUIDCreateFromUUIDBytes(alloc, value);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                UInt8 byte15) {
    CFUUIDBytes value = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                         byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
    return CFUUIDCreateFromUUIDBytes(alloc, value);
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr) {
    if (!_CFIsType(uuidStr, CFStringGetTypeID())) return nullptr;
    CFIndex length = CFStringGetLength(uuidStr);
    if (length != static_cast<CFIndex>(kTextLength) && length != static_cast<CFIndex>(kTextLength + 2)) {
        return nullptr;
    }
    UniChar text[kTextLength + 2];
    CFStringGetCharacters(uuidStr, CFRangeMake(0, length), text);
    const UniChar* digits = text;
    if (length == static_cast<CFIndex>(kTextLength + 2)) {
        if (text[0] != '{' || text[kTextLength + 1] != '}') return nullptr;
        digits = text + 1;
    }
    CFUUIDBytes value;
    if (!parseUUID(digits, &value)) return nullptr;
    return CFUUIDCreateFromUUIDBytes(alloc, value);
}

CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid) {
    if (!_CFIsType(uuid, _kCFRuntimeIDUUID)) return nullptr;
    char text[kTextLength];
    formatUUID(uuid->bytes, text);
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(text), kTextLength,
                                   kCFStringEncodingASCII, false);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    if (!_CFIsType(uuid, _kCFRuntimeIDUUID)) return CFUUIDBytes{};
    return uuid->bytes;
}
