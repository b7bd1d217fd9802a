// The object behind CFHTTPMessageRef, shared by the message functions and the HTTP stream.
#pragma once

#include "CFHTTPHeaderFields.h"
#include "CFNetworkUtilities.h"

#include <CFNetwork/CFHTTPMessage.h>

#include <string>

struct __CFHTTPMessage : __CFRuntimeBase {
    bool isRequest;
    cfnetwork::ScopedRef<CFStringRef> method; // requests
    cfnetwork::ScopedRef<CFURLRef> url;       // requests
    cfnetwork::ScopedRef<CFStringRef> version;
    CFIndex statusCode = 0;                       // responses
    cfnetwork::ScopedRef<CFStringRef> statusLine; // responses
    cfnetwork::HeaderFields fields;               // in the order first set
    cfnetwork::ScopedRef<CFMutableDataRef> body;
    // Parsing of wire bytes (CFHTTPMessageAppendBytes). Once the header is complete only the status
    // code is read: pendingHeader keeps the header's bytes (headerPending) until the version, the
    // status line or a field is asked for.
    bool headerComplete = true;
    bool parseFailed = false;
    bool headerPending = false;
    std::string pendingHeader;

    __CFHTTPMessage(const __CFRuntimeClass* cls, bool request)
        : __CFRuntimeBase(cls, 0), isRequest(request) {}
};

namespace cfnetwork {

// The message behind ref when it is one; NULL otherwise.
__CFHTTPMessage* httpMessageOf(CFTypeRef ref);

} // namespace cfnetwork
