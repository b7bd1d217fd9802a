// CFURL objects: creation from text, equality and description, the absolute form, and the
// components of the authority, query and fragment.
#include "CFScopedRef.h"
#include "CFURLInternal.h"

#include <algorithm>

// Builds URL objects from text and reads their components back out. Creation goes through
// cfurl::createURL, which parses the text once and stores the split reference and authority beside
// the string, so the accessors pick from stored fields instead of parsing again. A relative URL
// keeps its base, and accessors for the scheme and authority walk that chain of bases, while query
// and fragment come from the URL's own text. Each object holds one reference to its string and one
// to its base, if it has one, and the destructor gives both back.
__CFURL::~__CFURL() {
    CFRelease(string);
    if (base != nullptr) CFRelease(base);
}

namespace {

Boolean urlEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const __CFURL* a = static_cast<const __CFURL*>(cf1);
    const __CFURL* b = static_cast<const __CFURL*>(cf2);
    // Text and base are compared separately, so a relative URL and the absolute URL it resolves to
    // are not equal.
    if (!CFEqual(a->string, b->string)) return false;
    // At least one base is NULL here, so the pointers match only when both are; a URL with a base
    // never equals one without.
    if (a->base == nullptr || b->base == nullptr) return a->base == b->base;
    return CFEqual(a->base, b->base);
}

CFHashCode urlHash(CFTypeRef cf) {
    // The base is left out of the hash. Equal URLs have equal strings, so they still hash alike;
    // URLs that differ only in their base collide and are told apart by urlEqual.
    return CFHash(static_cast<const __CFURL*>(cf)->string);
}

CFStringRef urlCopyDescription(CFTypeRef cf) {
    const __CFURL* url = static_cast<const __CFURL*>(cf);
    if (url->base == nullptr) return static_cast<CFStringRef>(CFRetain(url->string));
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ -- %@"), url->string, url->base);
}

__CFRuntimeClass gURLClass = {_kCFRuntimeNotATypeID, "CFURL", _CFRuntimeDestroy<__CFURL>, urlEqual, urlHash,
                              urlCopyDescription};

// The URL that gives a relative URL its scheme and authority: itself, or its base's.
const __CFURL* authorityOwner(const __CFURL* url) {
    while (url->base != nullptr && !url->reference.hasScheme && !url->reference.hasAuthority) {
        url = cfurl::urlOf(url->base);
    }
    return url;
}

const __CFURL* decomposableAuthority(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr || !CFURLCanBeDecomposed(anURL)) return nullptr;
    const __CFURL* owner = authorityOwner(url);
    // A URL such as "file:/tmp" passes the test above but has no authority, so callers must handle
    // NULL as "no such component".
    return owner->reference.hasAuthority ? owner : nullptr;
}

// A decoded part of the user info: the user (before the first ':') or the password (after it).
CFStringRef copyUserInfoPart(CFURLRef anURL, bool password) {
    const __CFURL* owner = decomposableAuthority(anURL);
    if (owner == nullptr || !owner->authority.hasUserInfo) return nullptr;
    const std::string& info = owner->authority.userInfo;
    // The first colon splits the user info, so "user:pa:ss" gives the user "user" and the password
    // "pa:ss".
    size_t colon = info.find(':');
    if (password) {
        // Without a colon there is no password and the result is NULL.
        return colon == std::string::npos ? nullptr : cfurl::createDecodedString(info.substr(colon + 1));
    }
    // When there is no colon the count is npos, and substr then takes the whole user info as the
    // user.
    return cfurl::createDecodedString(info.substr(0, colon));
}

// Shared by query and fragment. A NULL set returns the text with its escapes untouched, while an
// empty set decodes every escape.
CFStringRef copyDecodedPart(bool present, const std::string& part, CFStringRef charactersToLeaveEscaped) {
    if (!present) return nullptr;
    _CFScopedRef<CFStringRef> text(cfurl::createASCIIString(part));
    if (!text || charactersToLeaveEscaped == nullptr) return text.release();
    CFStringRef decoded =
        CFURLCreateStringByReplacingPercentEscapes(nullptr, text.get(), charactersToLeaveEscaped);
    // Escapes that do not spell UTF-8, such as "%FF", make decoding fail; the caller then gets the
    // escaped text rather than NULL.
    return decoded != nullptr ? decoded : text.release();
}

} // namespace

namespace cfurl {

const __CFURL* urlOf(CFURLRef url) {
    return _CFIsType(url, CFURLGetTypeID()) ? url : nullptr;
}

CFURLRef createURL(const std::string& text, CFURLRef base) {
    CFURLGetTypeID(); // registers the class before the first object exists
    Reference reference;
    Authority authority;
    if (!parseReference(text, &reference, &authority)) return nullptr;
    // A URL with a scheme is absolute, so its base is dropped. The accessors rely on this: a
    // non-NULL base means that the URL has no scheme of its own.
    if (reference.hasScheme || urlOf(base) == nullptr) base = nullptr;
    _CFScopedRef<CFStringRef> string(createASCIIString(text));
    if (!string) return nullptr;
    __CFURL* url =
        _CFRuntimeCreate<__CFURL>(&gURLClass, string.get(), base, std::move(reference), std::move(authority));
    if (url == nullptr) return nullptr;
    // The new object now owns the string, so the scoped reference lets go. Before this point an
    // early return frees the string, and since the base is retained only after success, no failure
    // leaks it.
    string.release();
    if (base != nullptr) CFRetain(base);
    return url;
}

CFURLRef createURL(const Reference& reference, CFURLRef base) {
    // Going through text makes the result pass the same validation as any other URL, so an edited
    // reference that no longer parses gives NULL.
    return createURL(recompose(reference), base);
}

} // namespace cfurl

