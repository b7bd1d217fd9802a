// Run-loop sources: version-0 sources that clients signal, and the descriptor sources of
// CFFileDescriptor.
#include "CFRunLoopInternal.h"

namespace {

void destroySource(CFTypeRef cf) {
    __CFRunLoopSource* source = static_cast<__CFRunLoopSource*>(const_cast<void*>(cf));
    // No run loop holds the source any more (each holds a reference), so no lock is needed here.
    if (source->hooks != nullptr) source->hooks->detach(source->context.info, source);
    // Balances the retain in createSource, and comes after detach because that hook is still
    // handed info.
    if (source->context.release != nullptr) source->context.release(source->context.info);
    _CFRuntimeDestroy<__CFRunLoopSource>(source);
}

// Infos are compared by the equal callback only when both sources share the same one; otherwise
// they must be the same pointer.
Boolean equalSources(CFTypeRef cf1, CFTypeRef cf2) {
    const __CFRunLoopSource* a = static_cast<const __CFRunLoopSource*>(cf1);
    const __CFRunLoopSource* b = static_cast<const __CFRunLoopSource*>(cf2);
    if (a->order != b->order || a->hooks != b->hooks || a->context.perform != b->context.perform)
        return false;
    if (a->context.equal != nullptr && a->context.equal == b->context.equal) {
        return a->context.equal(a->context.info, b->context.info);
    }
    return a->context.info == b->context.info;
}

// Order, hooks and perform are left out, so sources differing only in those share a hash and
// equalSources tells them apart.
CFHashCode hashSource(CFTypeRef cf) {
    const __CFRunLoopSource* source = static_cast<const __CFRunLoopSource*>(cf);
    if (source->context.hash != nullptr) return source->context.hash(source->context.info);
    return reinterpret_cast<CFHashCode>(source->context.info);
}

__CFRuntimeClass gSourceClass = {0, "CFRunLoopSource", destroySource, equalSources, hashSource, nullptr};

__CFRunLoopSource* sourceOf(CFRunLoopSourceRef source) {
    return _CFIsType(source, CFRunLoopSourceGetTypeID()) ? source : nullptr;
}

__CFRunLoopSource* createSource(CFIndex order, const CFRunLoopSourceContext* context,
                                const _CFRunLoopDescriptorHooks* hooks) {
    // Registers gSourceClass, if that has not been done yet, before an instance is made from it.
    CFRunLoopSourceGetTypeID();
    __CFRunLoopSource* source = _CFRuntimeCreate<__CFRunLoopSource>(&gSourceClass, 0u);
    if (source == nullptr) return nullptr;
    source->order = order;
    source->context = *context;
    source->hooks = hooks;
    // The source keeps whatever pointer retain returns, which may differ from the caller's;
    // without a retain callback it just borrows info.
    if (context->retain != nullptr) {
        source->context.info = const_cast<void*>(context->retain(context->info));
    }
    return source;
}

} // namespace

CFRunLoopSourceRef _CFRunLoopSourceCreateForDescriptor(CFIndex order, const _CFRunLoopDescriptorHooks* hooks,
                                                       const CFRunLoopSourceContext* context) {
    // Non-null hooks make a run loop poll the source, and sourceIsSignalled then passes over it,
    // so signalling it performs nothing.
    return createSource(order, context, hooks);
}

CFTypeID CFRunLoopSourceGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gSourceClass);
    return typeID;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    if (context == nullptr || context->version != 0) return nullptr;
    return createSource(order, context, nullptr);
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) {
    __CFRunLoopSource* s = sourceOf(source);
    return s == nullptr ? 0 : s->order;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    __CFRunLoopSource* s = sourceOf(source);
    if (s == nullptr) return;
    CFRetain(s);
    // Declaration order matters: on return the lock goes first, then deferred makes its callouts
    // and releases, and keep drops its reference last, so the source outlives its own cancel
    // callouts.
    _CFScopedRef<CFRunLoopSourceRef> keep(s);
    _CFRunLoopDeferred deferred;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    if (!s->valid) return;
    // A pass that has already collected this source checks the flag again under the lock before
    // calling out, and so skips it.
    s->valid = false;
    s->signalled.store(false);
    // A loop already being destroyed is left to its own clean-up, which also cancels the source there.
    std::vector<_CFRunLoopMembership> memberships = s->memberships;
    // Walks a copy, since removal edits the source's own list. A source in two modes of one loop
    // has two entries, so that loop is retained twice and released twice.
    for (const _CFRunLoopMembership& m : memberships) {
        if (!_CFTryRetain(m.runLoop)) continue;
        _CFRunLoopRemoveSourceLocked(m.runLoop, s, kCFRunLoopCommonModes, deferred);
        _CFRunLoopRemoveSourceLocked(m.runLoop, s, m.mode->name.get(), deferred);
        // Deferred because this may be the loop's last reference, and destroying it under the
        // graph lock could come back into the run loop.
        deferred.release(m.runLoop);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    __CFRunLoopSource* s = sourceOf(source);
    if (s == nullptr) return false;
    std::lock_guard<std::mutex> lock(_CFRunLoopGraphLock());
    return s->valid;
}

void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context) {
    __CFRunLoopSource* s = sourceOf(source);
    // Info is copied without a retain, so the pointer is good only while the source keeps it
    // alive.
    if (s != nullptr && context != nullptr) *context = s->context;
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    __CFRunLoopSource* s = sourceOf(source);
    // Only sets a flag and does not wake a sleeping loop. Signals sent before a pass takes the
    // flag merge: three of them give one perform, in one loop.
    if (s != nullptr) s->signalled.store(true);
}
