// CFNotificationCenter: the process-local notification center.
//
// Observers register a callback for a notification name (NULL: every name) and an object (NULL: any
// object; objects are compared by address and never retained, the name is retained). A post calls the
// matching observers synchronously, on the posting thread, in the order they registered; the user info
// is passed through unretained. The suspension behaviour and the delivery options are accepted and
// have no effect: the local center has no suspension. Registration and posting are safe from any
// thread. An observer removed during a post is not called by it from then on (a call that another
// thread has already begun still completes); one added during a post waits for the next post. Registering the
// same observer, name and object again replaces the callback.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef struct __CFNotificationCenter* CFNotificationCenterRef;
typedef CFStringRef CFNotificationName;

typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer,
                                       CFNotificationName name, const void* object, CFDictionaryRef userInfo);

typedef CFIndex CFNotificationSuspensionBehavior;
enum : CFNotificationSuspensionBehavior {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

enum : CFOptionFlags {
    kCFNotificationDeliverImmediately = 1UL << 0,
    kCFNotificationPostToAllSessions = 1UL << 1,
};

CF_EXPORT CFTypeID CFNotificationCenterGetTypeID(void);
// The one local center; not retained, never released.
CF_EXPORT CFNotificationCenterRef CFNotificationCenterGetLocalCenter(void);

// Ignored for a NULL center or callback.
CF_EXPORT void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                               CFNotificationCallback callBack, CFStringRef name,
                                               const void* object,
                                               CFNotificationSuspensionBehavior suspensionBehavior);
// Removes the observer's registrations for the name (NULL: any name) and the object (NULL: any object).
CF_EXPORT void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                                  CFNotificationName name, const void* object);
CF_EXPORT void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);

// Ignored for a NULL center or name.
CF_EXPORT void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                                    const void* object, CFDictionaryRef userInfo,
                                                    Boolean deliverImmediately);
CF_EXPORT void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center,
                                                               CFNotificationName name, const void* object,
                                                               CFDictionaryRef userInfo,
                                                               CFOptionFlags options);
