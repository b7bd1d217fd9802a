// CFHTTPMessage: an HTTP request or response (start line, header fields, body).
//
// Header field names compare case-insensitively; a field keeps the spelling it was first set with.
// A name or value holding CR, LF or NUL is refused (the message stays unchanged), so data put into
// a header can never forge further header lines. Responses can be built from wire bytes with
// CFHTTPMessageAppendBytes; the header part is bounded (kCFHTTPMessageMaxHeaderLength).
// A message is not thread-safe: one thread at a time. Create/Copy functions follow the create rule.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __CFHTTPMessage* CFHTTPMessageRef;

CF_EXPORT const CFStringRef kCFHTTPVersion1_0; // "HTTP/1.0"
CF_EXPORT const CFStringRef kCFHTTPVersion1_1; // "HTTP/1.1"

// The longest start line plus header fields CFHTTPMessageAppendBytes accepts.
enum : CFIndex { kCFHTTPMessageMaxHeaderLength = 1024 * 1024 };

CF_EXPORT CFTypeID CFHTTPMessageGetTypeID(void);

// NULL when method, url or version is NULL (or not of their type), or the method is empty or holds
// a space, CR, LF or NUL.
CF_EXPORT CFHTTPMessageRef CFHTTPMessageCreateRequest(CFAllocatorRef alloc, CFStringRef requestMethod,
                                                      CFURLRef url, CFStringRef httpVersion);
// statusDescription NULL: a standard reason phrase. NULL for a status outside 100..999.
CF_EXPORT CFHTTPMessageRef CFHTTPMessageCreateResponse(CFAllocatorRef alloc, CFIndex statusCode,
                                                       CFStringRef statusDescription,
                                                       CFStringRef httpVersion);
// An empty message to be filled by CFHTTPMessageAppendBytes.
CF_EXPORT CFHTTPMessageRef CFHTTPMessageCreateEmpty(CFAllocatorRef alloc, Boolean isRequest);
CF_EXPORT CFHTTPMessageRef CFHTTPMessageCreateCopy(CFAllocatorRef alloc, CFHTTPMessageRef message);

CF_EXPORT Boolean CFHTTPMessageIsRequest(CFHTTPMessageRef message);
CF_EXPORT CFStringRef CFHTTPMessageCopyVersion(CFHTTPMessageRef message);
CF_EXPORT CFDataRef CFHTTPMessageCopyBody(CFHTTPMessageRef message); // NULL when none
// NULL removes the body. The data is copied.
CF_EXPORT void CFHTTPMessageSetBody(CFHTTPMessageRef message, CFDataRef bodyData);

CF_EXPORT CFStringRef CFHTTPMessageCopyHeaderFieldValue(CFHTTPMessageRef message, CFStringRef headerField);
// Every field, name to value (names as first set).
CF_EXPORT CFDictionaryRef CFHTTPMessageCopyAllHeaderFields(CFHTTPMessageRef message);
// Sets (replacing any earlier value of the same field) or, with a NULL value, removes a field.
CF_EXPORT void CFHTTPMessageSetHeaderFieldValue(CFHTTPMessageRef message, CFStringRef headerField,
                                                CFStringRef value);
// As CFHTTPMessageSetHeaderFieldValue; false when the field was refused (empty name, a name with a
// space, colon, CR, LF or NUL, a value with CR, LF or NUL), the message then unchanged.
CF_EXPORT Boolean _CFHTTPMessageSetHeaderFieldValueChecked(CFHTTPMessageRef message, CFStringRef headerField,
                                                           CFStringRef value);

// Wire bytes of a response (status line, header, then body). False for a request message, when the
// bytes are not HTTP or when the header grows beyond kCFHTTPMessageMaxHeaderLength; the message
// should then be discarded. Folded header lines are joined with a space.
CF_EXPORT Boolean CFHTTPMessageAppendBytes(CFHTTPMessageRef message, const UInt8* newBytes, CFIndex numBytes);
// True once the empty line after the header fields was appended (always true for created messages).
CF_EXPORT Boolean CFHTTPMessageIsHeaderComplete(CFHTTPMessageRef message);

// Requests.
CF_EXPORT CFURLRef CFHTTPMessageCopyRequestURL(CFHTTPMessageRef request);
CF_EXPORT CFStringRef CFHTTPMessageCopyRequestMethod(CFHTTPMessageRef request);

// Responses. The status code is 0 for a request or an incomplete header.
CF_EXPORT CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef response);
// The whole status line ("HTTP/1.1 200 OK"); NULL for a request or an incomplete header.
CF_EXPORT CFStringRef CFHTTPMessageCopyResponseStatusLine(CFHTTPMessageRef response);
