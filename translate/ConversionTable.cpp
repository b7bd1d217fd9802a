// The conversion table: one row per coercion, one cell per value type code. Bytes shorter than what
// a cell reads give nothing; multi-byte values are read with memcpy, since parameter bytes carry no
// alignment. Text that is not valid UTF-8 or UTF-32 gives no string.
#include "translate/ConversionTable.h"

#include "translate/NumberValues.h"
#include "translate/TextValues.h"

#include <QenBase/QenErrReporting.h>
#include <QenDaemon/SocketAddress.h>
#include <QenSubmission/HTTP.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace QenSubSDK {
namespace translate {

namespace {

static_assert(sizeof(wchar_t) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wide text (UTF-32 little-endian) is read as wchar_t");

typedef Translator::AttributeFlags Attributes;

bool has(Attributes attributes, Translator::AttributeFlags flag) {
    return (attributes & flag) != 0;
}

const char* utf8(const ParameterValue& v) {
    return reinterpret_cast<const char*>(v.bytes);
}
const wchar_t* wide(const ParameterValue& v) {
    return reinterpret_cast<const wchar_t*>(v.bytes);
}

// The first sizeof(T) bytes of B in host byte order, when B holds that many.
template <class T> bool readFirst(const ParameterValue& v, T& out) {
    if (v.size < sizeof(T)) return false;
    std::memcpy(&out, v.bytes, sizeof(T));
    return true;
}

template <class T> void number(ConversionOutput& out, CFNumberType type, T value) {
    out.value.reset(createNumber(type, &value));
}

// --- bytes (type 0) ---

void bytesData(const ParameterValue& v, Attributes, ConversionOutput& out) {
    out.value.reset(createData(v.bytes, v.size));
}

void bytesText(const ParameterValue& v, Attributes attributes, ConversionOutput& out) {
    if (has(attributes, Translator::kAttributeBase64)) {
        out.value.reset(HTTP::copyBase64ForData(v.bytes, v.size));
    } else if (has(attributes, Translator::kAttributeUTF16)) {
        QenErrReportRef report =
            QenErrReportingBeginFailureReport(0, 'Tran', "", "Framework", kQenErrLocationCaller);
        QenErrReportingAddStringFailure(report, "translate", nullptr, "Invalid output flags");
        QenErrReportingEndFailureReport(report);
    } else {
        out.value.reset(CFStringCreateWithBytes(kCFAllocatorDefault, v.bytes, static_cast<CFIndex>(v.size),
                                                kCFStringEncodingUTF8, false));
    }
}

void bytesUInt16Text(const ParameterValue& v, Attributes, ConversionOutput& out) {
    uint16_t value;
    if (readFirst(v, value)) out.value.reset(createUnsignedDecimalText(value));
}

void bytesSInt16(const ParameterValue& v, Attributes, ConversionOutput& out) {
    int16_t value;
    if (readFirst(v, value)) number(out, kCFNumberSInt16Type, value);
}

void bytesSInt32(const ParameterValue& v, Attributes, ConversionOutput& out) {
    int32_t value;
    if (readFirst(v, value)) number(out, kCFNumberSInt32Type, value);
}

void bytesSInt64(const ParameterValue& v, Attributes, ConversionOutput& out) {
    int64_t value;
    if (readFirst(v, value)) number(out, kCFNumberSInt64Type, value);
}

void bytesFloat32(const ParameterValue& v, Attributes, ConversionOutput& out) {
    float value;
    if (readFirst(v, value)) number(out, kCFNumberFloatType, value);
}

void bytesFloat64(const ParameterValue& v, Attributes, ConversionOutput& out) {
    double value;
    if (readFirst(v, value)) number(out, kCFNumberDoubleType, value);
}

// The size of B's socket address when B holds a whole IPv4 or IPv6 one, else 0.
unsigned long socketAddressSize(const ParameterValue& v) {
    sa_family_t family;
    constexpr size_t kFamilyOffset = offsetof(sockaddr, sa_family);
    if (v.size < kFamilyOffset + sizeof family) return 0;
    std::memcpy(&family, v.bytes + kFamilyOffset, sizeof family);
    const unsigned long size = family == AF_INET    ? sizeof(sockaddr_in)
                               : family == AF_INET6 ? sizeof(sockaddr_in6)
                                                    : 0;
    return v.size >= size ? size : 0;
}

ZCFObject<CFTypeRef> addressText(const ParameterValue& v, unsigned long size) {
    return ZCFObject<CFTypeRef>(
        QenDaemon::createString(reinterpret_cast<const sockaddr*>(v.bytes), static_cast<socklen_t>(size)),
        true);
}

void bytesAddress(const ParameterValue& v, Attributes, ConversionOutput& out) {
    const unsigned long size = socketAddressSize(v);
    if (size != 0) out.value = addressText(v, size);
}

void bytesAddressAndPort(const ParameterValue& v, Attributes, ConversionOutput& out) {
    const unsigned long size = socketAddressSize(v);
    if (size == 0) return;
    out.value = addressText(v, size);
    uint16_t port; // bytes 2 and 3 in both families, in network byte order
    std::memcpy(&port, v.bytes + offsetof(sockaddr_in, sin_port), sizeof port);
    out.port.reset(createUnsignedDecimalText(ntohs(port)));
}

// --- UTF-8 text (type 1) ---

void utf8Text(const ParameterValue& v, Attributes attributes, ConversionOutput& out) {
    if (has(attributes, Translator::kAttributeUTF16)) {
        std::vector<UInt8> utf16;
        if (copyUTF16Bytes(v.bytes, v.size, false, utf16)) {
            out.value.reset(HTTP::copyBase64ForData(utf16.data(), utf16.size()));
        }
    } else if (has(attributes, Translator::kAttributeBase64)) {
        out.value.reset(HTTP::copyBase64ForData(v.bytes, v.size));
    } else {
        out.value.reset(CFStringCreateWithBytes(kCFAllocatorDefault, v.bytes, static_cast<CFIndex>(v.size),
                                                kCFStringEncodingUTF8, false));
    }
}

void utf8Data(const ParameterValue& v, Attributes attributes, ConversionOutput& out) {
    if (has(attributes, Translator::kAttributeUTF16)) {
        std::vector<UInt8> utf16;
        if (copyUTF16Bytes(v.bytes, v.size, has(attributes, Translator::kAttributeIncludeBOM), utf16)) {
            out.value.reset(createData(utf16.data(), utf16.size()));
        }
    } else {
        out.value.reset(createData(v.bytes, v.size));
    }
}

void utf8ULong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongType, static_cast<long>(parseULong(utf8(v))));
}
void utf8Long(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongType, parseLong(utf8(v)));
}
void utf8ULongLong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongLongType, static_cast<long long>(parseULongLong(utf8(v))));
}
void utf8LongLong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongLongType, parseLongLong(utf8(v)));
}
void utf8Float(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberFloatType, parseFloat(utf8(v)));
}
void utf8Double(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberDoubleType, parseDouble(utf8(v)));
}

