// CFString: immutable and mutable strings of UTF-16 code units.
//
// Lengths, indices and ranges count UTF-16 code units. Strings made by Create/Copy functions belong to
// the caller (release them); Get functions return borrowed values. Constant strings (CFSTR) are
// immortal and accepted everywhere. Immutable strings may be read from any number of threads at once;
// a mutable string must be used by one thread at a time.
//
// Bad input never crashes: a NULL or non-string argument makes a function return NULL, 0 or false
// (mutators do nothing), ranges outside the string are refused, and invalid text in a creation
// (malformed UTF-8, truncated UTF-16 or UTF-32, code points beyond U+10FFFF) gives NULL. Lone
// surrogates are kept as code units; they do not convert to UTF-8 or UTF-32.
#pragma once

#include <CoreFoundation/CFBase.h>

#include <cstdarg>

CF_EXPORT const __CFRuntimeClass __kCFStringClass;

// The public part of every string object. A constant string (CFSTR) carries its literal's bytes
// (ASCII or UTF-8) in _literal; strings made at run time derive from this struct and leave
// _literal NULL.
struct __CFString : __CFRuntimeBase {
    const char* _literal;
    CFIndex _literalLength;

    constexpr __CFString(const char* literal, CFIndex length)
        : __CFRuntimeBase(&__kCFStringClass, _kCFRuntimeFlagImmortal), _literal(literal),
          _literalLength(length) {}

protected:
    explicit __CFString(uint32_t flags)
        : __CFRuntimeBase(&__kCFStringClass, flags), _literal(nullptr), _literalLength(0) {}
};

template <char... chars> struct __CFConstantStringHolder {
    static constexpr char bytes[] = {chars..., '\0'};
    static constexpr __CFString object{bytes, sizeof...(chars)};
};

// CFSTR("text") is the address of a constant-initialized, immortal string object, so constants such
// as `const CFStringRef kKey = CFSTR("key");` are valid before any static initializer runs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma clang diagnostic ignored "-Wgnu-string-literal-operator-template"
#endif
template <typename Char, Char... chars> constexpr CFStringRef operator""_cfstr() {
    return &__CFConstantStringHolder<chars...>::object;
}
#pragma GCC diagnostic pop

#define CFSTR(cStr) (cStr##_cfstr)

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUnicode = 0x0100, // UTF-16 in host byte order
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
    kCFStringEncodingInvalidId = 0xffffffffU,
};

// Single-byte encodings: ISO 8859-1 and Windows code page 1252.
enum : CFStringEncoding {
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingWindowsLatin1 = 0x0500,
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,              // searches from the end
    kCFCompareAnchored = 8,               // matches only at the start (or, backwards, the end) of the range
    kCFCompareNonliteral = 16,            // accepted; comparison stays literal
    kCFCompareLocalized = 32,             // accepted; no locale applies
    kCFCompareNumerically = 64,           // runs of decimal digits compare by value ("a2" < "a10")
    kCFCompareDiacriticInsensitive = 128, // accepted, ignored
    kCFCompareWidthInsensitive = 256,     // accepted, ignored
    kCFCompareForcedOrdering = 512,       // accepted, ignored
};

CF_EXPORT CFTypeID CFStringGetTypeID(void);

// Creation. The allocator arguments are accepted and objects come from the C++ heap. A NoCopy
// creator either keeps the given buffer (ASCII text, or UTF-16 in host order) until the string goes,
// or converts it and frees it at once; it is freed through contentsDeallocator: NULL frees with the
// default allocator, kCFAllocatorNull never frees, any other allocator's deallocate is called. When
// a NoCopy creation fails the buffer is not freed and stays the caller's.
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                CFStringEncoding encoding);
CF_EXPORT CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef alloc, const char* cStr,
                                                      CFStringEncoding encoding,
                                                      CFAllocatorRef contentsDeallocator);
// isExternalRepresentation: a leading byte-order mark is honoured and dropped (UTF-16 and UTF-32 of
// unspecified byte order, UTF-8). Without the flag, kCFStringEncodingUnicode and kCFStringEncodingUTF32
// still honour a leading mark; without a mark they are in host order.
CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                              CFStringEncoding encoding, Boolean isExternalRepresentation);
CF_EXPORT CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                                    CFIndex numBytes, CFStringEncoding encoding,
                                                    Boolean isExternalRepresentation,
                                                    CFAllocatorRef contentsDeallocator);
CF_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                                   CFIndex numChars);
CF_EXPORT CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef alloc, const UniChar* chars,
                                                         CFIndex numChars,
                                                         CFAllocatorRef contentsDeallocator);
CF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
CF_EXPORT CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);
CF_EXPORT CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                               CFStringEncoding encoding);
CF_EXPORT CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc, CFStringRef theString,
                                                            CFStringRef separatorString);
CF_EXPORT CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef alloc, CFArrayRef theArray,
                                                       CFStringRef separatorString);

// Formatting: printf conversions (flags, width, precision, '*', positional "%n$", the length
// modifiers hh h l ll q z t j L) plus %@ (CFCopyDescription of an object, "(null)" for NULL), %s
// (UTF-8 C string), %S (NUL-terminated UTF-16), %C (a UniChar) and %%. %n writes nothing. A
// malformed conversion is copied to the result as it stands. formatOptions is ignored.
CF_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                               CFStringRef format, ...);
CF_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                           CFDictionaryRef formatOptions, CFStringRef format,
                                                           va_list arguments);

