// The local notification center: a list of registrations under a mutex. A post copies the matching
// registrations and calls them without the lock; each registration carries a flag that removal clears
// under the lock, and the post checks it (under the lock) just before each call.
#include <CoreFoundation/CoreFoundation.h>

#include "CFScopedRef.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Keeps observer callbacks by name and object and calls them synchronously on the thread that
// posts. Adding, removing and posting first pass the center through centerOf and do nothing if it
// yields NULL. One registration stands for one observer, name and object, so adding the same
// triple again only swaps the callback. Shared pointers tie the list to a post in progress: a
// registration taken out of the list stays in memory until the post drops its copy, and its
// cleared flag makes the post skip it.
struct Registration {
    const void* observer;
    CFNotificationCallback callback;
    _CFScopedRef<CFStringRef> name; // NULL: every name
    const void* object;             // NULL: any object
    bool active = true;             // under the center's lock
};

void destroyCenter(CFTypeRef) {}

__CFRuntimeClass gCenterClass = {0, "CFNotificationCenter", destroyCenter, nullptr, nullptr, nullptr};

// Two NULL names count as the same, NULL and a string do not, and CFEqual is reached only with two
// non-NULL strings.
bool sameName(CFStringRef a, CFStringRef b) {
    return a == b || (a != nullptr && b != nullptr && CFEqual(a, b));
}

} // namespace

struct __CFNotificationCenter : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    std::mutex lock;
    std::vector<std::shared_ptr<Registration>> registrations; // in the order they were made
};

namespace {

__CFNotificationCenter* centerOf(CFNotificationCenterRef center) {
    return _CFIsType(center, CFNotificationCenterGetTypeID()) ? center : nullptr;
}

// Removes the observer's registrations that match name and object (NULL: any).
void removeMatching(__CFNotificationCenter* center, const void* observer, CFStringRef name,
                    const void* object) {
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard<std::mutex> lock(center->lock);
        auto& list = center->registrations;
        // Registrations that stay keep their order, so later posts still call them in the order
        // they were made; the matches gather from keep onward. A named removal leaves a
        // registration made for every name in place, since sameName of NULL and a string is false.
        auto keep =
            std::stable_partition(list.begin(), list.end(), [&](const std::shared_ptr<Registration>& r) {
                bool match = r->observer == observer && (name == nullptr || sameName(r->name.get(), name)) &&
                             (object == nullptr || r->object == object);
                // A post may hold its own copy of this pointer, so erasing it from the list alone
                // would not stop the call.
                if (match) r->active = false;
                return !match;
            });
        removed.assign(std::make_move_iterator(keep), std::make_move_iterator(list.end()));
        list.erase(keep, list.end());
    }
    // The names are released here, outside the lock.
}

} // namespace

CFTypeID CFNotificationCenterGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gCenterClass);
    return typeID;
}

CFNotificationCenterRef CFNotificationCenterGetLocalCenter(void) {
    static __CFNotificationCenter* const center = [] {
        // Registers the class before the instance is made from it.
        CFNotificationCenterGetTypeID();
        return _CFRuntimeCreate<__CFNotificationCenter>(&gCenterClass, _kCFRuntimeFlagImmortal);
    }();
    return center;
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior) {
    __CFNotificationCenter* c = centerOf(center);
    if (c == nullptr || callBack == nullptr) return;
    // The copy keeps the registration independent of a mutable string the caller may change later.
    // It is made before the lock and, being declared first, is released after the lock when the
    // loop finds an existing registration.
    _CFScopedRef<CFStringRef> nameCopy(name == nullptr ? nullptr : CFStringCreateCopy(nullptr, name));
    if (name != nullptr && nameCopy == nullptr) return;
    std::lock_guard<std::mutex> lock(c->lock);
    for (const std::shared_ptr<Registration>& r : c->registrations) {
        // NULL is compared literally here, not as a wildcard as in removal: an observer added once
        // for every name and once for a single name has two registrations.
        if (r->observer == observer && sameName(r->name.get(), name) && r->object == object) {
            r->callback = callBack;
            return;
        }
    }
    try {
        c->registrations.push_back(
            std::make_shared<Registration>(Registration{observer, callBack, std::move(nameCopy), object}));
    } catch (const std::bad_alloc&) {
        // Out of memory: the observer is not registered.
    }
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void* object) {
    __CFNotificationCenter* c = centerOf(center);
    if (c != nullptr) removeMatching(c, observer, name, object);
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    __CFNotificationCenter* c = centerOf(center);
    if (c != nullptr) removeMatching(c, observer, nullptr, nullptr);
}

void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFNotificationName name,
                                                     const void* object, CFDictionaryRef userInfo,
                                                     CFOptionFlags) {
    __CFNotificationCenter* c = centerOf(center);
    if (c == nullptr || name == nullptr) return;
    // A callback could drop the last other reference to the name, so the post holds its own until
    // the last call.
    _CFScopedRef<CFStringRef> keepName(static_cast<CFStringRef>(CFRetain(name)));
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard<std::mutex> lock(c->lock);
        for (const std::shared_ptr<Registration>& r : c->registrations) {
            if ((r->name == nullptr || sameName(r->name.get(), name)) &&
                (r->object == nullptr || r->object == object)) {
                matching.push_back(r);
            }
        }
    }
    // The lock is dropped before each call because std::mutex is not recursive and a callback may
    // itself add, remove or post. Observers added meanwhile are not in matching and miss this
    // notification; a callback replaced meanwhile is picked up here.
    for (const std::shared_ptr<Registration>& r : matching) {
        CFNotificationCallback callback;
        {
            std::lock_guard<std::mutex> lock(c->lock);
            if (!r->active) continue;
            callback = r->callback;
        }
        callback(c, const_cast<void*>(r->observer), name, object, userInfo);
    }
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                          const void* object, CFDictionaryRef userInfo,
                                          Boolean deliverImmediately) {
    CFNotificationCenterPostNotificationWithOptions(
        center, name, object, userInfo,
        deliverImmediately ? CFOptionFlags{kCFNotificationDeliverImmediately} : CFOptionFlags{0});
}
