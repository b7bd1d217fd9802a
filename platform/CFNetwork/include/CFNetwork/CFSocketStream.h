// TLS settings of network streams (kCFStreamPropertySSLSettings).
//
// The settings are a CFDictionary set on the stream before it opens. Peers are verified by default:
// the certificate chain must lead to a trusted root (the system's CA store unless a CA file or folder
// is given) and the certificate must name the URL's host (or kCFStreamSSLPeerName). Unknown keys
// are ignored.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// CFDictionary of the keys below.
CF_EXPORT const CFStringRef kCFStreamPropertySSLSettings;

// CFString: the name the peer's certificate must carry instead of the URL's host (the connection
// still goes to the URL's host). kCFNull: the name is not checked (the chain still is).
CF_EXPORT const CFStringRef kCFStreamSSLPeerName;
// CFBoolean: false turns certificate verification off entirely; anything else leaves it on.
CF_EXPORT const CFStringRef kCFStreamSSLValidatesCertificateChain;
// CFString: path of a PEM file of trusted CA certificates, used instead of the system's store.
CF_EXPORT const CFStringRef _kCFStreamSSLCAFile;
// CFString: folder of trusted CA certificates in OpenSSL's hashed layout (c_rehash).
CF_EXPORT const CFStringRef _kCFStreamSSLCAPath;
