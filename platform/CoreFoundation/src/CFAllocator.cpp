// Allocators: the system allocator (malloc), kCFAllocatorNull (frees nothing) and custom allocators
// made from a context.
#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>

// Dispatches memory requests to the functions in an allocator's context. The public entry points
// first turn NULL into the system allocator, then settle the NULL pointer and non-positive size
// cases themselves, so the context's functions see only requests with a positive size or a real
// block. The built-in allocators are static constants, while CFAllocatorCreate makes counted
// objects that hold their own copy of the caller's context.
struct __CFAllocator : __CFRuntimeBase {
    CFAllocatorContext context;

    constexpr __CFAllocator(const __CFRuntimeClass* cls, uint32_t flags, const CFAllocatorContext& ctx)
        : __CFRuntimeBase(cls, flags), context(ctx) {}
};

namespace {

void* mallocAllocate(CFIndex size, CFOptionFlags, void*) {
    // The check comes before the cast because a negative CFIndex would turn into a huge size_t.
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
void* mallocReallocate(void* ptr, CFIndex size, CFOptionFlags, void*) {
    // A non-positive size leaves ptr allocated. CFAllocatorReallocate deals with that case by
    // deallocating before it calls the context.
    return size > 0 ? std::realloc(ptr, static_cast<size_t>(size)) : nullptr;
}
void mallocDeallocate(void* ptr, void*) {
    std::free(ptr);
}

void* nullAllocate(CFIndex, CFOptionFlags, void*) {
    return nullptr;
}
void* nullReallocate(void*, CFIndex, CFOptionFlags, void*) {
    return nullptr;
}
void nullDeallocate(void*, void*) {}

constexpr CFAllocatorContext kMallocContext = {
    0, nullptr, nullptr, nullptr, nullptr, mallocAllocate, mallocReallocate, mallocDeallocate, nullptr};
constexpr CFAllocatorContext kNullContext = {
    0, nullptr, nullptr, nullptr, nullptr, nullAllocate, nullReallocate, nullDeallocate, nullptr};

// Gives back the info that CFAllocatorCreate retained. This must come before the object is
// destroyed, since the context is stored inside it.
void destroyAllocator(CFTypeRef cf) {
    const auto* allocator = static_cast<const __CFAllocator*>(cf);
    if (allocator->context.release != nullptr) allocator->context.release(allocator->context.info);
    _CFRuntimeDestroy<__CFAllocator>(cf);
}

const __CFRuntimeClass kAllocatorClass = {
    _kCFRuntimeIDAllocator, "CFAllocator", destroyAllocator, nullptr, nullptr, nullptr};

// Constant initialization makes these objects usable from other static initializers. They live in
// static storage, hence the immortal flag: destroyAllocator is meant for objects from
// _CFRuntimeCreate.
constexpr __CFAllocator kSystemAllocator{&kAllocatorClass, _kCFRuntimeFlagImmortal, kMallocContext};
constexpr __CFAllocator kMallocAllocator{&kAllocatorClass, _kCFRuntimeFlagImmortal, kMallocContext};
constexpr __CFAllocator kNullAllocator{&kAllocatorClass, _kCFRuntimeFlagImmortal, kNullContext};

// A non-NULL pointer is used as it stands, without a type check, so callers must pass a real
// allocator.
CFAllocatorRef resolve(CFAllocatorRef allocator) {
    return allocator == nullptr ? &kSystemAllocator : allocator;
}

} // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &kSystemAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &kMallocAllocator;
const CFAllocatorRef kCFAllocatorMallocZone = &kMallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &kNullAllocator;

CFTypeID CFAllocatorGetTypeID(void) {
    return _kCFRuntimeIDAllocator;
}

CFAllocatorRef CFAllocatorGetDefault(void) {
    return &kSystemAllocator;
}

CFAllocatorRef CFAllocatorCreate(CFAllocatorRef, CFAllocatorContext* context) {
    // allocate is the one mandatory callback, which is why CFAllocatorAllocate calls it without a
    // NULL test. The others are tested before use.
    if (context == nullptr || context->allocate == nullptr) return nullptr;
    CFAllocatorContext copy = *context;
    // The pointer that retain returns is the one stored and later passed to every callback; it may
    // differ from the caller's info.
    if (copy.retain != nullptr) copy.info = const_cast<void*>(copy.retain(copy.info));
    return _CFRuntimeCreate<__CFAllocator>(&kAllocatorClass, 0u, copy);
}

void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint) {
    const CFAllocatorContext& ctx = resolve(allocator)->context;
    return size > 0 ? ctx.allocate(size, hint, ctx.info) : nullptr;
}

void* CFAllocatorReallocate(CFAllocatorRef allocator, void* ptr, CFIndex newsize, CFOptionFlags hint) {
    const CFAllocatorContext& ctx = resolve(allocator)->context;
    if (ptr == nullptr) return CFAllocatorAllocate(allocator, newsize, hint);
    // Shrinking to nothing is a deallocation, so the caller must not use or free ptr afterwards.
    if (newsize <= 0) {
        CFAllocatorDeallocate(allocator, ptr);
        return nullptr;
    }
    // Without a reallocate callback the answer is NULL and the block is left alone, still owned by
    // the caller.
    return ctx.reallocate != nullptr ? ctx.reallocate(ptr, newsize, hint, ctx.info) : nullptr;
}

void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr) {
    const CFAllocatorContext& ctx = resolve(allocator)->context;
    if (ptr != nullptr && ctx.deallocate != nullptr) ctx.deallocate(ptr, ctx.info);
}
