// The server URL rule shared by the submission kinds: "scheme://host[:port]path" from the server
// values of a submission or of a server-list entry. Internal to the kinds component.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK::ServerURL {

enum class Port {
    Absent,     // no port value: port 0
    Valid,      // 0 to 65535, or -32768 to -1 of any integer type counted as that plus 65536
    OutOfRange, // a number outside that range, or one that is no whole number
    WrongType,  // a value that is not a number
};

// Reads a "port" value into port.
Port readPort(CFTypeRef value, unsigned& port);

// The scheme value when it is a string equal to "http" or "https" without regard to case, else NULL.
CFStringRef acceptedScheme(CFTypeRef value);

// A host that names a host and nothing more: a non-empty string without "/", "@", "?" or "#".
bool isHost(CFTypeRef value);
// A path: a string that starts with "/".
bool isPath(CFTypeRef value);

// The URL (create rule): scheme (NULL: "https" for port 443, else "http"), host, then ":port" unless
// the port is 80 or 443, then path. Throws QenException::LogicError("inTypeRef") when the text or the
// URL cannot be made.
CFURLRef createURL(CFStringRef scheme, CFStringRef host, unsigned port, CFStringRef path);

} // namespace QenSubSDK::ServerURL
