// Reading a whole input file (or standard input for "-") into CF data, with a size limit.
#pragma once

#include <QenBase/ZCFObject.h>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace qensub {

constexpr std::size_t kMaxInputBytes = 64u << 20;

// NULL with error set ("cannot read FILE: reason") when the input cannot be read or is too large.
ZCFObject<CFDataRef> readInput(const std::string& path, std::string& error);
// Writes all bytes to the file (created with mode 0644, replaced when it exists).
bool writeOutput(const std::string& path, CFDataRef data, std::string& error);

// The serialized submission in data (binary or XML property list): its top-level dictionary, or NULL
// with error set when it is none.
ZCFObject<CFDictionaryRef> parseSerializedSubmission(CFDataRef data, std::string& error);

} // namespace qensub
