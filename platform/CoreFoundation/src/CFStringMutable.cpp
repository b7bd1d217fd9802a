// Editing mutable strings: appending, inserting, deleting, replacing, trimming and case mapping.
// Every operation ignores a NULL or immutable target and a range outside the string, and leaves the
// text unchanged when memory runs out.
#include "CFStringInternal.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

using namespace cfstring;

namespace {

// Gives null for NULL, constant and immutable strings, so each caller tests the result before it
// touches any field. The cast relies on a mutable string being a run-time StringObject.
StringObject* editable(CFMutableStringRef str) {
    return isMutableString(str) ? static_cast<StringObject*>(str) : nullptr;
}

// Replaces range with replacement, copying the replacement first when it is the edited string.
void replaceWith(CFMutableStringRef str, CFRange range, CFStringRef replacement) {
    StringObject* obj = editable(str);
    if (obj == nullptr || !validRange(range, obj->_length)) return;
    if (replacement != nullptr && !isString(replacement)) return;
    Holder copy(nullptr);
    // replaceRange needs a view that does not point into the edited object. When a string is
    // inserted into itself, its characters would move while they are being read, so a separate
    // copy is taken first and the holder releases it on return.
    if (replacement == str) {
        copy.reset(CFStringCreateCopy(nullptr, replacement));
        if (copy == nullptr) return;
        replacement = static_cast<CFStringRef>(copy.get());
    }
    // A NULL replacement gives an empty view here, which turns the replacement into a plain
    // deletion; CFStringDelete depends on this.
    replaceRange(obj, range, viewOf(replacement));
}

// The vector owns its units apart from obj, which satisfies the rule that a replacement must not
// point into the edited string.
void replaceAllUnits(StringObject* obj, const std::vector<UniChar>& units) {
    View v;
    v.utf16 = units.data();
    v.length = static_cast<CFIndex>(units.size());
    replaceRange(obj, CFRangeMake(0, obj->_length), v);
}

std::vector<UniChar> unitsOf(const StringObject* obj) {
    View v = viewOf(obj);
    std::vector<UniChar> units(static_cast<size_t>(v.length));
    for (CFIndex i = 0; i < v.length; ++i)
        units[static_cast<size_t>(i)] = v.at(i);
    return units;
}

using IcuCaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Narrow text is mapped byte for byte in place, because an ASCII letter maps to one ASCII letter
// and the length stays the same. Wide text goes through ICU into a separate buffer, since full
// case mapping can change the length: one unit of "ß" becomes the two units "SS".
void mapCase(CFMutableStringRef theString, IcuCaseMap map, UInt8 (*ascii)(UInt8)) {
    StringObject* obj = editable(theString);
    if (obj == nullptr || obj->_length == 0) return;
    if (!obj->_wide) {
        UInt8* bytes = obj->bytes();
        for (CFIndex i = 0; i < obj->_length; ++i)
            bytes[i] = ascii(bytes[i]);
        return;
    }
    // ICU takes 32-bit lengths, and one unit can grow to three when mapped. Longer text than this
    // is left unchanged, so the mapped length still fits in an int32_t.
    if (obj->_length > INT32_MAX / 3) return;
    auto length = static_cast<int32_t>(obj->_length);
    const auto* source = reinterpret_cast<const UChar*>(obj->units());
    UErrorCode status = U_ZERO_ERROR;
    // This call has no buffer and only measures. For text with output it reports
    // U_BUFFER_OVERFLOW_ERROR, which is the expected answer here, and needed holds the length. The
    // empty locale name selects the root rules, so the result does not depend on the user's
    // language.
    int32_t needed = map(nullptr, 0, source, length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return;
    std::vector<UniChar> mapped(static_cast<size_t>(needed));
    // ICU functions return at once when status already holds an error, so the overflow from the
    // measuring call has to be cleared. The second call fills the buffer exactly; the missing
    // terminator is reported as a warning, which U_FAILURE does not count.
    status = U_ZERO_ERROR;
    map(reinterpret_cast<UChar*>(mapped.data()), needed, source, length, "", &status);
    if (U_FAILURE(status)) return;
    replaceAllUnits(obj, mapped);
}

UInt8 asciiUpper(UInt8 c) {
    return c >= 'a' && c <= 'z' ? static_cast<UInt8>(c - 32) : c;
}
UInt8 asciiLower(UInt8 c) {
    return c >= 'A' && c <= 'Z' ? static_cast<UInt8>(c + 32) : c;
}

// ICU is asked only from 0x80 up, where U+00A0 and U+3000 count as white space, for example. Below
// that only the space and 0x09 to 0x0D qualify, so controls such as 0x1C do not.
bool isWhitespace(UniChar u) {
    return u == ' ' || (u >= 0x09 && u <= 0x0D) || (u >= 0x80 && u_isUWhiteSpace(u));
}

} // namespace

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    // Appending is an insertion at the end: for a text of 5 units the range is {5, 0}. Appending a
    // string to itself is covered by the copy in replaceWith.
    replaceWith(theString, CFRangeMake(CFStringGetLength(theString), 0), appendedString);
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars) {
    StringObject* obj = editable(theString);
    if (obj == nullptr || numChars <= 0 || chars == nullptr) return;
    const auto* begin = static_cast<const unsigned char*>(obj->_chars);
    const auto* p = reinterpret_cast<const unsigned char*>(chars);
    // Growing the text can move it to another block, which would leave chars pointing at the old
    // one. Units that lie in the string's own storage are therefore copied before the append.
    if (p >= begin && p < begin + obj->_capacity) { // from the string's own storage
        std::vector<UniChar> copy(chars, chars + numChars);
        appendUnits(obj, copy.data(), numChars);
        return;
    }
    appendUnits(obj, chars, numChars);
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr) {
    replaceWith(str, CFRangeMake(idx, 0), insertedStr);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
    replaceWith(theString, range, nullptr);
}

