// UTF-8 text of CF strings, of any length, and CF strings of UTF-8 text.
#pragma once

#include <QenBase/ZCFObject.h>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub_engine {

// The UTF-8 bytes of a CF string, all of them (NUL characters included); empty for NULL, for another
// type and for a string without a UTF-8 form (a lone surrogate).
std::string utf8(CFTypeRef value);
// A CF string of UTF-8 text; NULL when the bytes are not UTF-8.
ZCFObject<CFStringRef> cfString(const std::string& text);

} // namespace qensub_engine
