// Retain counting and the polymorphic CFType functions.
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::atomic<CFTypeID> gNextDynamicTypeID{_kCFRuntimeFirstDynamicTypeID};

// Guards the list below. Registration and lookup by type ID can happen on different threads.
std::mutex gDynamicClassesMutex;
std::vector<const __CFRuntimeClass*>& dynamicClasses() {
    // Built on first use, so a class can register during static initialisation, and not deleted,
    // so lookups still work while static objects are being destroyed at exit.
    static std::vector<const __CFRuntimeClass*>* classes = new std::vector<const __CFRuntimeClass*>;
    return *classes;
}

bool isImmortal(const __CFRuntimeBase* base) {
    return (base->_cfFlags & _kCFRuntimeFlagImmortal) != 0;
}

} // namespace

CFTypeID _CFRuntimeRegisterClass(__CFRuntimeClass* cls) {
    // The ID is set before the class enters the list, so a lookup under the mutex finds it
    // complete. The list stores the pointer, so cls has to stay alive for the rest of the process.
    cls->typeID = gNextDynamicTypeID.fetch_add(1);
    std::lock_guard<std::mutex> lock(gDynamicClassesMutex);
    dynamicClasses().push_back(cls);
    return cls->typeID;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf == nullptr) return nullptr;
    const __CFRuntimeBase* base = _CFBase(cf);
    // Relaxed order is enough because the caller already holds a reference, so the object cannot
    // be destroyed meanwhile.
    if (!isImmortal(base)) base->_cfRetainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) return;
    const __CFRuntimeBase* base = _CFBase(cf);
    if (isImmortal(base)) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by threads that released earlier visible to destroy.
    if (base->_cfRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) base->_cfClass->destroy(cf);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (cf == nullptr) return 0;
    const __CFRuntimeBase* base = _CFBase(cf);
    // Immortal objects answer a very large count, as constant objects do on the original platform.
    if (isImmortal(base)) return static_cast<CFIndex>(0x0FFFFFFFFFFFFFFF);
    // Only a snapshot: other threads may change the count before the caller looks at it.
    return base->_cfRetainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf == nullptr ? _kCFRuntimeNotATypeID : _CFBase(cf)->_cfClass->typeID;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == cf2) return true;
    if (cf1 == nullptr || cf2 == nullptr) return false;
    const __CFRuntimeClass* cls = _CFBase(cf1)->_cfClass;
    if (cls->typeID != _CFBase(cf2)->_cfClass->typeID) return false;
    // A class without an equal callback has identity as its equality, which the pointer test above
    // has already settled.
    return cls->equal != nullptr && cls->equal(cf1, cf2);
}

CFHashCode CFHash(CFTypeRef cf) {
    if (cf == nullptr) return 0;
    const __CFRuntimeClass* cls = _CFBase(cf)->_cfClass;
    // The address suits classes compared by identity. A class that supplies equal needs a hash as
    // well, or two equal objects would hash differently.
    return cls->hash != nullptr ? cls->hash(cf) : reinterpret_cast<CFHashCode>(cf);
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (cf == nullptr) return nullptr;
    const __CFRuntimeClass* cls = _CFBase(cf)->_cfClass;
    if (cls->copyDescription != nullptr) return cls->copyDescription(cf);
    char text[128];
    // Gives text such as "<CFRunLoopTimer 0x...>" for classes without a description callback;
    // snprintf cuts a long class name to fit the buffer.
    std::snprintf(text, sizeof text, "<%s %p>", cls->className, cf);
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    // Indexed by type ID, so the order of names must match the built-in ID constants. There are 15
    // entries: IDs 0 to 14 are answered here, with 0 giving NULL, and 15 upwards are searched
    // among the registered classes.
    static const char* const kBuiltinNames[] = {
        nullptr,  "CFAllocator", "CFString", "CFNumber",     "CFBoolean",
        "CFNull", "CFData",      "CFArray",  "CFDictionary", "CFSet",
        "CFUUID", "CFError",     "CFDate",   "CFReadStream", "CFWriteStream",
    };
    const char* name = nullptr;
    if (typeID < sizeof kBuiltinNames / sizeof kBuiltinNames[0]) {
        name = kBuiltinNames[typeID];
    } else {
        std::lock_guard<std::mutex> lock(gDynamicClassesMutex);
        for (const __CFRuntimeClass* cls : dynamicClasses()) {
            if (cls->typeID == typeID) name = cls->className;
        }
    }
    return name == nullptr ? nullptr : CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
}

CFAllocatorRef CFGetAllocator(CFTypeRef) {
    return kCFAllocatorSystemDefault;
}

void CFShow(CFTypeRef obj) {
    CFStringRef description = obj == nullptr ? nullptr : CFCopyDescription(obj);
    if (description == nullptr) {
        std::fprintf(stderr, "(null)\n");
        return;
    }
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(description), kCFStringEncodingUTF8) + 1;
    // The size includes one byte for the terminating NUL, added above to the worst-case UTF-8
    // length.
    std::vector<char> buffer(static_cast<size_t>(size));
    if (CFStringGetCString(description, buffer.data(), size, kCFStringEncodingUTF8)) {
        std::fprintf(stderr, "%s\n", buffer.data());
    }
    CFRelease(description);
}