void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement) {
    replaceWith(theString, range, replacement);
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    replaceWith(theString, CFRangeMake(0, CFStringGetLength(theString)), replacement);
}

CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind,
                               CFStringRef replacementString, CFRange rangeToSearch,
                               CFStringCompareFlags compareOptions) {
    StringObject* obj = editable(theString);
    if (obj == nullptr || !isString(stringToFind) || !isString(replacementString)) return 0;
    // Both views point straight into the strings' storage, so obj must stay untouched until the
    // new text is complete. This also lets the search string or the replacement be theString
    // itself.
    View text = viewOf(obj), needle = viewOf(stringToFind);
    if (!validRange(rangeToSearch, text.length)) return 0;
    bool backwards = (compareOptions & kCFCompareBackwards) != 0;
    std::vector<CFRange> matches;
    CFRange remaining = rangeToSearch, found;
    // Each match is cut off from the remaining range, so matches do not overlap and replaced text
    // is not searched again. Looking for "aa" in "aaa" finds {0, 2} forwards and leaves {2, 1};
    // backwards it finds {1, 2} and leaves {0, 1}.
    while (remaining.length > 0 && findInView(text, needle, remaining, compareOptions, &found)) {
        matches.push_back(found);
        if (backwards) {
            remaining.length = found.location - remaining.location;
        } else {
            remaining.length -= found.location + found.length - remaining.location;
            remaining.location = found.location + found.length;
        }
        if ((compareOptions & kCFCompareAnchored) != 0) break;
    }
    if (matches.empty()) return 0;
    // A backward search collects the last match first, but the copying loop below needs ascending
    // positions.
    if (backwards) std::reverse(matches.begin(), matches.end());
    StringObject* rebuilt = newString(true);
    if (rebuilt == nullptr) return 0;
    ObjectHolder holder(rebuilt);
    View replacement = viewOf(replacementString);
    // End of the source text already dealt with. Replacing "-" by "+" in "a-b-c" has matches at 1
    // and 3: the loop copies {0, 1} and {2, 1}, each followed by "+", and the tail {4, 1} comes
    // last.
    CFIndex copied = 0;
    for (const CFRange& match : matches) {
        if (!appendView(rebuilt, text.sub(copied, match.location - copied)) ||
            !appendView(rebuilt, replacement)) {
            return 0;
        }
        copied = match.location + match.length;
    }
    if (!appendView(rebuilt, text.sub(copied, text.length - copied))) return 0;
    // The edited string changes only in this step, so running out of memory earlier returns 0 with
    // the old text intact.
    if (!replaceRange(obj, CFRangeMake(0, obj->_length), viewOf(rebuilt))) return 0;
    return static_cast<CFIndex>(matches.size());
}

