// The object model shared by every CF type of the stand-ins (CoreFoundation, CFNetwork, ...).
//
// An object is a C++ struct derived from __CFRuntimeBase. Its class (__CFRuntimeClass) gives the
// type ID and the functions behind CFEqual, CFHash, CFCopyDescription and the final release.
// Objects are made with _CFRuntimeCreate<T>(), which returns NULL when memory runs out, and are
// destroyed by the class's destroy function (normally _CFRuntimeDestroy<T>) when the last
// reference goes. Immortal objects are constant-initialized and never counted.
#pragma once

#include <atomic>
#include <new>
#include <utility>

struct __CFRuntimeClass {
    CFTypeID typeID;       // fixed for the built-in types; assigned by _CFRuntimeRegisterClass otherwise
    const char* className; // what CFCopyTypeIDDescription answers
    void (*destroy)(CFTypeRef cf);
    Boolean (*equal)(CFTypeRef cf1, CFTypeRef cf2); // NULL: identity; called only for equal type IDs
    CFHashCode (*hash)(CFTypeRef cf);               // NULL: the address
    CFStringRef (*copyDescription)(CFTypeRef cf);   // NULL: "<ClassName 0x...>"
};

// Type IDs of the built-in classes. Types added by later stand-ins register dynamically.
enum : CFTypeID {
    _kCFRuntimeNotATypeID = 0,
    _kCFRuntimeIDAllocator = 1,
    _kCFRuntimeIDString,
    _kCFRuntimeIDNumber,
    _kCFRuntimeIDBoolean,
    _kCFRuntimeIDNull,
    _kCFRuntimeIDData,
    _kCFRuntimeIDArray,
    _kCFRuntimeIDDictionary,
    _kCFRuntimeIDSet,
    _kCFRuntimeIDUUID,
    _kCFRuntimeIDError,
    _kCFRuntimeIDDate,
    _kCFRuntimeIDReadStream,
    _kCFRuntimeIDWriteStream,
    _kCFRuntimeFirstDynamicTypeID = 64,
};

enum : uint32_t {
    _kCFRuntimeFlagImmortal = 1u << 0,
    _kCFRuntimeFlagMutable = 1u << 1, // for the types with mutable variants
};

struct __CFRuntimeBase {
    const __CFRuntimeClass* _cfClass;
    mutable std::atomic<CFIndex> _cfRetainCount;
    uint32_t _cfFlags;

    constexpr __CFRuntimeBase(const __CFRuntimeClass* cls, uint32_t flags)
        : _cfClass(cls), _cfRetainCount(flags & _kCFRuntimeFlagImmortal ? 0 : 1), _cfFlags(flags) {}
    __CFRuntimeBase(const __CFRuntimeBase&) = delete;
    __CFRuntimeBase& operator=(const __CFRuntimeBase&) = delete;
};

// Assigns a type ID to a class defined outside CoreFoundation; call once, before any object exists.
CF_EXPORT CFTypeID _CFRuntimeRegisterClass(__CFRuntimeClass* cls);

inline const __CFRuntimeBase* _CFBase(CFTypeRef cf) {
    return static_cast<const __CFRuntimeBase*>(cf);
}

inline bool _CFIsMutable(CFTypeRef cf) {
    return (_CFBase(cf)->_cfFlags & _kCFRuntimeFlagMutable) != 0;
}

// True when cf is a non-NULL object of the given type.
inline bool _CFIsType(CFTypeRef cf, CFTypeID typeID) {
    return cf != nullptr && _CFBase(cf)->_cfClass->typeID == typeID;
}

// Creates an object of type T (derived from __CFRuntimeBase, whose constructor takes the class and
// flags first). NULL when memory runs out or the constructor throws.
template <class T, class... Args> T* _CFRuntimeCreate(Args&&... args) noexcept {
    try {
        return new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

template <class T> void _CFRuntimeDestroy(CFTypeRef cf) {
    delete static_cast<const T*>(cf);
}
