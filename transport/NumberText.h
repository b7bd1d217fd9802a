// Text of a CF number for headers and body lines: integer types with "%qi", floating types with "%f"
// (six decimals); other types (CFIndex, NSInteger, CGFloat) and failed reads give NULL.
// Internal to the transport component. Ownership: create rule. Threads: any.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {

CFStringRef copyNumberText(CFNumberRef number);

} // namespace QenSubSDK