CFTypeID CFURLGetTypeID(void) {
    // The static local registers the class exactly once, even when several threads make the first
    // call together.
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gURLClass);
    return typeID;
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    if (!_CFIsType(URLString, CFStringGetTypeID())) return nullptr;
    const CFRange whole = CFRangeMake(0, CFStringGetLength(URLString));
    std::string text;
    try {
        // The length is in UTF-16 units, which equals the byte count for ASCII text, so the
        // conversion below has exactly the room it needs.
        text.resize(static_cast<size_t>(whole.length));
    } catch (...) {
        return nullptr;
    }
    // URL text is ASCII: a string with any other character converts short and is no URL.
    if (CFStringGetBytes(URLString, whole, kCFStringEncodingASCII, 0, false,
                         reinterpret_cast<UInt8*>(&text[0]), whole.length, nullptr) != whole.length)
        return nullptr;
    return cfurl::createURL(text, baseURL);
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL) {
    if (URLBytes == nullptr || length < 0) return nullptr;
    // ASCII bytes in an encoding that keeps ASCII as it is are the URL's text already.
    if ((encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII) &&
        std::all_of(URLBytes, URLBytes + length, [](UInt8 byte) { return byte < 0x80; })) {
        // Copying the bytes can throw when memory runs out, and the exception must not cross the C
        // interface.
        try {
            return cfurl::createURL(
                std::string(reinterpret_cast<const char*>(URLBytes), static_cast<size_t>(length)), baseURL);
        } catch (...) {
            return nullptr;
        }
    }
    // Other encodings are first turned into a string, which CFURLCreateWithString then checks for
    // being ASCII.
    _CFScopedRef<CFStringRef> string(CFStringCreateWithBytes(nullptr, URLBytes, length, encoding, false));
    return string ? CFURLCreateWithString(allocator, string.get(), baseURL) : nullptr;
}

CFStringRef CFURLGetString(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    // The string is borrowed from the URL and stays valid only as long as the URL does; a caller
    // that keeps it must retain it.
    return url != nullptr ? url->string : nullptr;
}

CFURLRef CFURLGetBaseURL(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    return url != nullptr ? url->base : nullptr;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    const __CFURL* url = cfurl::urlOf(relativeURL);
    if (url == nullptr) return nullptr;
    // Callers own the result in every case, so a URL without a base is retained before it is
    // returned as its own absolute form.
    if (url->base == nullptr) return static_cast<CFURLRef>(CFRetain(url));
    // The recursion makes the base absolute before this URL is resolved against it, so a chain of
    // relative bases collapses from its far end. If the last base has no scheme, the result has
    // none either.
    _CFScopedRef<CFURLRef> base(CFURLCopyAbsoluteURL(url->base));
    const __CFURL* absoluteBase = cfurl::urlOf(base.get());
    if (absoluteBase == nullptr) return nullptr;
    cfurl::Reference target = cfurl::resolve(absoluteBase->reference, url->reference);
    return cfurl::createURL(target, nullptr);
}

Boolean CFURLCanBeDecomposed(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr) return false;
    const cfurl::Reference& reference = url->reference;
    // Without a scheme the answer comes from the base, and a relative URL with no base counts as
    // decomposable.
    if (!reference.hasScheme) return url->base == nullptr || CFURLCanBeDecomposed(url->base);
    return reference.hasAuthority || (!reference.path.empty() && reference.path[0] == '/');
}

CFStringRef CFURLCopyScheme(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr) return nullptr;
    while (!url->reference.hasScheme && url->base != nullptr)
        url = cfurl::urlOf(url->base);
    return url->reference.hasScheme ? cfurl::createASCIIString(url->reference.scheme) : nullptr;
}

CFStringRef CFURLCopyNetLocation(CFURLRef anURL) {
    const __CFURL* owner = decomposableAuthority(anURL);
    if (owner == nullptr || owner->reference.authority.empty()) return nullptr;
    // The authority is returned as written, still escaped and with user info and port, for example
    // "user@h:80".
    return cfurl::createASCIIString(owner->reference.authority);
}

CFStringRef CFURLCopyHostName(CFURLRef anURL) {
    const __CFURL* owner = decomposableAuthority(anURL);
    if (owner == nullptr || owner->authority.host.empty()) return nullptr;
    const std::string& host = owner->authority.host;
    // An IP literal is stored with its brackets, so "[::1]" of size 5 gives the three characters
    // "::1".
    return cfurl::createDecodedString(owner->authority.isIPLiteral ? host.substr(1, host.size() - 2) : host);
}

SInt32 CFURLGetPortNumber(CFURLRef anURL) {
    const __CFURL* owner = decomposableAuthority(anURL);
    return owner != nullptr ? owner->authority.port : -1;
}

CFStringRef CFURLCopyUserName(CFURLRef anURL) {
    return copyUserInfoPart(anURL, false);
}

CFStringRef CFURLCopyPassword(CFURLRef anURL) {
    return copyUserInfoPart(anURL, true);
}

CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr) return nullptr;
    return copyDecodedPart(url->reference.hasQuery, url->reference.query, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr) return nullptr;
    return copyDecodedPart(url->reference.hasFragment, url->reference.fragment, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL) {
    const __CFURL* url = cfurl::urlOf(anURL);
    if (url == nullptr) return nullptr;
    // This is a copy, so clearing fields below leaves the URL itself unchanged.
    cfurl::Reference rest = url->reference;
    rest.hasScheme = false;
    rest.hasAuthority = false;
    if (CFURLCanBeDecomposed(anURL)) rest.path.clear();
    std::string text = cfurl::recompose(rest);
    return text.empty() ? nullptr : cfurl::createASCIIString(text);
}
