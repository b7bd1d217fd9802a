// The error table of HTTP streams: the transfer engine's failure (libcurl's CURLcode, classified in
// CFHTTPStreamCurl.cpp) to the CFStreamError that the stream reports.
//
//   failure (CURLcode)                               domain  code
//   NameNotResolved (COULDNT_RESOLVE_HOST/PROXY)     NetDB   8 (kCFStreamErrorNetDBNoName)
//   ConnectFailed (COULDNT_CONNECT)                  POSIX   the connect errno: ECONNREFUSED,
//                                                            EHOSTUNREACH, EHOSTDOWN, ENETUNREACH,
//                                                            ENETDOWN, ...; ECONNREFUSED when unknown
//   TimedOut (OPERATION_TIMEDOUT)                    POSIX   ETIMEDOUT
//   TLSHandshake (SSL_CONNECT_ERROR)                 SSL     -9806 errSSLClosedAbort when the
//                                                            connection was reset or cut;
//                                                            -9805 errSSLClosedGraceful when the peer
//                                                            ended the session (EOF, close_notify);
//                                                            -9809 errSSLCrypto otherwise (alerts,
//                                                            protocol errors)
//   TLSCipher (SSL_CIPHER, SSL_ENGINE_*)             SSL     -9809 errSSLCrypto
//   PeerNotVerified (PEER_FAILED_VERIFICATION)       SSL     by OpenSSL's verify result:
//                                                            untrusted or missing issuer -9813
//                                                            errSSLNoRootCert; expired -9814; not yet
//                                                            valid -9815; host name -9843; other
//                                                            -9807 errSSLXCertChainInvalid
//   TLSCAUnusable (SSL_CACERT_BADFILE, SSL_CERTPROBLEM) SSL  -9808 errSSLBadCert
//   ConnectionLost (SEND/RECV_ERROR, PARTIAL_FILE)   HTTP    -4 (kCFStreamErrorHTTPConnectionLost);
//                                                            POSIX with the errno when it is one of
//                                                            the network-down/unreachable errors
//   NoResponse (GOT_NOTHING)                         HTTP    -4
//   BadResponse (WEIRD_SERVER_REPLY, HTTP/0.9, bad encoding, HTTP    -1 (kCFStreamErrorHTTPParseFailure)
//     a response header beyond 256 KiB, a header line beyond curl's 100 KiB)
//   TooManyRedirects (TOO_MANY_REDIRECTS)            HTTP    -2
//   BadURL (URL_MALFORMAT, not http or https)        HTTP    -3
//   OutOfMemory (OUT_OF_MEMORY)                      POSIX   ENOMEM
//   Other                                            POSIX   EIO
#include "CFHTTPStreamErrors.h"

#include <openssl/x509_vfy.h>

#include <cerrno>

namespace cfnetwork {

namespace {

bool isNetworkErrno(int e) {
    return e == EHOSTUNREACH || e == EHOSTDOWN || e == ENETUNREACH || e == ENETDOWN || e == ETIMEDOUT;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

SInt32 handshakeCode(const TransferFailure& f) {
    if (f.osErrno == ECONNRESET || f.osErrno == EPIPE || f.osErrno == ECONNABORTED) return errSSLClosedAbort;
    if (contains(f.detail, "Connection reset") || contains(f.detail, "Broken pipe")) return errSSLClosedAbort;
    if (contains(f.detail, "unexpected eof") || contains(f.detail, "close notify") ||
        contains(f.detail, "SSL_ERROR_ZERO_RETURN") || contains(f.detail, "SSL_ERROR_SYSCALL"))
        return errSSLClosedGraceful;
    return errSSLCrypto;
}

SInt32 verifyCode(long result) {
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return errSSLNoRootCert;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return errSSLCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return errSSLCertNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return errSSLHostNameMismatch;
    default:
        return errSSLXCertChainInvalid;
    }
}

} // namespace

CFStreamError streamErrorForFailure(const TransferFailure& f) {
    using Kind = TransferFailure::Kind;
    switch (f.kind) {
    case Kind::NameNotResolved:
        return {kCFStreamErrorDomainNetDB, kCFStreamErrorNetDBNoName};
    case Kind::ConnectFailed:
        return {kCFStreamErrorDomainPOSIX, f.osErrno != 0 ? f.osErrno : ECONNREFUSED};
    case Kind::TimedOut:
        return {kCFStreamErrorDomainPOSIX, ETIMEDOUT};
    case Kind::TLSHandshake:
        return {kCFStreamErrorDomainSSL, handshakeCode(f)};
    case Kind::TLSCipher:
        return {kCFStreamErrorDomainSSL, errSSLCrypto};
    case Kind::PeerNotVerified:
        // curl checks the host name itself: its message names that failure.
        if (contains(f.detail, "subject name") || contains(f.detail, "does not match"))
            return {kCFStreamErrorDomainSSL, errSSLHostNameMismatch};
        return {kCFStreamErrorDomainSSL, verifyCode(f.verifyResult)};
    case Kind::TLSCAUnusable:
        return {kCFStreamErrorDomainSSL, errSSLBadCert};
    case Kind::ConnectionLost:
        if (isNetworkErrno(f.osErrno)) return {kCFStreamErrorDomainPOSIX, f.osErrno};
        return {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPConnectionLost};
    case Kind::NoResponse:
        return {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPConnectionLost};
    case Kind::BadResponse:
        return {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPParseFailure};
    case Kind::TooManyRedirects:
        return {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPRedirectionLoop};
    case Kind::BadURL:
        return {kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPBadURL};
    case Kind::OutOfMemory:
        return {kCFStreamErrorDomainPOSIX, ENOMEM};
    case Kind::Other:
        break;
    }
    return {kCFStreamErrorDomainPOSIX, EIO};
}

} // namespace cfnetwork
