// libkern: the atomic compare-and-swap of pointers, on std::atomic.
//
// OSAtomicCompareAndSwapPtrBarrier stores newValue in *theValue when it holds oldValue, as one atomic
// step with a full barrier (sequentially consistent), and returns whether it did. *theValue must be a
// pointer object that every thread changes only through this function; a thread that reads it
// meanwhile reads it atomically too, as a plain read races with the swap.
#pragma once

#include <atomic>

inline bool OSAtomicCompareAndSwapPtrBarrier(void* oldValue, void* newValue, void* volatile* theValue) {
    static_assert(sizeof(std::atomic<void*>) == sizeof(void*) &&
                      alignof(std::atomic<void*>) == alignof(void*) &&
                      std::atomic<void*>::is_always_lock_free,
                  "a pointer object must be usable as std::atomic<void*>");
    auto* value = reinterpret_cast<std::atomic<void*>*>(const_cast<void**>(theValue));
    return value->compare_exchange_strong(oldValue, newValue, std::memory_order_seq_cst);
}
