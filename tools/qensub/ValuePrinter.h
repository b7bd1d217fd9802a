// Human-readable text for the CF values of a submission, for the tool's output.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <string>

namespace qensub {

// UTF-8 text of a CF string ("" for NULL or unconvertible text).
std::string utf8(CFStringRef string);

// Strings quoted, numbers and booleans plain, dates as ISO 8601 in UTC, data as hexadecimal, anything
// else through CFCopyDescription.
std::string describeValue(CFTypeRef value);

// Prints "  key = value" for every entry of a dictionary, sorted by key text.
void printDictionary(std::FILE* out, CFDictionaryRef dictionary);

} // namespace qensub
