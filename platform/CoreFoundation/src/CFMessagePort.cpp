// The message-port object: creation of local and remote ports, their attributes, invalidation and
// sending. Serving is in CFMessagePortLocal.cpp, the sending connection in CFMessagePortRemote.cpp.
#include "CFMessagePortInternal.h"

#include <unistd.h>

namespace {

void destroyPort(CFTypeRef cf) {
    __CFMessagePort* port = static_cast<__CFMessagePort*>(const_cast<void*>(cf));
    // The last reference is gone, so no callback may see the port again: close without one.
    port->invalidationCallout.store(nullptr);
    // Closes the port before its local part is destroyed below; a port that is already invalid
    // passes straight through.
    CFMessagePortInvalidate(port);
    if (port->local != nullptr) _CFMessagePortLocalDestroy(port);
    if (port->context.release != nullptr) port->context.release(port->context.info);
    _CFRuntimeDestroy<__CFMessagePort>(port);
}

__CFRuntimeClass gPortClass = {0, "CFMessagePort", destroyPort, nullptr, nullptr, nullptr};

void runInvalidationCallback(__CFMessagePort* port) {
    CFMessagePortInvalidationCallBack callout = port->invalidationCallout.load();
    // The callout is tested before the delivered flag is set. In the other order, an invalidation
    // without a listener would use up the single delivery, and a callout set later would never
    // run.
    if (callout == nullptr || port->invalidationDelivered.exchange(true)) return;
    callout(port, port->context.info);
}

__CFMessagePort* createPort(CFStringRef name) {
    CFMessagePortGetTypeID();
    __CFMessagePort* port = _CFRuntimeCreate<__CFMessagePort>(&gPortClass, 0u);
    if (port == nullptr) return nullptr;
    // Keeps a copy, so a caller that later changes a mutable name string does not change the
    // port's name.
    port->name.reset(CFStringCreateCopy(nullptr, name));
    if (port->name == nullptr) {
        _CFRuntimeDestroy<__CFMessagePort>(port);
        return nullptr;
    }
    return port;
}

__CFMessagePort* portOf(CFMessagePortRef ms) {
    return _CFIsType(ms, CFMessagePortGetTypeID()) ? ms : nullptr;
}

} // namespace

CFTypeID CFMessagePortGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gPortClass);
    return typeID;
}

namespace {

// listenFD: an adopted listening socket (closed on failure), or -1 to bind the name's path.
CFMessagePortRef createLocal(CFStringRef name, int listenFD, CFMessagePortCallBack callout,
                             CFMessagePortContext* context, Boolean* shouldFreeInfo) {
    // Assumes failure, so each early return tells the caller that it still has to free its info.
    // The flag turns false only when the port is complete.
    if (shouldFreeInfo != nullptr) *shouldFreeInfo = true;
    const std::string path = _CFMessagePortPathForName(name);
    __CFMessagePort* port = nullptr;
    // An empty path means the name cannot be used. A context of a version other than 0 is refused,
    // since its layout is not known here.
    if (!path.empty() && callout != nullptr && (context == nullptr || context->version == 0))
        port = createPort(name);
    if (port == nullptr) {
        // The caller has handed over the listening socket, so it must be closed even when no port
        // came into being.
        if (listenFD >= 0) close(listenFD);
        return nullptr;
    }
    port->callout = callout;
    try {
        port->local = std::make_unique<_CFMessagePortLocal>();
    } catch (...) {
        if (listenFD >= 0) close(listenFD);
        CFRelease(port);
        return nullptr;
    }
    // From this call on createLocal no longer closes listenFD itself, unlike in the two failing
    // paths above.
    if (!_CFMessagePortLocalOpen(port, path, listenFD)) {
        CFRelease(port);
        return nullptr;
    }
    // The context is taken over last, once nothing can fail any more. The failing paths above thus
    // drop a port that never received the caller's info, and retain is not called for it.
    if (context != nullptr) {
        port->context = *context;
        if (context->retain != nullptr)
            port->context.info = const_cast<void*>(context->retain(context->info));
    }
    if (shouldFreeInfo != nullptr) *shouldFreeInfo = false;
    return port;
}

} // namespace

CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* shouldFreeInfo) {
    return createLocal(name, -1, callout, context, shouldFreeInfo);
}

CFMessagePortRef _CFMessagePortCreateLocalWithSocket(CFAllocatorRef, CFStringRef name, int listenFD,
                                                     CFMessagePortCallBack callout,
                                                     CFMessagePortContext* context, Boolean* shouldFreeInfo) {
    // createLocal reads -1 as a request to bind the path, so a bad descriptor has to be stopped
    // here or it would silently open a different socket.
    if (listenFD < 0) {
        if (shouldFreeInfo != nullptr) *shouldFreeInfo = true;
        return nullptr;
    }
    return createLocal(name, listenFD, callout, context, shouldFreeInfo);
}

// Connects during creation: a name without a usable path, or a failed connect, gives NULL rather
// than a port that fails later.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name) {
    const std::string path = _CFMessagePortPathForName(name);
    if (path.empty()) return nullptr;
    __CFMessagePort* port = createPort(name);
    if (port == nullptr) return nullptr;
    try {
        port->remote = std::make_unique<_CFMessagePortRemote>();
    } catch (...) {
        CFRelease(port);
        return nullptr;
    }
    if (!_CFMessagePortRemoteConnect(port, path)) {
        // Dropping the only reference runs destroyPort, which invalidates the half-made port and
        // so cleans up its remote part.
        CFRelease(port);
        return nullptr;
    }
    return port;
}

