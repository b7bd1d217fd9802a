// CFFileDescriptor: one-shot read and write callbacks for a descriptor, delivered through a
// descriptor run-loop source that the run polls (CFRunLoopRun.cpp).
//
// The enabled callback types live in an atomic mask: enabling only wakes a loop that sleeps in poll
// without this descriptor, and a callback is delivered only for types still enabled when the
// descriptor turns out ready. The source holds a reference to its CFFileDescriptor; the
// CFFileDescriptor knows its source without holding it.
#include "CFRunLoopInternal.h"

#include <poll.h>
#include <unistd.h>

// Starts valid with no callback type enabled, so a fresh descriptor stays silent until
// CFFileDescriptorEnableCallBacks sets a bit. Only valid and enabled are atomic; fd, callout and
// context are written once, during creation.
struct __CFFileDescriptor : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
    int fd = -1;
    bool closeOnInvalidate = false;
    CFFileDescriptorCallBack callout = nullptr;
    CFFileDescriptorContext context{};
    std::atomic<CFOptionFlags> enabled{0};
    std::atomic<bool> valid{true};
    __CFRunLoopSource* source = nullptr; // not retained; under the graph lock
};

namespace {

constexpr CFOptionFlags kAllCallBacks = kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack;

void destroyDescriptor(CFTypeRef cf) {
    __CFFileDescriptor* f = static_cast<__CFFileDescriptor*>(const_cast<void*>(cf));
    // Invalidation goes first because it detaches the source and, if asked, closes fd while the
    // object is still whole. It does nothing when the descriptor was invalidated earlier.
    CFFileDescriptorInvalidate(f);
    if (f->context.release != nullptr) f->context.release(f->context.info);
    _CFRuntimeDestroy<__CFFileDescriptor>(f);
}

__CFRuntimeClass gDescriptorClass = {0, "CFFileDescriptor", destroyDescriptor, nullptr, nullptr, nullptr};

__CFFileDescriptor* descriptorOf(CFFileDescriptorRef f) {
    return _CFIsType(f, CFFileDescriptorGetTypeID()) ? f : nullptr;
}

// Turns the enabled mask into poll events: read alone gives POLLIN, both types give POLLIN |
// POLLOUT. An invalid descriptor asks for no events.
int pollEvents(void* info, short* events) {
    const __CFFileDescriptor* f = static_cast<const __CFFileDescriptor*>(info);
    CFOptionFlags enabled = f->valid.load() ? f->enabled.load() : 0;
    *events = static_cast<short>(((enabled & kCFFileDescriptorReadCallBack) != 0 ? POLLIN : 0) |
                                 ((enabled & kCFFileDescriptorWriteCallBack) != 0 ? POLLOUT : 0));
    return f->fd;
}

// Returns true only when the callout ran. poll reports errors and hang-ups even if no events were
// requested, so this can be reached with nothing enabled; fired is then 0 and nobody is called.
bool descriptorReady(void* info, short revents) {
    __CFFileDescriptor* f = static_cast<__CFFileDescriptor*>(info);
    if (!f->valid.load()) return false;
    // Errors, hang-ups and a closed descriptor are reported to whichever callbacks wait.
    constexpr short kTrouble = POLLERR | POLLHUP | POLLNVAL;
    CFOptionFlags types = 0;
    if ((revents & (POLLIN | kTrouble)) != 0) types |= kCFFileDescriptorReadCallBack;
    if ((revents & (POLLOUT | kTrouble)) != 0) types |= kCFFileDescriptorWriteCallBack;
    // Clearing and reading the bits in one atomic step makes each callback one-shot. With read and
    // write enabled and only POLLIN reported, fired is read and write stays enabled. The bits go
    // before the callout, so a callout that enables its type again keeps it enabled.
    CFOptionFlags fired = f->enabled.fetch_and(~types) & types;
    if (fired == 0) return false;
    f->callout(f, fired, f->context.info);
    return true;
}

void detachSource(void* info, CFRunLoopSourceRef source) {
    __CFFileDescriptor* f = static_cast<__CFFileDescriptor*>(info);
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // The comparison matters because CFFileDescriptorCreateRunLoopSource may already have stored a
    // newer source in place of a dying one, which must not be wiped out here.
    if (f->source == source) f->source = nullptr;
}

const _CFRunLoopDescriptorHooks kHooks = {pollEvents, descriptorReady, detachSource, nullptr};

const void* retainDescriptor(const void* info) {
    return CFRetain(info);
}
void releaseDescriptor(const void* info) {
    CFRelease(info);
}

} // namespace

