// HTTP read streams on libcurl's multi-socket interface.
//
// CFReadStreamCreateForHTTPRequest copies the request; the stream sends it when opened and gives out
// the response body through CFReadStreamRead. Schedule the stream on a run loop before opening it:
// the transfer is then driven by that run loop's file-descriptor sources and a timer, with no thread
// of its own, and every stream scheduled on the same run loop and mode shares one curl multi handle
// (and its connection cache). A stream belongs to the first run loop it is scheduled on; unscheduling
// stops the delivery of events. A stream opened without a run loop is driven by its reads, which then
// block. Events: OpenCompleted once connected, HasBytesAvailable when body bytes arrive (read while
// CFReadStreamHasBytesAvailable answers true; a read with nothing buffered blocks until bytes come),
// EndEncountered after the last body byte was read (at once for an empty body), ErrorOccurred with a
// CFStreamError in the domains of CFNetworkErrors.h. The body buffer is bounded: while it is full the
// transfer pauses, so a reader that reads and discards keeps memory flat for any body size.
// Properties are set before opening; afterwards CFReadStreamSetProperty answers false.
// Use one stream on one thread: the thread of its run loop.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <CFNetwork/CFHTTPMessage.h>

// NULL when request is not a request message.
CF_EXPORT CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFAllocatorRef alloc, CFHTTPMessageRef request);

// CFHTTPMessage (read only): the response header, once complete (the final one after redirections);
// NULL before.
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPResponseHeader;
// CFURL (read only): the URL the response came from, once the response header is complete.
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPFinalURL;
// CFBoolean: follow redirections (at most 10, http and https only). Default false.
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect;
// CFBoolean: keep the connection open for later streams on the same run loop. Default false.
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPAttemptPersistentConnection;
// CFNumber of seconds (> 0, finite): connecting, or receiving nothing for that long, fails with
// POSIX ETIMEDOUT. Any other value is refused; NULL restores the default of 60 seconds.
CF_EXPORT const CFStringRef _kCFStreamPropertyReadTimeout;

// CFDictionary: the proxies to use. Without it the stream connects directly (the environment's
// proxy variables are not consulted: SCDynamicStoreCopyProxies gives them in this form).
// Keys: host and port per scheme, as below; the system configuration's keys "HTTPEnable" and
// "HTTPSEnable" (CFNumber, 0 turns that proxy off) and "ExceptionsList" (CFArray of host names or
// "*.domain" patterns that go direct) are understood too.
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPProxy;
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPProxyHost;  // "HTTPProxy": CFString
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPProxyPort;  // "HTTPPort": CFNumber
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPSProxyHost; // "HTTPSProxy": CFString
CF_EXPORT const CFStringRef kCFStreamPropertyHTTPSProxyPort; // "HTTPSPort": CFNumber
