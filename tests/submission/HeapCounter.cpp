/*
 * Replaces the C allocation functions of the process with wrappers that call glibc and, while a
 * measurement runs, keep totals of the blocks' usable sizes. HeapMeasurement resets the totals and
 * switches counting on and off, and its getters read them. The totals are plain globals without
 * locks, hence the limit to one measurement on one thread.
 */
#include "HeapCounter.h"

#include <cstddef>
#include <malloc.h>

namespace {

bool gCounting = false;
long long gLive = 0;
long long gPeak = 0;
long long gAllocated = 0;

} // namespace

// Sanitizers replace malloc themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QENSUB_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QENSUB_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(QENSUB_SANITIZER_ALLOCATOR)

namespace submission_test {
bool heapIsCounted() {
    return false;
}
} // namespace submission_test

#else

// glibc's own entry points do the work; every allocation of the process passes here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

void counted(void* block) {
    if (!gCounting || block == nullptr) return;
    const auto size = static_cast<long long>(malloc_usable_size(block));
    gLive += size;
    gAllocated += size;
    if (gLive > gPeak) gPeak = gLive;
}

// A block allocated before the measurement and freed during it is subtracted without having been
// added, so the live total is a net change and can fall below zero.
void released(void* block) {
    if (gCounting && block != nullptr) gLive -= static_cast<long long>(malloc_usable_size(block));
}

} // namespace

extern "C" void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    counted(block);
    return block;
}

extern "C" void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    counted(block);
    return block;
}

extern "C" void* realloc(void* old, size_t size) {
    // The old size must be read first, since the old block may be gone after the call.
    size_t oldSize = old != nullptr ? malloc_usable_size(old) : 0;
    void* block = __libc_realloc(old, size);
    // A failed realloc leaves the old block in place, so nothing changes. Growing from 104 to 200
    // usable bytes adds 96 to the live total but 200 to the allocated one.
    if (block != nullptr || size == 0) {
        if (gCounting) gLive -= static_cast<long long>(oldSize);
        counted(block);
    }
    return block;
}

extern "C" void free(void* block) {
    // The size is read from the block, so this has to come before the block is freed.
    released(block);
    __libc_free(block);
}

namespace submission_test {
bool heapIsCounted() {
    return true;
}
} // namespace submission_test

#endif

namespace submission_test {

HeapMeasurement::HeapMeasurement() {
    // The totals are cleared before counting starts.
    gLive = 0;
    gPeak = 0;
    gAllocated = 0;
    gCounting = true;
}

HeapMeasurement::~HeapMeasurement() {
    gCounting = false;
}

long long HeapMeasurement::peak() const {
    return gPeak;
}

long long HeapMeasurement::held() const {
    return gLive;
}

long long HeapMeasurement::allocated() const {
    return gAllocated;
}

} // namespace submission_test
