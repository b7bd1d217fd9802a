// UUID values: sixteen bytes with the CF text form, and their factory.
#include <QenSharedSettings2/UUID.h>

#include "ValueOps.h"

#include <cstdio>

namespace QenSS {
namespace {

using Bytes = std::array<uint8_t, 16>;

// Gives 0 to 15, or -1 for any other character: '7' gives 7, and both 'c' and 'C' give 12.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the 8-4-4-4-12 text form in either letter case. On failure bytes may be partly filled, so
// callers must use them only when the result is true.
bool parseUUID(const std::string& text, Bytes& bytes) {
    // The loop relies on this length. Four hyphens leave 32 digits, which fill exactly 16 bytes,
    // and the read at i + 1 never passes index 35.
    if (text.size() != 36) return false;
    size_t at = 0;
    for (size_t i = 0; i < text.size();) {
        // The groups between hyphens have even lengths, so a pair of digits never straddles one of
        // these positions.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the upper half: "3F" gives 3 * 16 + 15 = 63.
        bytes[at++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return true;
}

std::string formatUUID(const Bytes& b) {
    // 36 characters and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// Holds the bytes in the order they are written in the text and is immutable, so Copy and the
// conversions need no lock.
class UUIDValue final : public IUUID {
public:
    explicit UUIDValue(const Bytes& bytes) : _bytes(bytes) {}
    ValueKind GetKind() const override { return ValueKind::kUUID; }
    bool IsEqual(const IValue& other) const override { return detail::valuesEqual(*this, other); }
    std::shared_ptr<IValue> Copy() const override { return std::make_shared<UUIDValue>(_bytes); }
    Bytes GetBytes() const override { return _bytes; }

    std::error_code ToString(std::string& outText) const override {
        outText = formatUUID(_bytes);
        return ErrorCode::kSuccess;
    }

    // The caller owns the returned string and must release it, by the CF rule for Create
    // functions. ASCII is enough, since the text has only hex digits and hyphens.
    CFStringRef CreateString() const override {
        return CFStringCreateWithCString(kCFAllocatorDefault, formatUUID(_bytes).c_str(),
                                         kCFStringEncodingASCII);
    }

    // The caller must release the result here too. The bytes are passed one by one in order, so
    // byte 0 of the text form is also byte 0 of the CFUUID.
    CFUUIDRef CreateCFUUID() const override {
        CFUUIDBytes bytes;
        static_assert(sizeof bytes == sizeof _bytes, "CFUUIDBytes holds sixteen bytes");
        const uint8_t* b = _bytes.data();
        bytes = CFUUIDBytes{b[0], b[1], b[2],  b[3],  b[4],  b[5],  b[6],  b[7],
                            b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
        return CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes);
    }

private:
    const Bytes _bytes;
};

} // namespace

// The reference is only read, not retained: its bytes are copied out, and the caller keeps its
// ownership.
std::error_code UUIDFactory::Create(std::shared_ptr<IUUID>& outUUID, const CFUUIDRef& uuid) {
    if (uuid == nullptr) return ErrorCode::kInvalidArgument;
    const CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    return Create(outUUID,
                  Bytes{b.byte0, b.byte1, b.byte2, b.byte3, b.byte4, b.byte5, b.byte6, b.byte7, b.byte8,
                        b.byte9, b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15});
}

// Parses into a local first, so malformed text leaves outUUID unchanged.
std::error_code UUIDFactory::Create(std::shared_ptr<IUUID>& outUUID, const std::string& text) {
    Bytes bytes{};
    if (!parseUUID(text, bytes)) return ErrorCode::kInvalidArgument;
    return Create(outUUID, bytes);
}

// Both other overloads end here. Any sixteen bytes are accepted, all zeros included, with no check
// of version or variant bits.
std::error_code UUIDFactory::Create(std::shared_ptr<IUUID>& outUUID, const Bytes& bytes) {
    outUUID = std::make_shared<UUIDValue>(bytes);
    return ErrorCode::kSuccess;
}

} // namespace QenSS
