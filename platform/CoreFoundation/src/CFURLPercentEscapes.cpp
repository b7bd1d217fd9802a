// Percent escapes of arbitrary strings: adding them for the characters that may not stand in a URL,
// and replacing them by the characters whose bytes (in a given encoding) they spell.
#include "CFScopedRef.h"
#include "CFURLInternal.h"

#include <vector>

namespace {

// The code units of a string; false when memory runs out.
bool unitsOf(CFStringRef string, std::vector<UniChar>* units) {
    // NULL counts as an empty string, which lets callers pass their optional character sets
    // straight in.
    if (string == nullptr) return true;
    try {
        units->resize(static_cast<size_t>(CFStringGetLength(string)));
    } catch (...) {
        return false;
    }
    CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(units->size())), units->data());
    return true;
}

// True when each of the count units occurs in set. An empty run is never contained, so it cannot
// pass for a character to be left alone.
bool contains(const std::vector<UniChar>& set, const UniChar* chars, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bool found = false;
        for (UniChar c : set)
            found = found || c == chars[i];
        if (!found) return false;
    }
    return count > 0;
}

// The bytes of chars in encoding; false when they do not convert.
bool bytesOf(const UniChar* chars, CFIndex count, CFStringEncoding encoding, std::string* bytes) {
    _CFScopedRef<CFStringRef> text(CFStringCreateWithCharacters(nullptr, chars, count));
    if (!text) return false;
    // Callers pass one character, which is one or two UTF-16 units, so a small fixed buffer is
    // enough. If the bytes did not fit, the count would come up short and the call would fail.
    UInt8 buffer[16];
    CFIndex used = 0;
    if (CFStringGetBytes(text.get(), CFRangeMake(0, count), encoding, 0, false, buffer, sizeof buffer,
                         &used) != count) {
        return false;
    }
    bytes->assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(used));
    return true;
}

bool isLeadSurrogate(UniChar c) {
    // The top six bits identify the range D800 to DBFF, the first half of a pair.
    return (c & 0xFC00) == 0xD800;
}

bool isTrailSurrogate(UniChar c) {
    return (c & 0xFC00) == 0xDC00;
}

bool keepNothing(unsigned char) {
    // Given to escapeBytes as its keep function, this makes every byte an escape, even a letter.
    return false;
}

int hexValue(UniChar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the run of escapes starting at units[at]; false when one is malformed.
bool readEscapes(const std::vector<UniChar>& units, size_t* at, std::string* bytes) {
    while (*at < units.size() && units[*at] == '%') {
        // Two units must follow the '%'. In "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so
        // the escape is incomplete.
        if (*at + 2 >= units.size()) return false;
        // The digits combine as high * 16 + low: "%E2" gives 14 * 16 + 2 = 226. The position then
        // moves past all three units and ends up behind the whole run.
        int high = hexValue(units[*at + 1]);
        int low = hexValue(units[*at + 2]);
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high * 16 + low);
        *at += 3;
    }
    return true;
}

// The shortest prefix (1 to 4 bytes) of bytes that is text in encoding, and its characters.
bool decodeOneCharacter(const std::string& bytes, size_t at, CFStringEncoding encoding, size_t* used,
                        std::vector<UniChar>* chars) {
    // The prefix grows until it converts. For the UTF-8 bytes C3 A9, C3 alone is no text, and both
    // together give one character with used = 2. Four bytes are the longest UTF-8 sequence.
    for (size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n) {
        _CFScopedRef<CFStringRef> text(
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data() + at),
                                    static_cast<CFIndex>(n), encoding, false));
        // A conversion that yields no characters does not count, so a longer prefix is tried.
        if (text && CFStringGetLength(text.get()) > 0) {
            *used = n;
            return unitsOf(text.get(), chars);
        }
    }
    return false;
}

} // namespace

CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding) {
    std::vector<UniChar> units, leave, escape;
    // A missing original string fails the call, while the two sets may be NULL.
    if (!_CFIsType(originalString, CFStringGetTypeID()) || !unitsOf(originalString, &units) ||
        !unitsOf(charactersToLeaveUnescaped, &leave) || !unitsOf(legalURLCharactersToBeEscaped, &escape)) {
        return nullptr;
    }
    _CFScopedRef<CFMutableStringRef> result(CFStringCreateMutable(nullptr, 0));
    if (!result) return nullptr;
    for (size_t i = 0; i < units.size();) {
        // A surrogate pair is handled as one character, because neither half converts by itself.
        // U+1F600 becomes "%F0%9F%98%80" in UTF-8.
        size_t count =
            isLeadSurrogate(units[i]) && i + 1 < units.size() && isTrailSurrogate(units[i + 1]) ? 2 : 1;
        const UniChar* chars = &units[i];
        // The test for ASCII must come before the cast, which would otherwise shorten U+0141 to
        // 0x41 and take it for 'A'. A '%' is not legal by itself, so "50%" becomes "50%25".
        bool legal = count == 1 && chars[0] < 0x80 && chars[0] != '%' &&
                     cfurl::isURLCharacter(static_cast<unsigned char>(chars[0])) &&
                     !contains(escape, chars, 1);
        // The set to leave unescaped wins when a character is in both sets. Putting '%' in it
        // keeps escapes that are already there from being escaped twice.
        if (legal || contains(leave, chars, count)) {
            CFStringAppendCharacters(result.get(), chars, static_cast<CFIndex>(count));
        } else {
            std::string bytes;
            // One character that the encoding cannot express makes the whole call return NULL
            // instead of dropping it.
            if (!bytesOf(chars, static_cast<CFIndex>(count), encoding, &bytes)) return nullptr;
            CFStringAppendCString(result.get(), cfurl::escapeBytes(bytes, keepNothing).c_str(),
                                  kCFStringEncodingASCII);
        }
        i += count;
    }
    // Callers get an immutable copy, and the mutable buffer is released on return.
    return CFStringCreateCopy(nullptr, result.get());
}

CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped) {
    return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
        allocator, originalString, charactersToLeaveEscaped, kCFStringEncodingUTF8);
}

CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef, CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding) {
    if (!_CFIsType(origString, CFStringGetTypeID())) return nullptr;
    // A NULL set means that nothing is decoded, not even malformed escapes being rejected. An
    // empty set decodes everything.
    if (charsToLeaveEscaped == nullptr) return CFStringCreateCopy(nullptr, origString);
    std::vector<UniChar> units, leave;
    if (!unitsOf(origString, &units) || !unitsOf(charsToLeaveEscaped, &leave)) return nullptr;
    _CFScopedRef<CFMutableStringRef> result(CFStringCreateMutable(nullptr, 0));
    if (!result) return nullptr;
    for (size_t i = 0; i < units.size();) {
        if (units[i] != '%') {
            // Text up to the next '%' is copied in one piece; i then stands on that '%' or at the
            // end.
            size_t end = i;
            while (end < units.size() && units[end] != '%')
                ++end;
            CFStringAppendCharacters(result.get(), &units[i], static_cast<CFIndex>(end - i));
            i = end;
            continue;
        }
        // Adjacent escapes are read as one run, because a character may need the bytes of several.
        // The start is kept to find the written form again.
        size_t runStart = i;
        std::string bytes;
        // This moves i past the run. A malformed escape, as in "100%", makes the whole result
        // NULL.
        if (!readEscapes(units, &i, &bytes)) return nullptr;
        for (size_t at = 0; at < bytes.size();) {
            size_t used = 0;
            std::vector<UniChar> chars;
            if (!decodeOneCharacter(bytes, at, encoding, &used, &chars)) return nullptr;
            // Each byte came from three units, so the byte at index at was written at runStart + 3
            // * at. With "/" in the set, "%2F%41" keeps "%2F" as it stands and then decodes the
            // second byte to "A".
            if (contains(leave, chars.data(), chars.size())) {
                // Keep the escapes exactly as written.
                CFStringAppendCharacters(result.get(), &units[runStart + 3 * at],
                                         static_cast<CFIndex>(3 * used));
            } else {
                CFStringAppendCharacters(result.get(), chars.data(), static_cast<CFIndex>(chars.size()));
            }
            // The decoder used at least one byte, so the loop always moves forward.
            at += used;
        }
    }
    return CFStringCreateCopy(nullptr, result.get());
}
