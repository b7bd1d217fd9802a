// CFCharacterSet: an ICU UnicodeSet per object; the predefined sets are built once from Unicode
// property patterns and frozen, so they are read without locks.
#include "CFScopedRef.h"

#include <mutex>

#include <unicode/uniset.h>
#include <unicode/unistr.h>

// The frozen state follows the flags: immutable objects hold a frozen UnicodeSet, mutable ones an
// unfrozen set that the editing functions change in place. ICU ignores edits to a frozen set, so
// the two must not be mixed up.
struct __CFCharacterSet : __CFRuntimeBase {
    icu::UnicodeSet set;

    __CFCharacterSet(const __CFRuntimeClass* cls, uint32_t flags, icu::UnicodeSet s)
        : __CFRuntimeBase(cls, flags), set(std::move(s)) {}
};

namespace {

constexpr UChar32 kMaxCodePoint = 0x10FFFF;

Boolean characterSetEqual(CFTypeRef cf1, CFTypeRef cf2) {
    return static_cast<const __CFCharacterSet*>(cf1)->set == static_cast<const __CFCharacterSet*>(cf2)->set;
}

CFHashCode characterSetHash(CFTypeRef cf) {
    return static_cast<CFHashCode>(static_cast<const __CFCharacterSet*>(cf)->set.hashCode());
}

// Starts without a type ID; no object may be created from it until CFCharacterSetGetTypeID has
// registered it.
__CFRuntimeClass gCharacterSetClass = {
    _kCFRuntimeNotATypeID, "CFCharacterSet", _CFRuntimeDestroy<__CFCharacterSet>,
    characterSetEqual,     characterSetHash, nullptr};

const __CFCharacterSet* setOf(CFCharacterSetRef cs) {
    return _CFIsType(cs, CFCharacterSetGetTypeID()) ? cs : nullptr;
}

// Gate for the editing functions: a null result, for another type or an immutable set, turns the
// edit into a silent no-op.
__CFCharacterSet* mutableSetOf(CFMutableCharacterSetRef cs) {
    return setOf(cs) != nullptr && _CFIsMutable(cs) ? cs : nullptr;
}

// Takes the set by value, so freezing touches only this copy. Returns null for a bogus set, the
// state ICU leaves a set in when it runs out of memory.
__CFCharacterSet* createSet(icu::UnicodeSet set, bool isMutable) {
    if (set.isBogus()) return nullptr;
    if (!isMutable) set.freeze();
    CFCharacterSetGetTypeID(); // registers the class before the first object exists
    return _CFRuntimeCreate<__CFCharacterSet>(&gCharacterSetClass, isMutable ? _kCFRuntimeFlagMutable : 0u,
                                              std::move(set));
}

// A modifiable copy (copies of a frozen set are frozen too).
icu::UnicodeSet thawedCopy(const icu::UnicodeSet& set) {
    icu::UnicodeSet copy;
    copy.addAll(set);
    return copy;
}

// The code points of theRange, or false when it is not within U+0000..U+10FFFF.
bool codePointsOf(CFRange range, UChar32* first, UChar32* last) {
    // Testing the length against the room left after location avoids overflowing location +
    // length. For example, location 0x10FFFF with length 1 gives first = last = 0x10FFFF, while
    // length 2 fails because only one code point is left. An empty range passes even at 0x110000,
    // with last one below first, so callers must handle length 0 themselves.
    if (range.location < 0 || range.length < 0 || range.location > kMaxCodePoint + 1 ||
        range.length > kMaxCodePoint + 1 - range.location) {
        return false;
    }
    *first = static_cast<UChar32>(range.location);
    *last = static_cast<UChar32>(range.location + range.length - 1);
    return true;
}

// The code points of a string; a bogus set when the string cannot be read.
icu::UnicodeSet codePointsOf(CFStringRef string) {
    icu::UnicodeSet set;
    CFIndex length = CFStringGetLength(string);
    for (CFIndex i = 0; i < length; ++i) {
        UChar32 c = CFStringGetCharacterAtIndex(string, i);
        // A lead and trail pair becomes one code point: D83D DE00 is added as U+1F600, and the
        // extra ++i steps over the trail. An unpaired surrogate is added under its own value.
        if (U16_IS_LEAD(c) && i + 1 < length) {
            UniChar trail = CFStringGetCharacterAtIndex(string, i + 1);
            if (U16_IS_TRAIL(trail)) {
                c = U16_GET_SUPPLEMENTARY(c, trail);
                ++i;
            }
        }
        set.add(c);
    }
    return set;
}

// Unicode set patterns of the predefined sets, indexed by identifier - 1.
constexpr const char* kPredefinedPatterns[] = {
    "[[:Cc:][:Cf:]]",                         // control
    "[[:Zs:]\\u0009]",                        // white space
    "[[:Z:]\\u000A-\\u000D\\u0085\\u0009]",   // white space and newline
    "[:Nd:]",                                 // decimal digit
    "[[:L:][:M:]]",                           // letter
    "[:Ll:]",                                 // lower-case letter
    "[[:Lu:][:Lt:]]",                         // upper-case letter
    "[:M:]",                                  // non-base
    "[:Decomposition_Type=Canonical:]",       // decomposable
    "[[:L:][:M:][:N:]]",                      // alphanumeric
    "[:P:]",                                  // punctuation
    "[[:Cn:][:Noncharacter_Code_Point:]]",    // illegal
    "[:Lt:]",                                 // capitalized letter
    "[:S:]",                                  // symbol
    "[\\u000A-\\u000D\\u0085\\u2028\\u2029]", // newline
};
constexpr CFIndex kPredefinedCount = sizeof kPredefinedPatterns / sizeof kPredefinedPatterns[0];

// Filled once by buildPredefinedSets in pattern order; a slot stays null when its set could not be
// built.
const __CFCharacterSet* gPredefined[kPredefinedCount];

void buildPredefinedSets() {
    for (CFIndex i = 0; i < kPredefinedCount; ++i) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set(icu::UnicodeString(kPredefinedPatterns[i], -1, icu::UnicodeString::kInvariant),
                            status);
        if (U_FAILURE(status)) continue;
        set.freeze();
        // This path bypasses createSet, so it has to register the class itself before creating an
        // object.
        CFCharacterSetGetTypeID();
        // Shared for the life of the process.
        gPredefined[i] =
            _CFRuntimeCreate<__CFCharacterSet>(&gCharacterSetClass, _kCFRuntimeFlagImmortal, std::move(set));
    }
}

} // namespace

