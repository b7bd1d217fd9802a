// EventParameter: the value's bytes in a block of their own. Text is followed by zero bytes so that it
// ends within the block, on a 4-byte boundary for wide text; other values fill their block exactly,
// so a read past them is a read past the allocation, which the sanitizers see.
#include <QenDaemon/EventParameter.h>

#include <cstring>

namespace QenDaemon {

namespace {

// Room for the value; after text up to 3 bytes to reach a multiple of 4, then one zero 32-bit unit.
unsigned long blockSize(unsigned int type, unsigned long size) {
    const bool text = type == kEventParameterTypeString || type == kEventParameterTypeWideString;
    return text ? size + (4 - size % 4) + 4 : size;
}

void putLittleEndian(unsigned char* out, char32_t unit) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(unit >> (8 * i));
}

} // namespace

EventParameter::EventParameter(unsigned int type, const void* bytes, unsigned long size, bool hasValue)
    : _type(type), _size(size), _hasValue(hasValue), _bytes(blockSize(type, size), 0) {
    if (size != 0) std::memcpy(_bytes.data(), bytes, size);
}

EventParameter EventParameter::withData(const void* bytes, unsigned long size) {
    return EventParameter(kEventParameterTypeData, bytes, bytes == nullptr ? 0 : size, true);
}

EventParameter EventParameter::withString(const char* utf8) {
    if (utf8 == nullptr) return EventParameter(kEventParameterTypeString, nullptr, 0, false);
    return EventParameter(kEventParameterTypeString, utf8, std::strlen(utf8), true);
}

EventParameter EventParameter::withWideString(const char32_t* characters, unsigned long count) {
    if (characters == nullptr) return EventParameter(kEventParameterTypeWideString, nullptr, 0, false);
    std::vector<unsigned char> bytes(count * 4);
    for (unsigned long i = 0; i < count; ++i)
        putLittleEndian(&bytes[i * 4], characters[i]);
    return EventParameter(kEventParameterTypeWideString, bytes.data(), bytes.size(), true);
}

EventParameter EventParameter::withWideString(const std::u32string& characters) {
    return withWideString(characters.data(), characters.size());
}

EventParameter EventParameter::withSInt32(int32_t value) {
    return EventParameter(kEventParameterTypeSInt32, &value, sizeof value, true);
}

EventParameter EventParameter::withSInt64(int64_t value) {
    return EventParameter(kEventParameterTypeSInt64, &value, sizeof value, true);
}

EventParameter EventParameter::withDouble(double value) {
    return EventParameter(kEventParameterTypeDouble, &value, sizeof value, true);
}

EventParameter EventParameter::withRaw(unsigned int type, const void* bytes, unsigned long size) {
    return EventParameter(type, bytes, bytes == nullptr ? 0 : size, true);
}

bool EventParameter::getValueAsData(void** bytes, unsigned long& size) const {
    if (_size == 0) return false;
    *bytes = const_cast<unsigned char*>(_bytes.data());
    size = _size;
    return true;
}

const void* EventParameter::getValueAsString() const {
    if (!_hasValue || (_type != kEventParameterTypeString && _type != kEventParameterTypeWideString)) {
        return nullptr;
    }
    return _bytes.data();
}

} // namespace QenDaemon