// --- wide text (type 2) ---

void wideText(const ParameterValue& v, Attributes attributes, ConversionOutput& out) {
    if (!isValidUTF32LE(v.bytes, v.size)) return;
    ZCFObject<CFTypeRef> string(CFStringCreateWithBytes(kCFAllocatorDefault, v.bytes,
                                                        static_cast<CFIndex>(v.size),
                                                        kCFStringEncodingUTF32LE, false),
                                true);
    if (has(attributes, Translator::kAttributeBase64) || has(attributes, Translator::kAttributeUTF16)) {
        out.value.reset(HTTP::copyBase64ForData(v.bytes, v.size));
    } else {
        out.value = std::move(string);
    }
}

void wideULong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongType, static_cast<long>(parseULong(wide(v))));
}
void wideLong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongType, parseLong(wide(v)));
}
void wideULongLong(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberLongLongType, static_cast<long long>(parseULongLong(wide(v))));
}
void wideFloat(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberFloatType, parseFloat(wide(v)));
}
void wideDouble(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberDoubleType, parseDouble(wide(v)));
}

// --- 32-bit and 64-bit integers (types 3 and 4; V is held sign-extended) ---

void integerText(const ParameterValue& v, Attributes, ConversionOutput& out) {
    out.value.reset(createDecimalText(v.integer));
}
void low16Text(const ParameterValue& v, Attributes, ConversionOutput& out) {
    out.value.reset(createUnsignedDecimalText(static_cast<uint16_t>(v.integer)));
}
void low32UnsignedText(const ParameterValue& v, Attributes, ConversionOutput& out) {
    out.value.reset(createUnsignedDecimalText(static_cast<uint32_t>(v.integer)));
}
void low32SInt32(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberSInt32Type, static_cast<int32_t>(v.integer));
}
void integerSInt64(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberSInt64Type, v.integer);
}
void integerFloat(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberFloatType, static_cast<float>(v.integer));
}
void integerDouble(const ParameterValue& v, Attributes, ConversionOutput& out) {
    number(out, kCFNumberDoubleType, static_cast<double>(v.integer));
}