CFTypeID CFCharacterSetGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gCharacterSetClass);
    return typeID;
}

CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier) {
    // Identifiers start at 1: 4 reads slot 3, the decimal digits. The check keeps 0 and values
    // above 15 from indexing outside the array.
    if (theSetIdentifier < 1 || theSetIdentifier > kPredefinedCount) return nullptr;
    static std::once_flag once;
    // Concurrent first callers block until the whole table is filled, so none of them sees a
    // half-built one.
    std::call_once(once, buildPredefinedSets);
    return gPredefined[theSetIdentifier - 1];
}

CFCharacterSetRef CFCharacterSetCreateWithCharactersInRange(CFAllocatorRef, CFRange theRange) {
    UChar32 first = 0, last = 0;
    if (!codePointsOf(theRange, &first, &last)) return nullptr;
    return createSet(theRange.length == 0 ? icu::UnicodeSet() : icu::UnicodeSet(first, last), false);
}

CFCharacterSetRef CFCharacterSetCreateWithCharactersInString(CFAllocatorRef, CFStringRef theString) {
    if (!_CFIsType(theString, CFStringGetTypeID())) return nullptr;
    return createSet(codePointsOf(theString), false);
}

CFCharacterSetRef CFCharacterSetCreateInvertedSet(CFAllocatorRef, CFCharacterSetRef theSet) {
    const __CFCharacterSet* cs = setOf(theSet);
    if (cs == nullptr) return nullptr;
    // Complementing needs an unfrozen set, and the source must stay as it is, so the work is done
    // on a thawed copy. The result covers the rest of U+0000..U+10FFFF and is immutable even when
    // theSet is mutable.
    icu::UnicodeSet inverted = thawedCopy(cs->set);
    inverted.complement();
    return createSet(std::move(inverted), false);
}

CFCharacterSetRef CFCharacterSetCreateCopy(CFAllocatorRef, CFCharacterSetRef theSet) {
    const __CFCharacterSet* cs = setOf(theSet);
    if (cs == nullptr) return nullptr;
    // An immutable set cannot change, so the same object is returned with one more reference; only
    // a mutable source is really copied.
    if (!_CFIsMutable(cs)) return static_cast<CFCharacterSetRef>(CFRetain(cs));
    return createSet(thawedCopy(cs->set), false);
}

CFMutableCharacterSetRef CFCharacterSetCreateMutable(CFAllocatorRef) {
    return createSet(icu::UnicodeSet(), true);
}

CFMutableCharacterSetRef CFCharacterSetCreateMutableCopy(CFAllocatorRef, CFCharacterSetRef theSet) {
    const __CFCharacterSet* cs = setOf(theSet);
    if (cs == nullptr) return nullptr;
    // Passing cs->set directly would carry a frozen state into the new object, and later edits
    // would then do nothing.
    return createSet(thawedCopy(cs->set), true);
}

void CFCharacterSetAddCharactersInRange(CFMutableCharacterSetRef theSet, CFRange theRange) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    UChar32 first = 0, last = 0;
    // codePointsOf must succeed before first and last are used. Length 0 is dropped here because
    // at location 0 it yields last = -1.
    if (cs == nullptr || !codePointsOf(theRange, &first, &last) || theRange.length == 0) return;
    cs->set.add(first, last);
}

void CFCharacterSetRemoveCharactersInRange(CFMutableCharacterSetRef theSet, CFRange theRange) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    UChar32 first = 0, last = 0;
    if (cs == nullptr || !codePointsOf(theRange, &first, &last) || theRange.length == 0) return;
    cs->set.remove(first, last);
}

