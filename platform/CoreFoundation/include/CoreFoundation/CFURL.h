// CFURL: immutable URLs parsed by the generic syntax of RFC 3986, optionally relative to a base URL.
//
// A URL keeps the string it was made from (CFURLGetString) and, when that string is a relative
// reference, its base URL; a string with a scheme is absolute and keeps no base. Creation answers NULL
// for text that is not a URL reference: characters outside the URL alphabet (spaces, non-ASCII,
// '"', '<', '>', '\\', '^', '`', '{', '|', '}'), a '%' not followed by two hexadecimal digits, a
// second '#', '[' or ']' outside an IPv6 literal host, an invalid IPv6 literal, a port that is not
// decimal or above 65535, or a first segment with ':' that is no valid scheme.
//
// Components. Scheme, user, password, host, port and net location of a relative URL come from its
// base when the relative part has no authority of its own; path, query, fragment and resource
// specifier always come from the URL's own string. URLs whose scheme is not followed by '/' ("mailto:x",
// "urn:a:b") cannot be decomposed: they answer NULL (-1 for the port) for everything but the scheme and
// the resource specifier. CFURLCopyPath keeps percent escapes and answers an empty string for an
// empty path; the host name, user, password, last path component and file-system paths are decoded.
// A host that is an IPv6 literal is answered without its brackets.
//
// File URLs are "file:///absolute/path" with the path percent-escaped as UTF-8 bytes; a relative
// path makes a URL relative to the current directory at the time of the call. Only the POSIX path
// style is supported. A decoded path holding a NUL byte has no file-system representation.
//
// Two URLs are CFEqual when their strings and their bases are equal (a relative URL never equals its
// absolute form). The description is the string, followed by " -- " and the base's description.
//
// Ownership follows the create/copy rule; Get functions return borrowed values. URLs are immutable
// and may be used from any number of threads. NULL arguments give NULL, -1 or false.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2,
};

CF_EXPORT CFTypeID CFURLGetTypeID(void);

// Creation. baseURL is ignored (and not kept) when the string has a scheme.
CF_EXPORT CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
// The bytes are text in encoding (NULL when they do not convert), then parsed as above.
CF_EXPORT CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                                        CFStringEncoding encoding, CFURLRef baseURL);
// isDirectory adds a trailing '/' when the path has none. NULL for an empty path or a path style
// other than kCFURLPOSIXPathStyle.
CF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                                 CFURLPathStyle pathStyle, Boolean isDirectory);
// buffer holds bufLen bytes of a path (any bytes but NUL; they are escaped as they stand).
CF_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                           CFIndex bufLen, Boolean isDirectory);
// Appends pathComponent, percent-escaped ('/' kept), to the path; query and fragment stay.
CF_EXPORT CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                                         CFStringRef pathComponent, Boolean isDirectory);
// "/a/b" and "/a/b/" give "/a/"; "/" stays "/"; a relative "a" gives "./" and an empty path "../".
CF_EXPORT CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);

// Whole-URL access.
CF_EXPORT CFStringRef CFURLGetString(CFURLRef anURL);
CF_EXPORT CFURLRef CFURLGetBaseURL(CFURLRef anURL);
// The URL resolved against its base (RFC 3986 section 5.2, strict); a URL without base answers itself
// (retained).
CF_EXPORT CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
CF_EXPORT Boolean CFURLCanBeDecomposed(CFURLRef anURL);

// Components (see the header comment for decoding and relative URLs).
CF_EXPORT CFStringRef CFURLCopyScheme(CFURLRef anURL);
// The authority as written ("user:pw@host:8080"); NULL when there is none or it is empty.
CF_EXPORT CFStringRef CFURLCopyNetLocation(CFURLRef anURL);
CF_EXPORT CFStringRef CFURLCopyPath(CFURLRef anURL);
// The decoded path; a trailing '/' is dropped unless the path is "/". NULL when the path does not
// decode as UTF-8 or pathStyle is not kCFURLPOSIXPathStyle.
CF_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
CF_EXPORT Boolean CFURLHasDirectoryPath(CFURLRef anURL);
// Everything after the path ("?query#fragment"), or after "scheme:" for a URL that cannot be
// decomposed; NULL when empty.
CF_EXPORT CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL);
// NULL when empty.
CF_EXPORT CFStringRef CFURLCopyHostName(CFURLRef anURL);
// -1 when the URL gives no port (also for "host:"); ":0" gives 0.
CF_EXPORT SInt32 CFURLGetPortNumber(CFURLRef anURL);
CF_EXPORT CFStringRef CFURLCopyUserName(CFURLRef anURL);
CF_EXPORT CFStringRef CFURLCopyPassword(CFURLRef anURL);
// Query and fragment without their '?' and '#'; percent escapes are replaced as by
// CFURLCreateStringByReplacingPercentEscapes with charactersToLeaveEscaped (NULL keeps them all;
// escapes that do not decode are kept as written).
// NULL when the URL has no query (fragment); an empty one ("x?") gives an empty string.
CF_EXPORT CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CF_EXPORT CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
// The last path segment, decoded; "/" for the root path, an empty string for an empty path.
CF_EXPORT CFStringRef CFURLCopyLastPathComponent(CFURLRef anURL);
// The text after the last '.' of the last path component; NULL when there is none, it is empty or
// the '.' starts the component.
CF_EXPORT CFStringRef CFURLCopyPathExtension(CFURLRef anURL);

// The decoded path of the URL (resolved against its base when asked) as NUL-terminated bytes. False
// when the URL has a scheme other than "file", a host other than "localhost", an empty path or one
// holding a NUL, or when the path does not fit.
CF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                   CFIndex maxBufLen);

// Percent escapes. Adding escapes every character outside the URL alphabet (letters, digits,
// "-._~!$&'()*+,;=:/?#@"), '%' included, and every character of legalURLCharactersToBeEscaped,
// except the characters of charactersToLeaveUnescaped; each escaped character is written as the
// %XX escapes of its bytes in encoding (NULL when a character does not convert).
CF_EXPORT CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef allocator,
                                                              CFStringRef originalString,
                                                              CFStringRef charactersToLeaveUnescaped,
                                                              CFStringRef legalURLCharactersToBeEscaped,
                                                              CFStringEncoding encoding);
// Replaces the escapes (as UTF-8 bytes) except those that decode to a character of
// charactersToLeaveEscaped: an empty string replaces all, NULL replaces none. NULL when an escape is
// malformed or the decoded bytes are not text in the encoding.
CF_EXPORT CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator,
                                                                 CFStringRef originalString,
                                                                 CFStringRef charactersToLeaveEscaped);
CF_EXPORT CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef allocator,
                                                                              CFStringRef origString,
                                                                              CFStringRef charsToLeaveEscaped,
                                                                              CFStringEncoding encoding);
