// URI references: splitting and validation (RFC 3986 sections 3 and 4), recomposition and reference
// resolution with dot-segment removal (section 5).
#include "CFURLInternal.h"

#include <arpa/inet.h>
#include <cstring>

namespace cfurl {
namespace {

// Character classes of RFC 3986, one table lookup each.
enum CharacterClass : unsigned short {
    // Each class is its own bit, so a character can belong to several and a lookup can ask for
    // several at once. The ':' carries kGenDelim, kPathDelim and kColon: 32 + 64 + 128 = 224.
    kAlpha = 1,
    kDigit = 2,
    // Only the letters; isHexDigit adds kDigit to cover all hex digits.
    kHexLetter = 4,
    kUnreservedMark = 8, // - . _ ~
    kSubDelim = 16,      // ! $ & ' ( ) * + , ; =
    kGenDelim = 32,      // : / ? # [ ] @
    kPathDelim = 64,     // : @ / (a path's gen-delims)
    // Single delimiters that end the components of a reference.
    kColon = 128,
    kSlash = 256,
    kQuestionMark = 512,
    kHash = 1024,
    // Both brackets share one bit, since the parser only needs to know whether either occurs
    // outside an authority.
    kBracket = 2048, // [ ]
};

struct CharacterTable {
    // Everything starts with no class. What the constructor does not mark, such as '%', a space,
    // control characters and bytes from 0x80 up, is therefore never a URL character.
    unsigned short classes[256] = {};
    // Bits are added with OR, so marking a character again keeps the classes it already has.
    constexpr void mark(const char* characters, unsigned short bit) {
        for (; *characters != '\0'; ++characters)
            classes[static_cast<unsigned char>(*characters)] |= bit;
    }
    constexpr CharacterTable() {
        for (int c = 'a'; c <= 'z'; ++c)
            classes[c] |= kAlpha;
        for (int c = 'A'; c <= 'Z'; ++c)
            classes[c] |= kAlpha;
        for (int c = '0'; c <= '9'; ++c)
            classes[c] |= kDigit;
        mark("abcdefABCDEF", kHexLetter);
        mark("-._~", kUnreservedMark);
        mark("!$&'()*+,;=", kSubDelim);
        mark(":/?#[]@", kGenDelim);
        mark(":@/", kPathDelim);
        mark(":", kColon);
        mark("/", kSlash);
        mark("?", kQuestionMark);
        mark("#", kHash);
        mark("[]", kBracket);
    }
};
// The table is computed at compile time, so lookups work even while other static objects are still
// being initialized.
constexpr CharacterTable kCharacters;

bool hasClass(unsigned char c, unsigned classes) {
    // True when the character is in at least one of the given classes, not necessarily in all of
    // them.
    return (kCharacters.classes[c] & classes) != 0;
}

// The first position at or after from of a character of one of the classes, or npos.
size_t findClass(const std::string& text, size_t from, unsigned classes) {
    for (size_t i = from; i < text.size(); ++i) {
        if (hasClass(static_cast<unsigned char>(text[i]), classes)) return i;
    }
    return std::string::npos;
}

bool isAlpha(unsigned char c) {
    return hasClass(c, kAlpha);
}

bool isDigit(unsigned char c) {
    return hasClass(c, kDigit);
}

bool isHexDigit(unsigned char c) {
    return hasClass(c, kDigit | kHexLetter);
}

bool isUnreserved(unsigned char c) {
    return hasClass(c, kAlpha | kDigit | kUnreservedMark);
}

bool isSubDelim(unsigned char c) {
    return hasClass(c, kSubDelim);
}

bool isValidScheme(const std::string& scheme) {
    // The first character must be a letter, so both an empty scheme, as in ":a", and "1a" fail.
    if (scheme.empty() || !isAlpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (unsigned char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Every character in the URL alphabet and every '%' starting a complete escape; hasBracket tells
// whether a '[' or ']' is among them.
bool hasValidCharacters(const std::string& text, bool* hasBracket) {
    *hasBracket = false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (hasClass(c, kBracket)) *hasBracket = true;
        if (c == '%') {
            // The escape needs two more characters, so a '%' in either of the last two places
            // fails here.
            if (i + 2 >= text.size() || !isHexDigit(static_cast<unsigned char>(text[i + 1])) ||
                !isHexDigit(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
            // Skips the two hex digits; the loop's own step skips the '%'.
            i += 2;
        } else if (!isURLCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool hasBrackets(const std::string& text) {
    return findClass(text, 0, kBracket) != std::string::npos;
}

// Every character of a part is allowed() or starts an escape (escapes were checked before).
bool consistsOf(const std::string& text, bool (*allowed)(unsigned char)) {
    // A '%' is passed over and the hex digits behind it are checked like ordinary characters. That
    // works because every allowed function used here accepts letters and digits; a narrower one
    // would reject valid escapes.
    for (unsigned char c : text) {
        if (c != '%' && !allowed(c)) return false;
    }
    return true;
}

bool isRegNameCharacter(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c);
}

bool isUserInfoCharacter(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}

bool isIPFutureCharacter(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}

// The inside of "[...]": an IPv6 address (with an optional "%25" zone) or "v" HEX "." text.
bool isValidIPLiteral(const std::string& literal) {
    if (literal.empty()) return false;
    if (literal[0] == 'v' || literal[0] == 'V') {
        size_t dot = literal.find('.');
        // A dot below index 2 would leave no hex digit after the 'v', and text must follow the
        // dot. "v1.x" passes with the dot at 2.
        if (dot == std::string::npos || dot < 2 || dot + 1 >= literal.size()) return false;
        for (size_t i = 1; i < dot; ++i) {
            if (!isHexDigit(static_cast<unsigned char>(literal[i]))) return false;
        }
        for (size_t i = dot + 1; i < literal.size(); ++i) {
            if (!isIPFutureCharacter(static_cast<unsigned char>(literal[i]))) return false;
        }
        return true;
    }
    std::string address = literal;
    // The zone is cut off because inet_pton gets the bare address. In "fe80::1%25eth0" the mark is
    // at 7, the zone is "eth0" and the address "fe80::1".
    size_t zone = literal.find("%25");
    if (zone != std::string::npos) {
        if (zone + 3 >= literal.size() || !consistsOf(literal.substr(zone + 3), isUnreserved)) return false;
        address = literal.substr(0, zone);
    }
    // No other escape may stand in the address itself.
    if (address.find('%') != std::string::npos) return false;
    unsigned char bytes[16];
    // Only the success of the conversion matters; the binary address is thrown away and the host
    // stays as written.
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// The merge of section 5.2.3.
std::string merge(const Reference& base, const std::string& path) {
    if (base.hasAuthority && base.path.empty()) return "/" + path;
    size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return path;
    // What follows the last slash of the base is replaced: "/a/b" with "c" gives "/a/c".
    return base.path.substr(0, slash + 1) + path;
}

// Drops the last segment and its preceding '/' from output (section 5.2.4, step 2C).
void dropLastSegment(std::string* output) {
    size_t slash = output->rfind('/');
    // With no slash left, everything is erased, so going above the top of an empty output does
    // nothing.
    output->erase(slash == std::string::npos ? 0 : slash);
}

// remove_dot_segments of section 5.2.4.
std::string removeDotSegments(std::string input) {
    std::string output;
    // The position moves forward instead of erasing the front of the input at every step.
    size_t at = 0;
    auto rest = [&](const char* prefix) { return input.compare(at, std::strlen(prefix), prefix) == 0; };
    // Matches only when the text is all that remains, which separates a final "/.." from a segment
    // such as "/..a".
    auto restIs = [&](const char* text) { return input.size() - at == std::strlen(text) && rest(text); };
    // For "/a/b/../c" the output grows to "/a" and "/a/b", "/../" drops it back to "/a", and "/c"
    // makes "/a/c". The order of the tests matters only where prefixes overlap; the last branch
    // takes ordinary segments.
    while (at < input.size()) {
        if (rest("../")) {
            at += 3;
        } else if (rest("./")) {
            at += 2;
        } else if (rest("/./")) {
            // Only "/." is skipped; the second slash stays to begin the next segment.
            at += 2;
        } else if (restIs("/.")) {
            // A slash is put back in place of the final dot segment, so the result still ends as a
            // directory: "/a/." gives "/a/".
            input.replace(at, 2, "/");
        } else if (rest("/../")) {
            at += 3;
            // Extra ".." segments are harmless because the output is already empty: "/../x" gives
            // "/x".
            dropLastSegment(&output);
        } else if (restIs("/..")) {
            input.replace(at, 3, "/");
            dropLastSegment(&output);
        } else if (restIs(".") || restIs("..")) {
            at = input.size();
        } else {
            // The search starts one past the current position, so a leading slash belongs to the
            // segment being copied and each pass moves by at least one character.
            size_t end = input.find('/', at + 1);
            if (end == std::string::npos) end = input.size();
            output.append(input, at, end - at);
            at = end;
        }
    }
    return output;
}

} // namespace

bool isURLCharacter(unsigned char c) {
    return hasClass(c, kAlpha | kDigit | kUnreservedMark | kSubDelim | kGenDelim);
}

bool isPathCharacter(unsigned char c) {
    // Leaves out '?', '#', the brackets and '%', so escapeBytes escapes them and a file name
    // cannot spill into another component.
    return hasClass(c, kAlpha | kDigit | kUnreservedMark | kSubDelim | kPathDelim);
}

bool parseAuthority(const std::string& authority, Authority* parts) {
    // The parts are collected locally, and *parts is written only on success.
    Authority result;
    std::string hostPort = authority;
    // The last '@' ends the user info. A second one then falls inside it and is refused there, so
    // "a@b@h" is invalid.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        result.hasUserInfo = true;
        result.userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        if (!consistsOf(result.userInfo, isUserInfoCharacter)) return false;
    }
    std::string port;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort[0] == '[') {
        // In "[::1]:80" the bracket closes at 4, the literal is the three characters from 1, the
        // host keeps its brackets and the port starts at 6.
        size_t close = hostPort.find(']');
        if (close == std::string::npos || !isValidIPLiteral(hostPort.substr(1, close - 1))) return false;
        result.host = hostPort.substr(0, close + 1);
        result.isIPLiteral = true;
        if (close + 1 < hostPort.size()) {
            // Only a port may follow the closing bracket, so "[::1]x" is invalid.
            if (hostPort[close + 1] != ':') return false;
            hasPort = true;
            port = hostPort.substr(close + 2);
        }
    } else {
        // The first colon starts the port. Any further colon lands in the port and fails the digit
        // test, so an IPv6 address without brackets is refused.
        size_t colon = hostPort.find(':');
        result.host = hostPort.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = hostPort.substr(colon + 1);
        }
        if (!consistsOf(result.host, isRegNameCharacter)) return false;
    }
    // A colon with nothing behind it is allowed and leaves the port at -1.
    if (hasPort && !port.empty()) {
        long value = 0;
        for (unsigned char c : port) {
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
            // Checking after every digit keeps value small however long the text is, so it cannot
            // overflow. Leading zeros are accepted: "0080" is 80.
            if (value > 65535) return false;
        }
        result.port = static_cast<SInt32>(value);
    }
    *parts = std::move(result);
    return true;
}

bool parseReference(const std::string& text, Reference* reference, Authority* authority) {
    bool bracket = false;
    // This comes first because the later steps count on complete escapes and a known alphabet.
    if (!hasValidCharacters(text, &bracket)) return false;
    Reference result;
    size_t at = 0;
    // Whichever delimiter comes first decides. In "a/b:c" the slash precedes the colon, so there
    // is no scheme; in "a:b" the colon is first and "a" must be a valid scheme or the whole text
    // fails.
    size_t schemeEnd = findClass(text, 0, kColon | kSlash | kQuestionMark | kHash);
    if (schemeEnd != std::string::npos && text[schemeEnd] == ':') {
        result.scheme = text.substr(0, schemeEnd);
        if (!isValidScheme(result.scheme)) return false;
        result.hasScheme = true;
        at = schemeEnd + 1;
    }
    if (text.compare(at, 2, "//") == 0) {
        size_t end = findClass(text, at + 2, kSlash | kQuestionMark | kHash);
        if (end == std::string::npos) end = text.size();
        result.hasAuthority = true;
        result.authority = text.substr(at + 2, end - at - 2);
        at = end;
    }
    size_t pathEnd = findClass(text, at, kQuestionMark | kHash);
    if (pathEnd == std::string::npos) pathEnd = text.size();
    result.path = text.substr(at, pathEnd - at);
    at = pathEnd;
    if (at < text.size() && text[at] == '?') {
        // Only '#' ends a query, so '/' and '?' may occur in it.
        size_t end = text.find('#', at);
        if (end == std::string::npos) end = text.size();
        // The flag tells "a?", with an empty query, from "a", which has none.
        result.hasQuery = true;
        result.query = text.substr(at + 1, end - at - 1);
        at = end;
    }
    if (at < text.size()) { // '#'
        result.hasFragment = true;
        result.fragment = text.substr(at + 1);
    }
    // Brackets stand only in an authority (around an IP literal).
    if ((bracket &&
         (hasBrackets(result.path) || hasBrackets(result.query) || hasBrackets(result.fragment))) ||
        result.fragment.find('#') != std::string::npos) {
        return false;
    }
    // Without an authority these defaults are handed out: no user info, an empty host and port -1.
    // Both outputs are assigned only after the last check, so a failure leaves the caller's
    // objects alone.
    Authority parts;
    if (result.hasAuthority && !parseAuthority(result.authority, &parts)) return false;
    *reference = std::move(result);
    *authority = std::move(parts);
    return true;
}

std::string recompose(const Reference& reference) {
    std::string text;
    if (reference.hasScheme) text += reference.scheme + ":";
    if (reference.hasAuthority) text += "//" + reference.authority;
    text += reference.path;
    if (reference.hasQuery) text += "?" + reference.query;
    if (reference.hasFragment) text += "#" + reference.fragment;
    return text;
}

Reference resolve(const Reference& base, const Reference& reference) {
    Reference target;
    // A reference with a scheme is already absolute, so nothing is taken from the base.
    if (reference.hasScheme) {
        target = reference;
        target.path = removeDotSegments(reference.path);
        return target;
    }
    if (reference.hasAuthority) {
        target.hasAuthority = true;
        target.authority = reference.authority;
        target.path = removeDotSegments(reference.path);
        target.hasQuery = reference.hasQuery;
        target.query = reference.query;
    } else {
        if (reference.path.empty()) {
            target.path = base.path;
            target.hasQuery = reference.hasQuery || base.hasQuery;
            target.query = reference.hasQuery ? reference.query : base.query;
        } else {
            // A path with a leading slash replaces the base's path; any other is merged first.
            // "../c" on "/a/b" merges to "/a/../c" and ends as "/c".
            target.path =
                removeDotSegments(reference.path[0] == '/' ? reference.path : merge(base, reference.path));
            target.hasQuery = reference.hasQuery;
            target.query = reference.query;
        }
        target.hasAuthority = base.hasAuthority;
        target.authority = base.authority;
    }
    target.hasScheme = base.hasScheme;
    target.scheme = base.scheme;
    // The fragment always comes from the reference, so the base's fragment is never carried over.
    target.hasFragment = reference.hasFragment;
    target.fragment = reference.fragment;
    return target;
}

void protectFirstSegment(Reference* reference) {
    // After a scheme or "//" a colon in the path cannot be mistaken for the end of a scheme.
    if (reference->hasScheme || reference->hasAuthority) return;
    size_t end = reference->path.find('/');
    if (end == std::string::npos) end = reference->path.size();
    // When no colon is left, find gives npos, which is not below end, and the loop stops. Each
    // replacement adds two characters, so end moves along: "a:b:c/d:e" becomes "a%3Ab%3Ac/d:e",
    // and the colon after the slash stays.
    for (size_t colon = reference->path.find(':'); colon < end; colon = reference->path.find(':', colon)) {
        reference->path.replace(colon, 1, "%3A");
        end += 2;
    }
}

std::string escapeBytes(const std::string& bytes, bool (*keep)(unsigned char)) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    // The bytes are read as unsigned char, because a negative value would break the shift and the
    // index into the digits. The byte 0xE9 is written "%E9".
    for (unsigned char c : bytes) {
        if (keep(c)) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
    }
    return text;
}

bool decodeBytes(const std::string& text, std::string* bytes) {
    // Setting bit 0x20 turns upper-case letters into lower-case ones, so 'F' gives 'f' - 'a' + 10
    // = 15. The result is right only for hex digits, so the check below must come before its use.
    auto value = [](unsigned char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // Decoded bytes are not looked at again, so "%2541" gives "%41" and not "A".
            result += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(static_cast<unsigned char>(text[i + 1])) ||
            !isHexDigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        result += static_cast<char>(value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                    value(static_cast<unsigned char>(text[i + 2])));
        i += 2;
    }
    *bytes = std::move(result);
    return true;
}

CFStringRef createDecodedString(const std::string& text) {
    std::string bytes;
    // Escapes are decoded to bytes first and read as UTF-8 afterwards, since one character may be
    // spread over several escapes.
    if (!decodeBytes(text, &bytes)) return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8, false);
}

CFStringRef createASCIIString(const std::string& text) {
    // The length is passed explicitly, so the text does not depend on a terminating NUL.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingASCII, false);
}

} // namespace cfurl