void CFCharacterSetAddCharactersInString(CFMutableCharacterSetRef theSet, CFStringRef theString) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    if (cs == nullptr || !_CFIsType(theString, CFStringGetTypeID())) return;
    cs->set.addAll(codePointsOf(theString));
}

void CFCharacterSetRemoveCharactersInString(CFMutableCharacterSetRef theSet, CFStringRef theString) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    if (cs == nullptr || !_CFIsType(theString, CFStringGetTypeID())) return;
    // Whole code points are removed, so a surrogate pair in theString takes out the one
    // supplementary character and leaves the surrogate values alone.
    cs->set.removeAll(codePointsOf(theString));
}

void CFCharacterSetUnion(CFMutableCharacterSetRef theSet, CFCharacterSetRef theOtherSet) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    const __CFCharacterSet* other = setOf(theOtherSet);
    if (cs == nullptr || other == nullptr) return;
    cs->set.addAll(other->set);
}

void CFCharacterSetInvert(CFMutableCharacterSetRef theSet) {
    __CFCharacterSet* cs = mutableSetOf(theSet);
    if (cs != nullptr) cs->set.complement();
}

Boolean CFCharacterSetIsCharacterMember(CFCharacterSetRef theSet, UniChar theChar) {
    const __CFCharacterSet* cs = setOf(theSet);
    // A UniChar is one UTF-16 unit, so this answers only for U+0000..U+FFFF; half of a surrogate
    // pair is tested as the surrogate itself.
    return cs != nullptr && cs->set.contains(static_cast<UChar32>(theChar));
}

Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef theSet, UTF32Char theChar) {
    const __CFCharacterSet* cs = setOf(theSet);
    // The bound is checked while the value is still unsigned; casting something like 0xFFFFFFFF
    // would give a negative UChar32.
    return cs != nullptr && theChar <= static_cast<UTF32Char>(kMaxCodePoint) &&
           cs->set.contains(static_cast<UChar32>(theChar));
}

// Finds the first code point of the range that is in the set, or the last one with
// kCFCompareBackwards. The result counts UTF-16 units from the start of the string and is written
// only on a match. With kCFCompareAnchored only the code point at the edge where the search starts
// is tested.
Boolean CFStringFindCharacterFromSet(CFStringRef theString, CFCharacterSetRef theSet, CFRange rangeToSearch,
                                     CFStringCompareFlags searchOptions, CFRange* result) {
    const __CFCharacterSet* cs = setOf(theSet);
    if (cs == nullptr || !_CFIsType(theString, CFStringGetTypeID())) return false;
    CFIndex length = CFStringGetLength(theString);
    if (rangeToSearch.location < 0 || rangeToSearch.length <= 0 || rangeToSearch.location > length ||
        rangeToSearch.length > length - rangeToSearch.location) {
        return false;
    }
    const CFIndex begin = rangeToSearch.location;
    const CFIndex end = rangeToSearch.location + rangeToSearch.length;
    const bool backwards = (searchOptions & kCFCompareBackwards) != 0;
    const bool anchored = (searchOptions & kCFCompareAnchored) != 0;

    // The code point starting at `at` within the range, and its size in code units.
    auto codePointAt = [&](CFIndex at, CFIndex* size) -> UChar32 {
        UChar32 c = CFStringGetCharacterAtIndex(theString, at);
        *size = 1;
        // The pair must lie inside the range: a lead unit at end - 1 is tested alone even if its
        // trail follows in the string.
        if (U16_IS_LEAD(c) && at + 1 < end) {
            UniChar trail = CFStringGetCharacterAtIndex(theString, at + 1);
            if (U16_IS_TRAIL(trail)) {
                *size = 2;
                return U16_GET_SUPPLEMENTARY(c, trail);
            }
        }
        return c;
    };

    if (!backwards) {
        for (CFIndex at = begin; at < end;) {
            CFIndex size = 1;
            if (cs->set.contains(codePointAt(at, &size))) {
                if (result != nullptr) *result = CFRangeMake(at, size);
                return true;
            }
            if (anchored) return false;
            at += size;
        }
        return false;
    }
    // Walks from the last unit down to begin. With a pair in units 3 and 4, at = 4 finds the lead
    // at 3, so a match reports {3, 2} and a miss moves on to unit 2.
    for (CFIndex at = end - 1; at >= begin;) {
        UChar32 c = CFStringGetCharacterAtIndex(theString, at);
        CFIndex start = at;
        if (U16_IS_TRAIL(c) && at - 1 >= begin) {
            UniChar lead = CFStringGetCharacterAtIndex(theString, at - 1);
            if (U16_IS_LEAD(lead)) {
                c = U16_GET_SUPPLEMENTARY(lead, c);
                start = at - 1;
            }
        }
        if (cs->set.contains(c)) {
            if (result != nullptr) *result = CFRangeMake(start, at - start + 1);
            return true;
        }
        if (anchored) return false;
        at = start - 1;
    }
    return false;
}
