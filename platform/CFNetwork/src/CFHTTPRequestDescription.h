// What an HTTP read stream sends and how, free of the transfer library: the request as copied when
// the stream is made (method, URL, version, header lines, body) and what its properties ask for when
// it opens (proxy, TLS checks, redirections, persistence, time-out). The curl file turns it into
// options. Threads: one stream's description is used by that stream alone.
#pragma once

#include "CFHTTPMessageInternal.h"
#include "CFNetworkUtilities.h"

#include <string>
#include <vector>

namespace cfnetwork {

struct RequestDescription {
    // The request.
    std::string method, url, version;
    ScopedRef<CFURLRef> absoluteURL; // whose text is url
    // The request's header fields as the lines sent ("Name: value", or "Name;" for an empty value),
    // each ending in NUL, copied as the message keeps them (bytes between lines belong to no field);
    // per line its start and the length of its name.
    std::string fieldLines;
    struct FieldLine {
        size_t start, nameLength;
    };
    std::vector<FieldLine> fields;
    ScopedRef<CFDataRef> body;

    // From the properties, at open.
    std::string proxy;   // "http://host:port"; empty: none (not even the environment's)
    std::string noProxy; // hosts reached without the proxy, comma-separated
    bool hasCAFile = false, hasCAPath = false;
    std::string caFile, caPath;
    bool verifyPeer = true, verifyHost = true;
    std::string peerName; // the name checked (and sent in SNI) instead of the URL's host; empty: none
    bool followRedirects = false;
    bool persistent = true;
    double timeoutSeconds = 60.0;

    // Copies what the message holds; false when memory runs out.
    bool copyRequest(const __CFHTTPMessage& message);
    // Reads the properties a client set (persistenceChosen: whether it set or cleared the
    // persistent-connection property) for a URL of the scheme.
    void applyProperties(CFDictionaryRef properties, bool persistenceChosen, bool https);

    // Whether the request has the field (names compare letter case aside).
    bool hasField(const char* name) const;
    // The empty lines that keep the transfer library's own fields out ("Accept:", "Expect:",
    // "Content-Type:") for each the request lacks, written into lines; their count.
    size_t suppressedDefaults(const char* lines[3]) const;
};

// Whether a stream takes value (NULL: clears it) for the property name before it opens.
bool acceptsProperty(CFStringRef name, CFTypeRef value);
// Whether name is the property name key (the same object, or an equal string).
bool sameName(CFStringRef name, CFStringRef key);

} // namespace cfnetwork
