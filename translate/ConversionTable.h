// The conversion table of the event translator: one row per coercion, one cell per value type.
//
// A cell turns one parameter value into the submission data value for the mapping's key (and, for
// kCoercionSocketAddressAndPort, a port text for the next mapping of the same parameter ID). A cell
// leaves an output empty when the value gives nothing; an empty cell (NULL) gives nothing at all.
// Internal to the translate component. Errors: cells throw QenException::LogicError when a CF value
// cannot be created (and for a UTF-16 conversion that converts nothing).
#pragma once

#include <QenSubmission/EventTranslator.h>

#include <QenBase/ZCFObject.h>

#include <cstdint>

namespace QenSubSDK {
namespace translate {

// A parameter's value as read from the event (value type codes 0 to 4).
struct ParameterValue {
    const unsigned char* bytes; // bytes: B; UTF-8 text: S; wide text: W (4 bytes per character)
    unsigned long size;         // count of those bytes, without any terminating NUL
    int64_t integer;            // 32-bit (sign-extended) and 64-bit integers
};

struct ConversionOutput {
    ZCFObject<CFTypeRef> value; // for the mapping's key
    ZCFObject<CFTypeRef> port;  // for the next mapping of the same parameter ID
};

typedef void (*Conversion)(const ParameterValue& value, Translator::AttributeFlags attributes,
                           ConversionOutput& output);

constexpr unsigned int kTableTypes = 5;  // value type codes 0 to 4
constexpr uint32_t kTableCoercions = 15; // kCoercionDefault to kCoercionPortString

struct ConversionRow {
    Conversion byType[kTableTypes];
};

extern const ConversionRow kConversionTable[kTableCoercions];

} // namespace translate
} // namespace QenSubSDK
