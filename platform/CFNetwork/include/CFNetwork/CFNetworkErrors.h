// Error domains and codes that CFNetwork streams report through CFStreamError.
//
// The numbers are the platform's: callers compare against them, so they never change. The POSIX
// domain (kCFStreamErrorDomainPOSIX, CFStream.h) carries this system's errno values.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

enum : CFStreamErrorDomain {
    kCFStreamErrorDomainSSL = 3,    // codes: the SSL status values below
    kCFStreamErrorDomainHTTP = 4,   // codes: CFStreamErrorHTTP
    kCFStreamErrorDomainNetDB = 12, // codes: name-resolution errors (see kCFStreamErrorNetDBNoName)
};

typedef SInt32 CFStreamErrorHTTP;
enum : CFStreamErrorHTTP {
    kCFStreamErrorHTTPParseFailure = -1,    // the response is not HTTP: a bad status line, or a header
                                            // beyond what a stream accepts (256 KiB in all, or one
                                            // line beyond 100 KiB); never reported as a lost connection
    kCFStreamErrorHTTPRedirectionLoop = -2, // too many redirections
    kCFStreamErrorHTTPBadURL = -3,          // the URL is not an http or https URL curl can use
    kCFStreamErrorHTTPConnectionLost = -4,  // the connection closed before the response was complete
};

// The NetDB code for a host name that does not resolve (getaddrinfo's EAI_NONAME as the platform
// numbers it; Linux's own value differs, so streams report this constant).
enum : SInt32 { kCFStreamErrorNetDBNoName = 8 };

// SSL status values reported in kCFStreamErrorDomainSSL.
enum : SInt32 {
    errSSLProtocol = -9800,          // the peer broke the TLS protocol
    errSSLClosedGraceful = -9805,    // the peer closed the TLS session during the handshake
    errSSLClosedAbort = -9806,       // the connection was cut during TLS
    errSSLXCertChainInvalid = -9807, // the peer's certificate chain is invalid
    errSSLBadCert = -9808,           // a certificate (or the CA file given) cannot be used
    errSSLCrypto = -9809,            // a cryptographic failure: no common cipher or protocol version
    errSSLNoRootCert = -9813,        // the chain does not lead to a trusted root
    errSSLCertExpired = -9814,       // the peer's certificate has expired
    errSSLCertNotYetValid = -9815,   // the peer's certificate is not yet valid
    errSSLHostNameMismatch = -9843,  // the certificate does not name the peer
};