// Mutable strings. maxLength is a capacity hint; mutable strings grow as needed.
CF_EXPORT CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CF_EXPORT CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                       CFStringRef theString);
CF_EXPORT void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
CF_EXPORT void CFStringAppendCString(CFMutableStringRef theString, const char* cStr,
                                     CFStringEncoding encoding);
CF_EXPORT void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars);
CF_EXPORT void CFStringAppendFormat(CFMutableStringRef theString, CFDictionaryRef formatOptions,
                                    CFStringRef format, ...);
CF_EXPORT void CFStringAppendFormatAndArguments(CFMutableStringRef theString, CFDictionaryRef formatOptions,
                                                CFStringRef format, va_list arguments);
CF_EXPORT void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr);
CF_EXPORT void CFStringDelete(CFMutableStringRef theString, CFRange range);
CF_EXPORT void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement);
CF_EXPORT void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement);
// Replaces every match of stringToFind inside rangeToSearch (options: case-insensitive, backwards,
// anchored); answers the number of replacements.
CF_EXPORT CFIndex CFStringFindAndReplace(CFMutableStringRef theString, CFStringRef stringToFind,
                                         CFStringRef replacementString, CFRange rangeToSearch,
                                         CFStringCompareFlags compareOptions);
// Removes Unicode white space and line breaks from both ends.
CF_EXPORT void CFStringTrimWhitespace(CFMutableStringRef theString);
// Removes repeated occurrences of trimString from both ends.
CF_EXPORT void CFStringTrim(CFMutableStringRef theString, CFStringRef trimString);
// Full Unicode case mappings (ICU, root locale; the locale argument is ignored and may be NULL).
// Capitalize makes the first character of every word (words are delimited by white space) title case
// and the rest lower case.
CF_EXPORT void CFStringUppercase(CFMutableStringRef theString, const void* locale);
CF_EXPORT void CFStringLowercase(CFMutableStringRef theString, const void* locale);
CF_EXPORT void CFStringCapitalize(CFMutableStringRef theString, const void* locale);
// Applies the ICU transliterator named transform ("Any-Latin; Latin-ASCII") to range (NULL: the whole
// string), backwards when reverse is true; range's length becomes that of the result. False, and the
// string unchanged, for an unknown transform or a range outside the string.
CF_EXPORT Boolean CFStringTransform(CFMutableStringRef string, CFRange* range, CFStringRef transform,
                                    Boolean reverse);

// Access.
CF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
// 0 for an index outside the string.
CF_EXPORT UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
// Copies range's code units; a range outside the string copies nothing.
CF_EXPORT void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// The UTF-16 storage when the string is stored as UTF-16, otherwise NULL.
CF_EXPORT const UniChar* CFStringGetCharactersPtr(CFStringRef theString);
// The NUL-terminated stored bytes when they are the string's text in encoding as they stand
// (ASCII storage asked as ASCII, UTF-8, Latin-1, MacRoman or Windows Latin-1), otherwise NULL.
CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// False (and an empty buffer when bufferSize > 0) when the text does not fit with its NUL or does
// not convert without loss.
CF_EXPORT Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// Converts range to encoding and answers the number of code units converted. Unconvertible
// characters become lossByte, or stop the conversion when lossByte is 0. A NULL buffer measures;
// usedBufLen (may be NULL) receives the bytes written or needed. isExternalRepresentation prepends
// a byte-order mark for kCFStringEncodingUnicode and kCFStringEncodingUTF32.
CF_EXPORT CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                                   UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                                   CFIndex maxBufLen, CFIndex* usedBufLen);
// kCFNotFound when the size does not fit a CFIndex or the encoding is unknown.
CF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CF_EXPORT CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef theString,
                                                         CFStringEncoding encoding, UInt8 lossByte);

// Comparison and search. Literal comparison orders by UTF-16 code unit; case-insensitive
// comparison uses Unicode simple case folding.
CF_EXPORT CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                             CFStringCompareFlags compareOptions);
CF_EXPORT CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
                                                        CFRange rangeToCompare,
                                                        CFStringCompareFlags compareOptions);
CF_EXPORT Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
CF_EXPORT Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);
// {kCFNotFound, 0} when there is no match.
CF_EXPORT CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind,
                               CFStringCompareFlags compareOptions);
CF_EXPORT Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind,
                                          CFRange rangeToSearch, CFStringCompareFlags searchOptions,
                                          CFRange* result);

// Numbers: leading white space, a sign and decimal digits (and, for doubles, a fraction and an
// exponent, always with '.'). 0 when the text does not start with a number; integers saturate.
CF_EXPORT SInt32 CFStringGetIntValue(CFStringRef str);
CF_EXPORT double CFStringGetDoubleValue(CFStringRef str);

// Encodings.
CF_EXPORT CFStringEncoding CFStringGetSystemEncoding(void); // UTF-8
CF_EXPORT Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);
CF_EXPORT CFStringEncoding CFStringGetFastestEncoding(CFStringRef theString);
CF_EXPORT CFStringEncoding CFStringGetSmallestEncoding(CFStringRef theString);

// For other CoreFoundation code: the string's storage without copying. Exactly one of ascii (7-bit
// bytes, not necessarily NUL-terminated) and utf16 is set, unless length is 0. Valid while the string
// lives and is not mutated. False (and nothing set) for NULL or a non-string.
struct _CFStringContents {
    const UInt8* ascii;
    const UniChar* utf16;
    CFIndex length;
};
CF_EXPORT Boolean _CFStringGetContents(CFStringRef theString, _CFStringContents* contents);
