// The message-port connection to the submission engine process.
#include <QenSubmission/EngineRemoteImpl.h>

#include "engine/EngineReports.h"
#include "engine/EngineSpool.h"

#include <QenSubmission/EngineMessages.h>

#include <QenBase/ZCFObject.h>
#include <libkern/OSAtomic.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace QenSubSDK {
namespace {

// Which object holds which port, so that a port's invalidation callback (which gets no context for a
// remote port) clears the object that holds it. The lock also pairs every reference a send takes on
// a port with the release of the object's reference, so a port is never retained after it was freed.
struct PortOwners {
    std::mutex lock;
    std::vector<std::pair<CFMessagePortRef, EngineRemoteImpl*>> owners;

    void forget(CFMessagePortRef port) {
        owners.erase(
            std::remove_if(owners.begin(), owners.end(), [port](const auto& o) { return o.first == port; }),
            owners.end());
    }
};

// Built in place and never destroyed: invalidation callbacks may come while the process exits.
PortOwners& portOwners() {
    alignas(PortOwners) static unsigned char storage[sizeof(PortOwners)];
    static PortOwners* const instance = new (storage) PortOwners;
    return *instance;
}

bool swapPort(CFMessagePortRef volatile& field, CFMessagePortRef expected, CFMessagePortRef replacement) {
    return OSAtomicCompareAndSwapPtrBarrier(expected, replacement, reinterpret_cast<void* volatile*>(&field));
}

// Reads the field that the swaps change, as an atomic load: other threads swap it at any time.
CFMessagePortRef loadPort(const CFMessagePortRef volatile& field) {
    static_assert(sizeof(std::atomic<CFMessagePortRef>) == sizeof(CFMessagePortRef), "a pointer object");
    return reinterpret_cast<const std::atomic<CFMessagePortRef>*>(const_cast<const CFMessagePortRef*>(&field))
        ->load(std::memory_order_acquire);
}

SInt32 sendOn(CFMessagePortRef port, SInt32 messageID, CFDataRef data) {
    if (port == nullptr) return kCFMessagePortIsInvalid;
    return CFMessagePortSendRequest(port, messageID, data, kEngineMessageSendTimeout,
                                    kEngineMessageReceiveTimeout, nullptr, nullptr);
}

} // namespace

EngineRemoteImpl::EngineRemoteImpl() : Engine(false), port(nullptr) {}

EngineRemoteImpl::~EngineRemoteImpl() {
    CFMessagePortRef held;
    {
        PortOwners& ports = portOwners();
        std::lock_guard<std::mutex> guard(ports.lock);
        held = loadPort(port);
        if (held != nullptr && swapPort(port, held, nullptr)) ports.forget(held);
    }
    if (held != nullptr) CFRelease(held);
}

bool EngineRemoteImpl::connect() {
    ZCFObject<CFMessagePortRef> made(CFMessagePortCreateRemote(kCFAllocatorDefault, kEngineMessagePortName));
    if (made == nullptr) return false;
    ZCFObject<CFMessagePortRef> replaced; // released after the lock
    {
        PortOwners& ports = portOwners();
        std::lock_guard<std::mutex> guard(ports.lock);
        ports.owners.reserve(ports.owners.size() + 1); // so that nothing throws once the port is swapped in
        CFMessagePortRef current = loadPort(port);
        if (!swapPort(port, current, made)) return loadPort(port) != nullptr;
        CFRetain(made); // the object's reference; `made` keeps its own until the callback is set
        if (current != nullptr) ports.forget(current);
        replaced.reset(current);
        ports.owners.emplace_back(made, this);
    }
    // On a port that is invalid already this calls portInvalidated at once.
    CFMessagePortSetInvalidationCallBack(made, portInvalidated);
    return true;
}

void EngineRemoteImpl::portInvalidated(CFMessagePortRef invalidated, void*) {
    if (invalidated == nullptr) return;
    bool dropped = false;
    {
        PortOwners& ports = portOwners();
        std::lock_guard<std::mutex> guard(ports.lock);
        const auto entry = std::find_if(ports.owners.begin(), ports.owners.end(),
                                        [invalidated](const auto& o) { return o.first == invalidated; });
        if (entry == ports.owners.end()) return;
        EngineRemoteImpl* owner = entry->second;
        ports.owners.erase(entry);
        dropped = loadPort(owner->port) == invalidated && swapPort(owner->port, invalidated, nullptr);
    }
    if (dropped) CFRelease(invalidated);
}

CFMessagePortRef EngineRemoteImpl::copyPort() {
    std::lock_guard<std::mutex> guard(portOwners().lock);
    CFMessagePortRef held = loadPort(port);
    if (held != nullptr) CFRetain(held);
    return held;
}

bool EngineRemoteImpl::deliver(SInt32 messageID, CFDataRef data, SInt32& result) {
    ZCFObject<CFMessagePortRef> used(copyPort());
    result = sendOn(used, messageID, data);
    // -5: the port was invalidated under this send (a send before it found the peer gone), which
    // then wrote nothing or was not confirmed: it gets the same one resend.
    if (result != kCFMessagePortSendTimeout && result != kCFMessagePortIsInvalid &&
        result != kCFMessagePortBecameInvalidError)
        return true;
    if (used != nullptr) portInvalidated(used, nullptr);
    if (!connect()) return false;
    used.reset(copyPort());
    result = sendOn(used, messageID, data);
    return true;
}

void EngineRemoteImpl::sendSubmission(Submission* submission) {
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(submission->copySerializedData(true)), true);
    SInt32 result = kCFMessagePortIsInvalid;
    // No engine serves (not even a service manager holding its socket): the spool keeps the message.
    if ((loadPort(port) == nullptr && !connect()) || !deliver(kEngineMessageSubmission, data, result)) {
        if (!EngineSpool::write(submission->getProperty(kQenSubSDKSubmissionUniqueIDKey), data))
            EngineReports::reportSendFailure(result);
        return;
    }
    if (result != kCFMessagePortSuccess) EngineReports::reportSendFailure(result);
}

bool EngineRemoteImpl::sendSubmissionID(Submission* submission) {
    if (loadPort(port) == nullptr && !connect()) return false;
    const void* uuid = submission->getProperty(kQenSubSDKSubmissionUniqueIDKey);
    ZCFObject<CFDataRef> data(uuid != nullptr && CFGetTypeID(uuid) == CFStringGetTypeID()
                                  ? CFStringCreateExternalRepresentation(kCFAllocatorDefault,
                                                                         static_cast<CFStringRef>(uuid),
                                                                         kCFStringEncodingASCII, 0)
                                  : nullptr,
                              true);
    SInt32 result = kCFMessagePortSuccess;
    deliver(kEngineMessageSubmissionID, data, result);
    if (result == kCFMessagePortSuccess) return true;
    EngineReports::reportSendFailure(result);
    return false;
}

bool EngineRemoteImpl::isConnected() {
    return loadPort(port) != nullptr;
}

} // namespace QenSubSDK
