// Comparing and searching strings, and splitting and joining them.
#include "CFStringInternal.h"

#include <unicode/uchar.h>

#include <vector>

using namespace cfstring;

namespace {

// Reads the code point at i (a surrogate pair when complete, otherwise one unit) and advances i.
uint32_t nextCodePoint(const View& v, CFIndex& i, CFIndex end) {
    UniChar u = v.at(i++);
    // A high surrogate is joined only with a low one before end; a pair cut by end is read as a
    // single unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i < end) {
        UniChar low = v.at(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++i;
            return 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return u;
}

// Folds one code point to one code point, so "ß" does not match "ss". ASCII is handled without
// calling ICU.
uint32_t fold(uint32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

// Code points ordered as their UTF-16 forms are: U+E000..U+FFFF after the supplementary planes.
uint32_t orderKey(uint32_t cp) {
    // Surrogates start at 0xD800, so by units U+10000 sorts before U+FFFD. Adding 0x200000 lifts
    // the range above 0x10FFFF, the highest code point, and keeps the caseless and numeric order
    // in line with the unit-by-unit one.
    return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x200000 : cp;
}

bool isDigit(UniChar u) {
    return u >= '0' && u <= '9';
}

CFComparisonResult sign(long difference) {
    return difference < 0 ? kCFCompareLessThan : difference > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

// Compares runs of digits starting at i and j by value, and advances both past them.
CFComparisonResult compareNumbers(const View& a, CFIndex& i, const View& b, CFIndex& j) {
    // Leading zeros are skipped but the last digit of a run is kept, so "007" equals "7" and "000"
    // equals "0". Both positions must be on a digit when this is called.
    while (i < a.length && a.at(i) == '0' && i + 1 < a.length && isDigit(a.at(i + 1)))
        ++i;
    while (j < b.length && b.at(j) == '0' && j + 1 < b.length && isDigit(b.at(j + 1)))
        ++j;
    CFIndex aEnd = i, bEnd = j;
    while (aEnd < a.length && isDigit(a.at(aEnd)))
        ++aEnd;
    while (bEnd < b.length && isDigit(b.at(bEnd)))
        ++bEnd;
    // Without leading zeros the longer run is the larger number, so "10" beats "9" by length
    // alone. Digits are compared only for equal lengths, and no run is converted to an integer, so
    // its length cannot cause an overflow.
    CFComparisonResult result = sign((aEnd - i) - (bEnd - j));
    for (; result == kCFCompareEqualTo && i < aEnd; ++i, ++j)
        result = sign(long(a.at(i)) - long(b.at(j)));
    // The digit loop stops early at a difference, so both positions are set to the ends of their
    // runs here.
    i = aEnd;
    j = bEnd;
    return result;
}

// Without options the units are compared directly. Otherwise both texts are walked by code point,
// with digit runs taken as whole numbers when asked for.
CFComparisonResult compareViews(const View& a, const View& b, CFStringCompareFlags options) {
    bool caseless = (options & kCFCompareCaseInsensitive) != 0;
    bool numeric = (options & kCFCompareNumerically) != 0;
    if (!caseless && !numeric) {
        CFIndex common = a.length < b.length ? a.length : b.length;
        if (a.ascii != nullptr && b.ascii != nullptr) {
            // memcmp compares unsigned bytes, which is the order of ASCII text. It is skipped for
            // a common length of 0, when a view's pointer may be NULL.
            int c = common == 0 ? 0 : std::memcmp(a.ascii, b.ascii, static_cast<size_t>(common));
            if (c != 0) return sign(c);
        } else {
            for (CFIndex i = 0; i < common; ++i) {
                if (a.at(i) != b.at(i)) return sign(long(a.at(i)) - long(b.at(i)));
            }
        }
        return sign(a.length - b.length);
    }
    CFIndex i = 0, j = 0;
    while (i < a.length && j < b.length) {
        // Numbers are compared only where both texts have a digit, so "a10" comes after "a9".
        // compareNumbers advances i and j past the runs, hence the continue.
        if (numeric && isDigit(a.at(i)) && isDigit(b.at(j))) {
            CFComparisonResult result = compareNumbers(a, i, b, j);
            if (result != kCFCompareEqualTo) return result;
            continue;
        }
        uint32_t ca = nextCodePoint(a, i, a.length);
        uint32_t cb = nextCodePoint(b, j, b.length);
        if (caseless) {
            ca = fold(ca);
            cb = fold(cb);
        }
        if (ca != cb) return orderKey(ca) < orderKey(cb) ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // At least one text is used up here. If a has units left the difference is 1 and a is greater;
    // if both are finished it is 0.
    return sign(long(i < a.length) - long(j < b.length));
}

// Length matched in haystack at i (caseless), or -1.
CFIndex caselessMatchAt(const View& haystack, CFIndex i, CFIndex end, const View& needle) {
    CFIndex start = i, j = 0;
    while (j < needle.length) {
        // The range ran out before the needle did, so a partial match at the end does not count.
        if (i >= end) return -1;
        if (fold(nextCodePoint(haystack, i, end)) != fold(nextCodePoint(needle, j, needle.length))) return -1;
    }
    // The length is counted in haystack units, and callers use it as the length of the match.
    return i - start;
}

// The caller must make sure that needle.length units are available from i; nothing is checked
// here. Views of the same width are compared as memory, while a narrow and a wide one have to be
// compared unit by unit.
bool literalMatchAt(const View& haystack, CFIndex i, const View& needle) {
    if (haystack.ascii != nullptr && needle.ascii != nullptr) {
        return std::memcmp(haystack.ascii + i, needle.ascii, static_cast<size_t>(needle.length)) == 0;
    }
    if (haystack.utf16 != nullptr && needle.utf16 != nullptr) {
        return std::memcmp(haystack.utf16 + i, needle.utf16, static_cast<size_t>(needle.length) * 2) == 0;
    }
    for (CFIndex k = 0; k < needle.length; ++k) {
        if (haystack.at(i + k) != needle.at(k)) return false;
    }
    return true;
}

bool literalFind(const View& haystack, const View& needle, CFRange range, CFStringCompareFlags options,
                 CFRange* result) {
    // For the range {2, 5} and a needle of 2 units the last start is 5. A value before the range
    // means the needle is longer than the range.
    CFIndex last = range.location + range.length - needle.length; // last possible start
    if (last < range.location) return false;
    bool backwards = (options & kCFCompareBackwards) != 0;
    bool anchored = (options & kCFCompareAnchored) != 0;
    CFIndex found = kCFNotFound;
    if (anchored) {
        CFIndex at = backwards ? last : range.location;
        if (literalMatchAt(haystack, at, needle)) found = at;
    } else if (backwards) {
        // The first unit is tested before the full comparison to reject most positions cheaply.
        // needle.at(0) needs a non-empty needle, which findInView guarantees.
        for (CFIndex at = last; at >= range.location && found == kCFNotFound; --at) {
            if (haystack.at(at) == needle.at(0) && literalMatchAt(haystack, at, needle)) found = at;
        }
    } else if (haystack.ascii != nullptr && needle.ascii != nullptr) {
        const void* hit = memmem(haystack.ascii + range.location, static_cast<size_t>(range.length),
                                 needle.ascii, static_cast<size_t>(needle.length));
        // The hit points into the whole text, so subtracting its beginning gives a position in the
        // haystack and not in the range.
        if (hit != nullptr) found = static_cast<const UInt8*>(hit) - haystack.ascii;
    } else {
        UniChar first = needle.at(0);
        for (CFIndex at = range.location; at <= last && found == kCFNotFound; ++at) {
            if (haystack.at(at) == first && literalMatchAt(haystack, at, needle)) found = at;
        }
    }
    if (found == kCFNotFound) return false;
    if (result != nullptr) *result = CFRangeMake(found, needle.length);
    return true;
}

bool caselessFind(const View& haystack, const View& needle, CFRange range, CFStringCompareFlags options,
                  CFRange* result) {
    CFIndex end = range.location + range.length;
    bool backwards = (options & kCFCompareBackwards) != 0;
    bool anchored = (options & kCFCompareAnchored) != 0;
    // Every start in the range is tried, from the end downwards when searching backwards. The
    // match length is known only after matching, so a last possible start is not computed as in
    // literalFind.
    for (CFIndex step = 0; step < range.length; ++step) {
        CFIndex at = backwards ? end - 1 - step : range.location + step;
        CFIndex matched = caselessMatchAt(haystack, at, end, needle);
        // A backward anchored match must finish exactly at the end of the range. In "abAB" the
        // needle "ab" fails at 3, then matches 2 units at 2 and reaches end 4.
        bool accepted = matched >= 0 && (!anchored || !backwards || at + matched == end);
        if (accepted) {
            if (result != nullptr) *result = CFRangeMake(at, matched);
            return true;
        }
        // A forward anchored search may match only at the start of the range, so one attempt
        // decides it.
        if (anchored && !backwards) break;
    }
    return false;
}

using Holders = std::vector<Holder>;

} // namespace

namespace cfstring {

bool findInView(const View& haystack, const View& needle, CFRange range, CFStringCompareFlags options,
                CFRange* result) {
    // An empty needle or range is never found. The find functions rely on these checks: they read
    // needle.at(0) and index the haystack without testing bounds, and callers that loop over
    // matches advance by at least one unit each time.
    if (needle.length == 0 || !validRange(range, haystack.length) || range.length == 0) return false;
    if ((options & kCFCompareCaseInsensitive) != 0)
        return caselessFind(haystack, needle, range, options, result);
    return literalFind(haystack, needle, range, options, result);
}

} // namespace cfstring

CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
                                              CFRange rangeToCompare, CFStringCompareFlags compareOptions) {
    if (theString1 == theString2 && rangeToCompare.location == 0 &&
        rangeToCompare.length == CFStringGetLength(theString1)) {
        return kCFCompareEqualTo;
    }
    View a = viewOf(theString1);
    // A range outside the first string is compared as empty text, which is less than any non-empty
    // string and equal to an empty one.
    a = validRange(rangeToCompare, a.length) ? a.sub(rangeToCompare.location, rangeToCompare.length) : View();
    return compareViews(a, viewOf(theString2), compareOptions);
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    if (theString1 == theString2) return kCFCompareEqualTo;
    // NULL gives an empty view, so NULL and an empty string compare as equal.
    return compareViews(viewOf(theString1), viewOf(theString2), compareOptions);
}

Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
                                CFStringCompareFlags searchOptions, CFRange* result) {
    if (!isString(theString) || !isString(stringToFind)) return false;
    return findInView(viewOf(theString), viewOf(stringToFind), rangeToSearch, searchOptions, result);
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions) {
    CFRange found = CFRangeMake(kCFNotFound, 0);
    CFRange all = CFRangeMake(0, CFStringGetLength(theString));
    if (!CFStringFindWithOptions(theString, stringToFind, all, compareOptions, &found)) {
        found = CFRangeMake(kCFNotFound, 0);
    }
    return found;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    View s = viewOf(theString), p = viewOf(prefix);
    // An empty or NULL prefix answers false. The length test must come before literalMatchAt,
    // which would otherwise read past the end of s.
    return p.length > 0 && p.length <= s.length && literalMatchAt(s, 0, p);
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    View s = viewOf(theString), p = viewOf(suffix);
    return p.length > 0 && p.length <= s.length && literalMatchAt(s, s.length - p.length, p);
}

CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc, CFStringRef theString,
                                                  CFStringRef separatorString) {
    if (!isString(theString) || !isString(separatorString)) return nullptr;
    View s = viewOf(theString), separator = viewOf(separatorString);
    Holders pieces;
    CFIndex start = 0;
    CFRange found;
    // Adjacent separators give empty pieces: "a,,b" becomes "a", "" and "b". The separator is
    // matched literally.
    while (findInView(s, separator, CFRangeMake(start, s.length - start), 0, &found)) {
        pieces.emplace_back(createFromView(s.sub(start, found.location - start)));
        // On failure the holders release the pieces made so far.
        if (pieces.back() == nullptr) return nullptr;
        start = found.location + found.length;
    }
    // Every match moves start forward, so 0 means that no separator was found and the result is
    // one copy of the whole string. An empty separator also ends up here. Otherwise the rest is
    // added, even when it is empty after a final separator.
    pieces.emplace_back(start == 0 ? CFStringCreateCopy(alloc, theString)
                                   : createFromView(s.sub(start, s.length - start)));
    if (pieces.back() == nullptr) return nullptr;
    std::vector<const void*> values;
    values.reserve(pieces.size());
    for (const Holder& piece : pieces)
        values.push_back(piece.get());
    // The array callbacks retain each piece, so the holders can drop their own references on
    // return.
    return CFArrayCreate(alloc, values.data(), static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks);
}

CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef theArray,
                                             CFStringRef separatorString) {
    if (!_CFIsType(theArray, CFArrayGetTypeID())) return nullptr;
    // The total length is not known yet, so the object starts with the default tail and grows as
    // items are appended.
    StringObject* obj = newString(false);
    if (obj == nullptr) return nullptr;
    ObjectHolder holder(obj);
    View separator = viewOf(separatorString);
    CFIndex count = CFArrayGetCount(theArray);
    for (CFIndex i = 0; i < count; ++i) {
        auto item = static_cast<CFStringRef>(CFArrayGetValueAtIndex(theArray, i));
        // One element that is not a string fails the whole call, and the holder frees the partial
        // result.
        if (!isString(item)) return nullptr;
        // The separator goes before every item but the first, so three items get two. A NULL
        // separator is an empty view and joins the items directly; an empty array gives an empty
        // string.
        if ((i > 0 && !appendView(obj, separator)) || !appendView(obj, viewOf(item))) return nullptr;
    }
    return finish(std::move(holder));
}