// V seconds since 1970, as internet time; times before 2001 are written as 1 January 2001.
void internetDate(const ParameterValue& v, Attributes, ConversionOutput& out) {
    const double since2001 = static_cast<double>(v.integer) - kCFAbsoluteTimeIntervalSince1970;
    out.value.reset(HTTP::copyInternetTimeForAbsTime(std::min(std::max(since2001, 0.0), DBL_MAX)), true);
}

} // namespace

// Columns: bytes, UTF-8 text, wide text, 32-bit integer, 64-bit integer.
const ConversionRow kConversionTable[kTableCoercions] = {
    /* kCoercionDefault */ {{bytesData, utf8Text, wideText, low32SInt32, integerSInt64}},
    /* kCoercionString */ {{bytesText, utf8Text, wideText, integerText, integerText}},
    /* kCoercionData */ {{bytesData, utf8Data, nullptr, nullptr, nullptr}},
    /* kCoercionUInt16 */ {{bytesUInt16Text, utf8ULong, wideULong, low16Text, low16Text}},
    /* kCoercionSInt16 */ {{bytesSInt16, utf8Long, wideLong, low32SInt32, low32SInt32}},
    /* kCoercionUInt32 */ {{bytesSInt32, utf8ULong, wideULong, low32SInt32, low32UnsignedText}},
    /* kCoercionSInt32 */ {{bytesSInt32, utf8Long, wideLong, low32SInt32, low32SInt32}},
    /* kCoercionUInt64 */ {{bytesSInt64, utf8ULongLong, wideULongLong, integerSInt64, integerSInt64}},
    /* kCoercionSInt64 */ {{bytesSInt64, utf8LongLong, wideULongLong, integerSInt64, integerSInt64}},
    /* kCoercionFloat32 */ {{bytesFloat32, utf8Float, wideFloat, integerFloat, integerFloat}},
    /* kCoercionFloat64 */ {{bytesFloat64, utf8Double, wideDouble, integerDouble, integerDouble}},
    /* kCoercionInternetDate */ {{nullptr, nullptr, nullptr, nullptr, internetDate}},
    /* kCoercionSocketAddressAndPort */ {{bytesAddressAndPort, nullptr, nullptr, nullptr, nullptr}},
    /* kCoercionSocketAddress */ {{bytesAddress, utf8Text, wideText, nullptr, nullptr}},
    /* kCoercionPortString */ {{bytesUInt16Text, utf8Text, wideText, low16Text, low16Text}},
};

} // namespace translate
} // namespace QenSubSDK
