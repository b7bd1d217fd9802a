// EventParameter: one value of a daemon event, of one of six kinds, as the daemon sends it.
//
// A parameter keeps its value's bytes and their count: bytes as given, UTF-8 text without its
// terminating NUL, wide text as UTF-32 little-endian units without their terminating zero unit,
// integers and doubles in host byte order (4 or 8 bytes). withRaw keeps any type code with any bytes,
// as a parameter arrives from the daemon unchecked; the getters never read past the bytes held.
// Ownership: the parameter owns its bytes; pointers it returns live as long as the parameter.
// Threads: a parameter is read-only once made; any number of threads may read it.
#pragma once

#include <QenDaemon/QenDaemonExport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QenDaemon {

// What a parameter holds (its value type code). Codes above 5 are of no kind the SDK knows.
enum EventParameterType : unsigned int {
    kEventParameterTypeData = 0,       // bytes
    kEventParameterTypeString = 1,     // NUL-terminated UTF-8 text
    kEventParameterTypeWideString = 2, // NUL-terminated 32-bit characters, UTF-32 little-endian
    kEventParameterTypeSInt32 = 3,
    kEventParameterTypeSInt64 = 4,
    kEventParameterTypeDouble = 5,
};

class QENDAEMON_EXPORT EventParameter {
public:
    static EventParameter withData(const void* bytes, unsigned long size);
    // Text up to its first NUL; NULL makes a text parameter that holds no text.
    static EventParameter withString(const char* utf8);
    // Wide text of `count` characters (a zero character ends it early for getValueAsString).
    static EventParameter withWideString(const char32_t* characters, unsigned long count);
    static EventParameter withWideString(const std::u32string& characters);
    static EventParameter withSInt32(int32_t value);
    static EventParameter withSInt64(int64_t value);
    static EventParameter withDouble(double value);
    // Any type code with any bytes (text need not be terminated, integers may be short).
    static EventParameter withRaw(unsigned int type, const void* bytes, unsigned long size);

    unsigned int getType() const { return _type; }
    // The bytes held and their count; false when there are none.
    bool getValueAsData(void** bytes, unsigned long& size) const;
    // Text parameters (types 1 and 2): the NUL-terminated text, in 8-bit units for type 1 and 32-bit
    // units for type 2 (4-byte aligned); NULL for other types and for a parameter without text.
    const void* getValueAsString() const;
    // The count of bytes held.
    unsigned long getSize() const { return _size; }

private:
    EventParameter(unsigned int type, const void* bytes, unsigned long size, bool hasValue);

    unsigned int _type;
    unsigned long _size;               // bytes of the value
    bool _hasValue;                    // false only for a text parameter made without text
    std::vector<unsigned char> _bytes; // the value; after text, zero bytes that terminate it
};

} // namespace QenDaemon
