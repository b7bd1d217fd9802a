// SystemConfiguration stand-in: the system proxy settings, taken from the Linux conventions.
//
// SCDynamicStoreCopyProxies reads the environment at every call (one pass over it), in the order curl
// uses; while the variables keep their values it gives the same immutable dictionary again:
//   HTTP:  http_proxy, then HTTP_PROXY (the upper-case form is ignored when REQUEST_METHOD is set,
//          as in a CGI program, where a client's "Proxy:" header could have set it);
//   HTTPS: https_proxy, then HTTPS_PROXY;
//   exceptions: no_proxy, then NO_PROXY.
// The first variable that is set wins, even when it is empty (an empty value means none).
// A proxy is written "http://user:password@host:port/", "host:port", "host" or "[::1]:port"; a
// missing port is 1080, as curl assumes. A value that does not parse, or names a scheme other than
// http, leaves that proxy disabled.
//
// The answer is always a dictionary (NULL only when memory runs out), as on the original platform:
//   kSCPropNetProxiesHTTPEnable / HTTPSEnable: number 1 or 0;
//   kSCPropNetProxiesHTTPProxy / HTTPSProxy: host name or address, without brackets for IPv6;
//   kSCPropNetProxiesHTTPPort / HTTPSPort: number;
//   kSCPropNetProxiesExceptionsList: array of the no_proxy entries, trimmed, empty ones dropped
//   (present only when there is at least one).
// Credentials of a proxy URL are decoded into _kSCPropNetProxiesHTTPUser / HTTPPassword (and the
// HTTPS forms), present only when the URL has them. This stand-in never logs them; callers must not
// log this dictionary or its description either.
//
// Changing the environment while another thread calls SCDynamicStoreCopyProxies is unsafe (as any
// getenv/setenv race). Tests point the settings elsewhere by setting these variables.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} SCDynamicStoreContext;

typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);

CF_EXPORT CFTypeID SCDynamicStoreGetTypeID(void);
// A session with the settings store. The environment sends no change notices, so callout is never
// called; the context's info is retained (when it has a retain callback) for the session's life.
CF_EXPORT SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name,
                                                 SCDynamicStoreCallBack callout,
                                                 SCDynamicStoreContext* context);
// store may be NULL; every store answers the same settings.
CF_EXPORT CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPEnable;     // "HTTPEnable"
CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPProxy;      // "HTTPProxy"
CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPPort;       // "HTTPPort"
CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPSEnable;    // "HTTPSEnable"
CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPSProxy;     // "HTTPSProxy"
CF_EXPORT const CFStringRef kSCPropNetProxiesHTTPSPort;      // "HTTPSPort"
CF_EXPORT const CFStringRef kSCPropNetProxiesExceptionsList; // "ExceptionsList"

// Linux additions: the credentials of a proxy URL.
CF_EXPORT const CFStringRef _kSCPropNetProxiesHTTPUser;      // "HTTPUser"
CF_EXPORT const CFStringRef _kSCPropNetProxiesHTTPPassword;  // "HTTPPassword"
CF_EXPORT const CFStringRef _kSCPropNetProxiesHTTPSUser;     // "HTTPSUser"
CF_EXPORT const CFStringRef _kSCPropNetProxiesHTTPSPassword; // "HTTPSPassword"
