// Texts and bytes for the event translator: Unicode checks, the UTF-16 form of UTF-8 text and data
// copies. Internal to the translate component. Ownership: create rule. Errors:
// createData and copyUTF16Bytes throw QenException::LogicError (see each).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <vector>

namespace QenSubSDK {
namespace translate {

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool isValidUTF8(const unsigned char* bytes, unsigned long size);
// Whether every little-endian 32-bit unit is a Unicode scalar value (no surrogate code point,
// nothing above U+10FFFF); size is a multiple of 4.
bool isValidUTF32LE(const unsigned char* bytes, unsigned long size);

// The UTF-16 form, in host byte order, of UTF-8 text, with a byte order mark in front when asked for.
// False, with nothing made, for empty text and for text that is not valid UTF-8. Throws
// LogicError("inTypeRef") when the string cannot be made and the conversion's own LogicError when it
// converts no character.
bool copyUTF16Bytes(const unsigned char* utf8, unsigned long size, bool includeBOM, std::vector<UInt8>& out);

// A copy of the bytes; throws LogicError("inTypeRef") when it cannot be made.
CFDataRef createData(const unsigned char* bytes, unsigned long size);

} // namespace translate
} // namespace QenSubSDK
