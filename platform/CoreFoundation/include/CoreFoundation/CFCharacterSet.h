// CFCharacterSet and CFMutableCharacterSet: sets of Unicode code points (U+0000 to U+10FFFF).
//
// The predefined sets follow the Unicode general categories as the Unicode database of ICU gives
// them; they are shared, immortal objects (do not release them). Sets made by Create functions belong
// to the caller. Immutable sets may be read from any number of threads; a mutable set belongs to one
// thread at a time. Mutators do nothing on an immutable set; NULL arguments give NULL or false and
// mutators ignore them. Ranges reaching beyond U+10FFFF are refused (NULL, or no change).
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

typedef const struct __CFCharacterSet* CFCharacterSetRef;
typedef struct __CFCharacterSet* CFMutableCharacterSetRef;

typedef CFIndex CFCharacterSetPredefinedSet;
enum : CFCharacterSetPredefinedSet {
    kCFCharacterSetControl = 1,              // Cc, Cf
    kCFCharacterSetWhitespace = 2,           // Zs and tab
    kCFCharacterSetWhitespaceAndNewline = 3, // Z*, U+000A to U+000D, U+0085
    kCFCharacterSetDecimalDigit = 4,         // Nd
    kCFCharacterSetLetter = 5,               // L*, M*
    kCFCharacterSetLowercaseLetter = 6,      // Ll
    kCFCharacterSetUppercaseLetter = 7,      // Lu, Lt
    kCFCharacterSetNonBase = 8,              // M*
    kCFCharacterSetDecomposable = 9,         // canonical decompositions
    kCFCharacterSetAlphaNumeric = 10,        // L*, M*, N*
    kCFCharacterSetPunctuation = 11,         // P*
    kCFCharacterSetIllegal = 12,             // Cn and noncharacters
    kCFCharacterSetCapitalizedLetter = 13,   // Lt
    kCFCharacterSetSymbol = 14,              // S*
    kCFCharacterSetNewline = 15,             // U+000A to U+000D, U+0085, U+2028, U+2029
};

CF_EXPORT CFTypeID CFCharacterSetGetTypeID(void);

// NULL for an unknown identifier.
CF_EXPORT CFCharacterSetRef CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet theSetIdentifier);
CF_EXPORT CFCharacterSetRef CFCharacterSetCreateWithCharactersInRange(CFAllocatorRef alloc, CFRange theRange);
// The code points of the string (surrogate pairs count as one code point).
CF_EXPORT CFCharacterSetRef CFCharacterSetCreateWithCharactersInString(CFAllocatorRef alloc,
                                                                       CFStringRef theString);
CF_EXPORT CFCharacterSetRef CFCharacterSetCreateInvertedSet(CFAllocatorRef alloc, CFCharacterSetRef theSet);
CF_EXPORT CFCharacterSetRef CFCharacterSetCreateCopy(CFAllocatorRef alloc, CFCharacterSetRef theSet);

CF_EXPORT CFMutableCharacterSetRef CFCharacterSetCreateMutable(CFAllocatorRef alloc);
CF_EXPORT CFMutableCharacterSetRef CFCharacterSetCreateMutableCopy(CFAllocatorRef alloc,
                                                                   CFCharacterSetRef theSet);
CF_EXPORT void CFCharacterSetAddCharactersInRange(CFMutableCharacterSetRef theSet, CFRange theRange);
CF_EXPORT void CFCharacterSetRemoveCharactersInRange(CFMutableCharacterSetRef theSet, CFRange theRange);
CF_EXPORT void CFCharacterSetAddCharactersInString(CFMutableCharacterSetRef theSet, CFStringRef theString);
CF_EXPORT void CFCharacterSetRemoveCharactersInString(CFMutableCharacterSetRef theSet, CFStringRef theString);
CF_EXPORT void CFCharacterSetUnion(CFMutableCharacterSetRef theSet, CFCharacterSetRef theOtherSet);
CF_EXPORT void CFCharacterSetInvert(CFMutableCharacterSetRef theSet);

CF_EXPORT Boolean CFCharacterSetIsCharacterMember(CFCharacterSetRef theSet, UniChar theChar);
CF_EXPORT Boolean CFCharacterSetIsLongCharacterMember(CFCharacterSetRef theSet, UTF32Char theChar);

// Finds the first (kCFCompareBackwards: last) character of rangeToSearch that is in theSet;
// kCFCompareAnchored looks only at the first (last) character. A surrogate pair inside the range is
// tested as one code point and found as a range of length 2. False when nothing is found, the range
// lies outside the string or an argument is NULL; *result (may be NULL) is set only when found.
CF_EXPORT Boolean CFStringFindCharacterFromSet(CFStringRef theString, CFCharacterSetRef theSet,
                                               CFRange rangeToSearch, CFStringCompareFlags searchOptions,
                                               CFRange* result);
