// Intrusively reference-counted objects.
//
// Ownership: a new ZSharedObject holds one reference, its creator's. Attach adds one, Release drops one
// and deletes the object when the count reaches zero. boost::intrusive_ptr works through the free
// functions below; adopt a new object's first reference with boost::intrusive_ptr<T>(new T, false).
// ZStSharedObject drops one reference at scope end (and adds one first when asked to).
// Threads: the count is atomic, so references may be added and dropped from any thread.
// Errors: none; releasing more references than were held is a programming error.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <atomic>

class QENBASE_EXPORT ZSharedObject {
public:
    ZSharedObject() noexcept : _refCount(1) {}
    // A copy is a new object with its own single reference.
    ZSharedObject(const ZSharedObject&) noexcept : _refCount(1) {}
    ZSharedObject& operator=(const ZSharedObject&) noexcept { return *this; }
    virtual ~ZSharedObject();

    void Attach() const noexcept { _refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept {
        if (_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Adds a reference unless the count has reached zero (the object is being destroyed); true when
    // it added one.
    bool TryAttach() const noexcept {
        long count = _refCount.load(std::memory_order_relaxed);
        while (count > 0)
            if (_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acquire)) return true;
        return false;
    }
    // The current count, for diagnostics and tests.
    long GetRefCount() const noexcept { return _refCount.load(std::memory_order_acquire); }

private:
    mutable std::atomic<long> _refCount;
};

inline void intrusive_ptr_add_ref(const ZSharedObject* object) noexcept {
    object->Attach();
}
inline void intrusive_ptr_release(const ZSharedObject* object) noexcept {
    object->Release();
}

// Scope holder: drops one reference of `object` (which may be NULL) at scope end; `attach` true adds a
// reference first, so the holder has its own. Detach hands the reference over to the caller.
template <class T> class ZStSharedObject {
public:
    ZStSharedObject(T* object, bool attach) noexcept : _object(object) {
        if (_object != nullptr && attach) _object->Attach();
    }
    ~ZStSharedObject() {
        if (_object != nullptr) _object->Release();
    }
    ZStSharedObject(const ZStSharedObject&) = delete;
    ZStSharedObject& operator=(const ZStSharedObject&) = delete;

    T* Get() const noexcept { return _object; }
    T* operator->() const noexcept { return _object; }
    operator T*() const noexcept { return _object; }
    // Gives up the held reference without dropping it.
    T* Detach() noexcept {
        T* object = _object;
        _object = nullptr;
        return object;
    }

private:
    T* _object;
};
