// Private to the CFURL sources: URL references split into their RFC 3986 components, their
// validation, recomposition and resolution, percent-escape coding, and the URL object itself.
//
// Every text here is the ASCII text of a URL (a parsed reference holds only characters of the URL
// alphabet) or, after decoding, raw bytes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace cfurl {

// A URI reference (RFC 3986 section 4.1): absolute when it has a scheme.
struct Reference {
    bool hasScheme = false;
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

// The parts of an authority: [userinfo "@"] host [":" port].
struct Authority {
    bool hasUserInfo = false;
    std::string userInfo;
    std::string host; // as written, with the brackets of an IP literal
    bool isIPLiteral = false;
    SInt32 port = -1; // -1: none
};

// Splits and validates text, and the authority it has; false when it is not a URI reference.
bool parseReference(const std::string& text, Reference* reference, Authority* authority);
// Validates an authority and splits it; false when it is invalid.
bool parseAuthority(const std::string& authority, Authority* parts);
// The text of a reference (RFC 3986 section 5.3).
std::string recompose(const Reference& reference);
// The target of reference resolved against the absolute base (RFC 3986 section 5.2, strict).
Reference resolve(const Reference& base, const Reference& reference);

// True for the characters that may stand in a URL unescaped (unreserved and reserved characters).
bool isURLCharacter(unsigned char c);
// Path bytes allowed unescaped (unreserved, sub-delims, ':', '@', '/').
bool isPathCharacter(unsigned char c);
// bytes with every byte for which keep() is false written as an upper-case %XX escape.
std::string escapeBytes(const std::string& bytes, bool (*keep)(unsigned char));
// Escapes the ':' of the first segment of a relative path that has neither scheme nor authority, so
// the path cannot be read as a scheme.
void protectFirstSegment(Reference* reference);
// Replaces every %XX escape by its byte; false when an escape is malformed.
bool decodeBytes(const std::string& text, std::string* bytes);
// The decoded text as a string (UTF-8); NULL when an escape is malformed or the bytes are no UTF-8.
CFStringRef createDecodedString(const std::string& text);
CFStringRef createASCIIString(const std::string& text);

} // namespace cfurl

struct __CFURL : __CFRuntimeBase {
    CFStringRef string; // owned
    CFURLRef base;      // owned; NULL for an absolute URL or a relative one without base
    cfurl::Reference reference;
    cfurl::Authority authority; // valid when reference.hasAuthority

    __CFURL(const __CFRuntimeClass* cls, CFStringRef s, CFURLRef b, cfurl::Reference r, cfurl::Authority a)
        : __CFRuntimeBase(cls, 0), string(s), base(b), reference(std::move(r)), authority(std::move(a)) {}
    ~__CFURL();
    __CFURL(const __CFURL&) = delete;
    __CFURL& operator=(const __CFURL&) = delete;
};

namespace cfurl {

// The URL object, or NULL for anything else.
const __CFURL* urlOf(CFURLRef url);
// A URL from ASCII text; base is retained when the text is relative. NULL when text is no URL.
CFURLRef createURL(const std::string& text, CFURLRef base);
// A URL whose text is the recomposed reference, relative to base when it has no scheme.
CFURLRef createURL(const Reference& reference, CFURLRef base);

} // namespace cfurl