Boolean CFMessagePortIsRemote(CFMessagePortRef ms) {
    __CFMessagePort* port = portOf(ms);
    return port != nullptr && port->remote != nullptr;
}

CFStringRef CFMessagePortGetName(CFMessagePortRef ms) {
    __CFMessagePort* port = portOf(ms);
    return port == nullptr ? nullptr : port->name.get();
}

void CFMessagePortGetContext(CFMessagePortRef ms, CFMessagePortContext* context) {
    __CFMessagePort* port = portOf(ms);
    if (port != nullptr && context != nullptr) *context = port->context;
}

CFMessagePortInvalidationCallBack CFMessagePortGetInvalidationCallBack(CFMessagePortRef ms) {
    __CFMessagePort* port = portOf(ms);
    return port == nullptr ? nullptr : port->invalidationCallout.load();
}

void CFMessagePortSetInvalidationCallBack(CFMessagePortRef ms, CFMessagePortInvalidationCallBack callout) {
    __CFMessagePort* port = portOf(ms);
    if (port == nullptr) return;
    // Storing before testing valid closes a race with CFMessagePortInvalidate, which clears valid
    // before it loads the callout. Whichever runs second sees the other's write, and the delivered
    // flag stops both from calling.
    port->invalidationCallout.store(callout);
    // A port that went invalid before anyone listened still tells its new listener.
    if (!port->valid.load()) runInvalidationCallback(port);
}

// Works in two stages: the port is marked invalid and its sockets are dealt with under the lock,
// then the remaining teardown runs unlocked. A second caller returns at the exchange, possibly
// before the first has finished.
void CFMessagePortInvalidate(CFMessagePortRef ms) {
    __CFMessagePort* port = portOf(ms);
    if (port == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(port->lock);
        if (!port->valid.exchange(false)) return;
        if (port->local != nullptr) _CFMessagePortLocalCloseLocked(port);
        if (port->remote != nullptr) _CFMessagePortRemoteShutdownLocked(port);
    }
    if (port->remote != nullptr) _CFMessagePortRemoteClose(port);
    if (port->local != nullptr) _CFMessagePortLocalInvalidateSource(port);
    // Runs last and without the lock, so the callout finds the port already invalid and may call
    // functions that lock the port, which would otherwise deadlock on the non-recursive mutex.
    runInvalidationCallback(port);
}

Boolean CFMessagePortIsValid(CFMessagePortRef ms) {
    __CFMessagePort* port = portOf(ms);
    return port != nullptr && port->valid.load();
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout, CFStringRef replyMode,
                                CFDataRef* returnData) {
    // Cleared first, so the early error returns leave NULL instead of an old pointer the caller
    // might release.
    if (returnData != nullptr) *returnData = nullptr;
    __CFMessagePort* port = portOf(remote);
    // A local port cannot send and gets the same answer as an invalid one.
    if (port == nullptr || port->remote == nullptr || !port->valid.load()) return kCFMessagePortIsInvalid;
    if (data != nullptr && !_CFIsType(data, CFDataGetTypeID())) return kCFMessagePortTransportError;
    // The caller's reference may go (an invalidation callback may drop it) before the send returns.
    CFRetain(port);
    // Adopts the reference just taken and drops it on return, after result has been stored.
    _CFScopedRef<CFMessagePortRef> keep(port);
    // Only the presence of replyMode counts: any non-null string asks for a reply, and its text is
    // ignored.
    SInt32 result = _CFMessagePortRemoteSend(port, msgid, data, sendTimeout, rcvTimeout, replyMode != nullptr,
                                             returnData);
    // A connection found dead while sending invalidates the port, so its invalidation callout can
    // run on this thread before the result is returned.
    if (result == kCFMessagePortIsInvalid) CFMessagePortInvalidate(port);
    return result;
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local, CFIndex order) {
    __CFMessagePort* port = portOf(local);
    if (port == nullptr || port->local == nullptr || !port->valid.load()) return nullptr;
    return _CFMessagePortLocalCreateRunLoopSource(port, order);
}

void _CFMessagePortSetSenderFilter(CFMessagePortRef local, _CFMessagePortSenderFilter filter) {
    __CFMessagePort* port = portOf(local);
    if (port == nullptr || port->local == nullptr) return;
    std::lock_guard<std::mutex> lock(port->lock);
    port->local->filter = filter;
}

void _CFMessagePortGetLimits(CFMessagePortRef local, _CFMessagePortLimits* limits) {
    __CFMessagePort* port = portOf(local);
    if (port == nullptr || port->local == nullptr || limits == nullptr) return;
    std::lock_guard<std::mutex> lock(port->lock);
    *limits = port->local->limits;
}

void _CFMessagePortSetLimits(CFMessagePortRef local, const _CFMessagePortLimits* limits) {
    __CFMessagePort* port = portOf(local);
    if (port == nullptr || port->local == nullptr || limits == nullptr) return;
    // One bad value rejects the whole set and leaves the old limits in force, with no sign to the
    // caller. Writing !(x > 0) also refuses NaN, which x <= 0 would let through.
    if (limits->connectionsPerUser < 1 || limits->connections < 1 || !(limits->frameTimeout > 0) ||
        limits->partialBytes < 1)
        return;
    std::lock_guard<std::mutex> lock(port->lock);
    port->local->limits = *limits;
    port->local->timerSetFor = {}; // the timer is set again for the new time-out
}