void CFStringTrimWhitespace(CFMutableStringRef theString) {
    StringObject* obj = editable(theString);
    if (obj == nullptr) return;
    View v = viewOf(obj);
    CFIndex start = 0, end = v.length;
    while (start < end && isWhitespace(v.at(start)))
        ++start;
    // Stopping at start keeps the two scans from crossing: for three spaces both end at 3 and the
    // whole text is removed.
    while (end > start && isWhitespace(v.at(end - 1)))
        --end;
    // The tail goes first because removing the front would shift every later position. For "  ab "
    // start is 2 and end is 4, so {4, 1} is deleted and then {0, 2}.
    replaceRange(obj, CFRangeMake(end, v.length - end), View());
    replaceRange(obj, CFRangeMake(0, start), View());
}

// Removes whole repetitions of trimString from both ends; it is not a set of characters. Trimming
// "ab" from "ababXab" moves start to 4 and end to 5, leaving "X". The search is literal, so each
// match is exactly trim.length units long, and it fails once the rest is empty or too short.
void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString) {
    StringObject* obj = editable(theString);
    if (obj == nullptr || !isString(trimString) || trimString == theString) return;
    View v = viewOf(obj), trim = viewOf(trimString);
    if (trim.length == 0) return;
    CFIndex start = 0, end = v.length;
    CFRange found;
    while (findInView(v, trim, CFRangeMake(start, end - start), kCFCompareAnchored, &found))
        start += trim.length;
    while (findInView(v, trim, CFRangeMake(start, end - start), kCFCompareAnchored | kCFCompareBackwards,
                      &found)) {
        end -= trim.length;
    }
    replaceRange(obj, CFRangeMake(end, v.length - end), View());
    replaceRange(obj, CFRangeMake(0, start), View());
}

void CFStringUppercase(CFMutableStringRef theString, const void*) {
    mapCase(theString, u_strToUpper, asciiUpper);
}

void CFStringLowercase(CFMutableStringRef theString, const void*) {
    mapCase(theString, u_strToLower, asciiLower);
}

// Only white space starts a new word, so "hELLO wORLD-wide" becomes "Hello World-wide".
void CFStringCapitalize(CFMutableStringRef theString, const void*) {
    StringObject* obj = editable(theString);
    if (obj == nullptr) return;
    bool wordStart = true;
    if (!obj->_wide) {
        UInt8* bytes = obj->bytes();
        for (CFIndex i = 0; i < obj->_length; ++i) {
            bytes[i] = wordStart ? asciiUpper(bytes[i]) : asciiLower(bytes[i]);
            wordStart = isWhitespace(bytes[i]);
        }
        return;
    }
    std::vector<UniChar> units = unitsOf(obj);
    std::vector<UniChar> mapped;
    mapped.reserve(units.size());
    for (size_t i = 0; i < units.size();) {
        UChar32 cp;
        // Reads a whole code point and moves i past it, which is why the loop header has no
        // increment. An unpaired surrogate comes through as its own value.
        U16_NEXT(units.data(), i, units.size(), cp);
        // These are one-to-one mappings, unlike the string functions used by mapCase: an initial
        // "ß" stays as it is. Title case can differ from upper case for digraph letters such as
        // U+01C6, which becomes U+01C5.
        UChar32 result = wordStart ? u_totitle(cp) : u_tolower(cp);
        wordStart = u_isUWhiteSpace(cp) || (cp >= 0x09 && cp <= 0x0D);
        if (result < 0x10000) {
            mapped.push_back(static_cast<UniChar>(result));
        } else {
            // Results above U+FFFF need two units again, for example U+10428 becomes D801 DC28.
            mapped.push_back(static_cast<UniChar>(U16_LEAD(result)));
            mapped.push_back(static_cast<UniChar>(U16_TRAIL(result)));
        }
    }
    replaceAllUnits(obj, mapped);
}