CFTypeID CFFileDescriptorGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gDescriptorClass);
    return typeID;
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate, CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
    if (fd < 0 || callout == nullptr) return nullptr;
    CFFileDescriptorGetTypeID();
    __CFFileDescriptor* f = _CFRuntimeCreate<__CFFileDescriptor>(&gDescriptorClass, 0u);
    if (f == nullptr) return nullptr;
    f->fd = fd;
    f->closeOnInvalidate = closeOnInvalidate;
    f->callout = callout;
    if (context != nullptr) {
        f->context = *context;
        // The info kept is whatever retain returned, and destroyDescriptor hands that same pointer
        // to release.
        if (context->retain != nullptr) f->context.info = context->retain(context->info);
    }
    return f;
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
    __CFFileDescriptor* d = descriptorOf(f);
    // After invalidation fd may be closed and its number reused by another open, so -1 is returned
    // instead.
    return d == nullptr || !d->valid.load() ? -1 : d->fd;
}

void CFFileDescriptorGetContext(CFFileDescriptorRef f, CFFileDescriptorContext* context) {
    __CFFileDescriptor* d = descriptorOf(f);
    if (d != nullptr && context != nullptr) *context = d->context;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    __CFFileDescriptor* d = descriptorOf(f);
    if (d == nullptr || !d->valid.load()) return;
    callBackTypes &= kAllCallBacks;
    CFOptionFlags before = d->enabled.fetch_or(callBackTypes);
    // Only a newly set bit wakes the loops: enabling read when read is already on returns here,
    // while adding write goes on to the wake-up.
    if ((before | callBackTypes) == before) return;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (d->source != nullptr) _CFRunLoopSourceWakeLoopsLocked(d->source);
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    __CFFileDescriptor* d = descriptorOf(f);
    // No loop is woken. A poll already asleep may still return for this type, but descriptorReady
    // then finds the bit cleared and drops it.
    if (d != nullptr) d->enabled.fetch_and(~(callBackTypes & kAllCallBacks));
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
    __CFFileDescriptor* d = descriptorOf(f);
    // The exchange lets a single caller do the teardown; later or concurrent calls return at once.
    if (d == nullptr || !d->valid.exchange(false)) return;
    d->enabled.store(0);
    __CFRunLoopSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
        // The pointer holds no reference, so one is taken under the lock to keep the source alive
        // after unlocking. A source already being destroyed refuses it and is left alone.
        if (d->source != nullptr && _CFTryRetain(d->source)) source = d->source;
        d->source = nullptr;
    }
    if (source != nullptr) {
        // Called with the graph lock released, because detachSource locks that same non-recursive
        // mutex.
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
    if (d->closeOnInvalidate) close(d->fd);
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef f) {
    __CFFileDescriptor* d = descriptorOf(f);
    return d != nullptr && d->valid.load();
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f, CFIndex order) {
    __CFFileDescriptor* d = descriptorOf(f);
    if (d == nullptr || !d->valid.load()) return nullptr;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    // A live source is shared: the caller gets another reference to it, and order is ignored. If
    // the retain fails, the old source is going away and a new one replaces it below.
    if (d->source != nullptr && _CFTryRetain(d->source)) return d->source;
    CFRunLoopSourceContext context{};
    context.info = d;
    context.retain = retainDescriptor;
    context.release = releaseDescriptor;
    // The caller owns the reference returned; this field merely remembers the source. A failed
    // creation leaves it null, so a later call can try again.
    d->source =
        static_cast<__CFRunLoopSource*>(_CFRunLoopSourceCreateForDescriptor(order, &kHooks, &context));
    return d->source;
}
