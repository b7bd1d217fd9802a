// The endpoint ID's text form: 36 ASCII characters, hyphens at the 0-based positions 8, 13, 18 and 23
// and a hexadecimal digit (either case) everywhere else.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>

namespace QenSubSDK {

constexpr size_t kEndpointIDLength = 36;

constexpr bool isEndpointHyphenPosition(size_t position) {
    return position == 8 || position == 13 || position == 18 || position == 23;
}

// True for a CF string of exactly that form; false for anything else, NULL and non-strings included.
bool isValidEndpointID(CFTypeRef value);

} // namespace QenSubSDK
