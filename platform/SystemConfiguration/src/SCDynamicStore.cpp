// SCDynamicStore sessions. On Linux nothing publishes configuration changes, so a session only names
// its client and keeps the caller's context alive; every session answers the same settings.
#include <SystemConfiguration/SystemConfiguration.h>

struct __SCDynamicStore : __CFRuntimeBase {
    CFStringRef name; // owned, may be NULL
    SCDynamicStoreContext context;

    __SCDynamicStore(const __CFRuntimeClass* cls, CFStringRef n, const SCDynamicStoreContext& c)
        : __CFRuntimeBase(cls, 0), name(n), context(c) {}
    ~__SCDynamicStore() {
        if (name != nullptr) CFRelease(name);
        if (context.release != nullptr) context.release(context.info);
    }
    __SCDynamicStore(const __SCDynamicStore&) = delete;
    __SCDynamicStore& operator=(const __SCDynamicStore&) = delete;
};

namespace {

CFStringRef storeCopyDescription(CFTypeRef cf) {
    const __SCDynamicStore* store = static_cast<const __SCDynamicStore*>(cf);
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<SCDynamicStore %p [%@]>"), cf, store->name);
}

__CFRuntimeClass gStoreClass = {
    _kCFRuntimeNotATypeID, "SCDynamicStore", _CFRuntimeDestroy<__SCDynamicStore>, nullptr, nullptr,
    storeCopyDescription};

} // namespace

CFTypeID SCDynamicStoreGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gStoreClass);
    return typeID;
}

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack,
                                       SCDynamicStoreContext* context) {
    SCDynamicStoreGetTypeID(); // registers the class before the first object exists
    SCDynamicStoreContext kept = {};
    if (context != nullptr) kept = *context;
    CFStringRef copiedName =
        _CFIsType(name, CFStringGetTypeID()) ? CFStringCreateCopy(nullptr, name) : nullptr;
    __SCDynamicStore* store =
        _CFRuntimeCreate<__SCDynamicStore>(&gStoreClass, copiedName, SCDynamicStoreContext{});
    if (store == nullptr) {
        if (copiedName != nullptr) CFRelease(copiedName);
        return nullptr;
    }
    if (kept.retain != nullptr) kept.info = const_cast<void*>(kept.retain(kept.info));
    store->context = kept;
    return store;
}
