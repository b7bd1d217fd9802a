// Text helpers for the descriptions of arrays, dictionaries and sets (what %@ prints).
// Descriptions are built as UTF-8 and turned into one string at the end.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace CFCollections {

// "<CFArray 0x... [0x...]>{type = mutable, count = 2, "
void appendCollectionHeader(std::string& text, const char* className, CFTypeRef cf, CFIndex count);

// The description made by copyDescription, or "<0x...>" for values without one.
void appendValueDescription(std::string& text, CFStringRef (*copyDescription)(const void*),
                            const void* value);

CFStringRef createStringFromUTF8(const std::string& text);

} // namespace CFCollections
