// CFError: immutable error objects made of a domain, a code and a user info dictionary.
//
// CFErrorCreate copies the domain and the user info (NULL domain or memory exhaustion: NULL).
// CFErrorCopyUserInfo never answers NULL (an empty dictionary when there is no user info). The
// description is the localized description when the user info has one, otherwise it is built from
// the failure reason, or from the domain, code and non-localized description; POSIX errors get the
// system's message as failure reason. Getters return borrowed objects, Copy functions owned ones.
// Errors are immutable and may be shared between threads freely.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef CFStringRef CFErrorDomain;

CF_EXPORT const CFErrorDomain kCFErrorDomainPOSIX;    // "NSPOSIXErrorDomain": errno values
CF_EXPORT const CFErrorDomain kCFErrorDomainOSStatus; // "NSOSStatusErrorDomain"
CF_EXPORT const CFErrorDomain kCFErrorDomainMach;     // "NSMachErrorDomain"
CF_EXPORT const CFErrorDomain kCFErrorDomainCocoa;    // "NSCocoaErrorDomain"

// User info keys.
CF_EXPORT const CFStringRef kCFErrorLocalizedDescriptionKey;        // CFString
CF_EXPORT const CFStringRef kCFErrorLocalizedFailureReasonKey;      // CFString
CF_EXPORT const CFStringRef kCFErrorLocalizedRecoverySuggestionKey; // CFString
CF_EXPORT const CFStringRef kCFErrorDescriptionKey;                 // CFString, not localized
CF_EXPORT const CFStringRef kCFErrorUnderlyingErrorKey;             // CFError
CF_EXPORT const CFStringRef kCFErrorURLKey;                         // CFURL
CF_EXPORT const CFStringRef kCFErrorFilePathKey;                    // CFString

CF_EXPORT CFTypeID CFErrorGetTypeID(void);
CF_EXPORT CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                                   CFDictionaryRef userInfo);
// numUserInfoValues keys and values (retained); NULL when the arrays are missing or the count is negative.
CF_EXPORT CFErrorRef CFErrorCreateWithUserInfoKeysAndValues(CFAllocatorRef allocator, CFErrorDomain domain,
                                                            CFIndex code, const void* const* userInfoKeys,
                                                            const void* const* userInfoValues,
                                                            CFIndex numUserInfoValues);
CF_EXPORT CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CF_EXPORT CFIndex CFErrorGetCode(CFErrorRef err);
CF_EXPORT CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
CF_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef err);
// NULL when the error carries none.
CF_EXPORT CFStringRef CFErrorCopyFailureReason(CFErrorRef err);
CF_EXPORT CFStringRef CFErrorCopyRecoverySuggestion(CFErrorRef err);
