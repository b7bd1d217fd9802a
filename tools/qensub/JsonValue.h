// CF property-list values as JSON: strings and booleans as they are, integers and reals as numbers,
// dates as ISO 8601 text in UTC, data as base64, URLs as their text, arrays and dictionaries nested
// (keys that are not strings become their plain text, such as a DataKey's number).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <nlohmann/json.hpp>

#include <string>

namespace qensub {

nlohmann::ordered_json jsonValue(CFTypeRef value);
// A dictionary as a JSON object with its keys sorted.
nlohmann::ordered_json jsonObject(CFDictionaryRef dictionary);
// Plain text of a key: a string's text, a number's digits, anything else its description.
std::string keyText(CFTypeRef key);

} // namespace qensub
