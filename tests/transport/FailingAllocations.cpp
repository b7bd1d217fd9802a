/*
 * Replaces the program's global operator new and delete with malloc and free, adding a count of
 * allocations that must fail. A FailingAllocations object sets the count, and allocations on the
 * same thread use it up one by one. The throwing forms turn the resulting null into
 * std::bad_alloc, while the nothrow forms return it.
 */
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int tFailuresLeft = 0;

void* allocate(std::size_t size) noexcept {
    if (tFailuresLeft > 0) {
        --tFailuresLeft;
        return nullptr;
    }
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

} // namespace

namespace transport_test {

FailingAllocations::FailingAllocations(int count) {
    tFailuresLeft = count;
}

FailingAllocations::~FailingAllocations() {
    // Clears the count rather than restoring an earlier one, so these objects do not nest.
    tFailuresLeft = 0;
}

} // namespace transport_test

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
