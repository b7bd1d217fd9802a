// How a failed HTTP transfer is reported: the transfer engine describes the failure in its own
// neutral terms (TransferFailure) and streamErrorForFailure gives the CFStreamError that callers see.
#pragma once

#include <CFNetwork/CFNetworkErrors.h>

#include <string>

namespace cfnetwork {

struct TransferFailure {
    enum class Kind {
        NameNotResolved, // the host or proxy name does not resolve
        ConnectFailed,   // the TCP connection could not be made (osErrno tells why)
        TimedOut,        // connecting took, or receiving stalled for, longer than the time-out
        TLSHandshake,    // the TLS handshake failed (detail and osErrno tell how)
        TLSCipher,       // no cipher or protocol version in common
        PeerNotVerified, // the peer's certificate did not verify (verifyResult: OpenSSL's X509_V_ERR_*)
        TLSCAUnusable,   // the CA file or folder given cannot be read
        ConnectionLost,  // sending or receiving failed, or the body ended early
        NoResponse,      // the server closed the connection without answering
        BadResponse,     // the answer is not HTTP, or its header is too large
        TooManyRedirects,
        BadURL,
        OutOfMemory,
        Other,
    };
    Kind kind = Kind::Other;
    int osErrno = 0;       // the system's errno of the failed call, 0 when unknown
    long verifyResult = 0; // PeerNotVerified
    std::string detail;    // the engine's message
};

CFStreamError streamErrorForFailure(const TransferFailure& failure);

} // namespace cfnetwork
