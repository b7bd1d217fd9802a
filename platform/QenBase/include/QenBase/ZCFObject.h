// Scope holder for one CF object reference.
//
// Ownership: ZCFObject<T> owns one reference to a CF object of type T (CFStringRef, CFMutableDictionaryRef,
// CFTypeRef, ...) and releases it at scope end. Constructing with `throwIfNull` true and a NULL object
// throws QenException::LogicError("inTypeRef"), which is how a failed create/copy is turned into an
// exception. reset() releases the held object and takes another; release() hands the reference over
// to the caller. Copies retain, moves transfer.
// Threads: one holder is used by one thread at a time; the CF reference count itself is atomic.
#pragma once

#include <QenBase/QenException.h>

#include <CoreFoundation/CoreFoundation.h>

template <class T> class ZCFObject {
public:
    ZCFObject() noexcept : _object(nullptr) {}
    explicit ZCFObject(T object, bool throwIfNull = false) : _object(checked(object, throwIfNull)) {}
    ZCFObject(const ZCFObject& other) noexcept : _object(other._object) {
        if (_object != nullptr) CFRetain(_object);
    }
    ZCFObject(ZCFObject&& other) noexcept : _object(other._object) { other._object = nullptr; }
    ZCFObject& operator=(const ZCFObject& other) noexcept {
        if (other._object != nullptr) CFRetain(other._object);
        adopt(other._object);
        return *this;
    }
    ZCFObject& operator=(ZCFObject&& other) noexcept {
        if (this != &other) adopt(other.release());
        return *this;
    }
    ~ZCFObject() {
        if (_object != nullptr) CFRelease(_object);
    }

    T get() const noexcept { return _object; }
    operator T() const noexcept { return _object; }

    // Takes ownership of `object` (which may be NULL) and releases the previous one. With `throwIfNull`
    // true a NULL object throws LogicError("inTypeRef") and the holder keeps what it held.
    void reset(T object = nullptr, bool throwIfNull = false) { adopt(checked(object, throwIfNull)); }

    // Returns the object without releasing it; the holder becomes empty.
    T release() noexcept {
        T object = _object;
        _object = nullptr;
        return object;
    }

private:
    static T checked(T object, bool throwIfNull) {
        if (object == nullptr && throwIfNull) throw QenException::LogicError("inTypeRef");
        return object;
    }
    void adopt(T object) noexcept {
        T previous = _object;
        _object = object;
        if (previous != nullptr) CFRelease(previous);
    }

    T _object;
};
