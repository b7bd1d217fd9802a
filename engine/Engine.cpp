// The process-wide engine instance: publishing, the caller check, creation on the engine queue and the
// delayed connection attempts.
#include <QenSubmission/Engine.h>

#include "engine/EngineReports.h"
#include "engine/EngineTrustedCaller.h"
#include <QenSubmission/EngineRemoteImpl.h>

namespace QenSubSDK {
namespace {

constexpr int64_t kRetryDelay = 120 * static_cast<int64_t>(NSEC_PER_SEC);
// Attempts after the first of a process's chains: the counter is shared by every chain, never reset.
constexpr int kFurtherAttempts = 2;
int failedDelayedAttempts = 0; // used on the engine queue only

// Marks the work this library runs on the engine queue, so that an engine destroyed there unpublishes
// itself directly instead of waiting for the queue it is running on.
thread_local bool runningOnEngineQueue = false;

struct OnEngineQueue {
    OnEngineQueue() { runningOnEngineQueue = true; }
    ~OnEngineQueue() { runningOnEngineQueue = false; }
    OnEngineQueue(const OnEngineQueue&) = delete;
    OnEngineQueue& operator=(const OnEngineQueue&) = delete;
};

} // namespace

std::atomic<Engine*> Engine::_instance{nullptr};
dispatch_queue_t Engine::_instanceQueue =
    dispatch_queue_create("com.qenvale.subsdk.engine", DISPATCH_QUEUE_SERIAL);

Engine::Engine(bool registerInstance) {
    if (registerInstance) dispatch_sync_f(_instanceQueue, this, publishInstance);
}

// Unpublishes this object, and only this one. On the queue, so that no creation block is between
// reading the instance and adding the caller's reference while the object goes.
Engine::~Engine() {
    if (runningOnEngineQueue)
        unpublishInstance(this);
    else
        dispatch_sync_f(_instanceQueue, this, unpublishInstance);
}

void Engine::publishInstance(void* context) {
    OnEngineQueue on;
    _instance.store(static_cast<Engine*>(context), std::memory_order_release);
}

void Engine::unpublishInstance(void* context) {
    Engine* expected = static_cast<Engine*>(context);
    _instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

Engine* Engine::copyConnection() noexcept {
    if (trustedCallerStatus() != 0) {
        EngineReports::reportEngineFailure("Untrusted caller",
                                           "Engine::copyConnection() being called from Untrusted caller");
        return nullptr;
    }
    Engine* connection = nullptr;
    dispatch_sync_f(_instanceQueue, &connection, createInstance);
    return connection;
}

// Makes and connects the instance when there is none; takes the caller's reference here, on the queue,
// where the instance cannot be unpublished underneath. An instance whose last reference is going is
// not handed out.
void Engine::createInstance(void* context) {
    OnEngineQueue on;
    if (_instance.load(std::memory_order_acquire) == nullptr) {
        try {
            ZStSharedObject<EngineRemoteImpl> made(new EngineRemoteImpl(), false);
            if (made->connect())
                _instance.store(made.Detach(), std::memory_order_release);
            else
                made->retryConnection(); // the attempts hold their own reference; `made` drops the first
        } catch (...) {
            EngineReports::reportCurrentException();
            _instance.store(nullptr, std::memory_order_release);
        }
    }
    Engine* instance = _instance.load(std::memory_order_acquire);
    if (instance != nullptr && instance->TryAttach()) *static_cast<Engine**>(context) = instance;
}

void Engine::retryConnection() {
    Attach();
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, kRetryDelay), _instanceQueue, this, attemptConnection);
}

// One delayed attempt. Its reference to the object passes to the instance when it connects, to the
// next attempt when one is scheduled, and is dropped otherwise.
void Engine::attemptConnection(void* context) {
    OnEngineQueue on;
    ZStSharedObject<Engine> attempt(static_cast<Engine*>(context), false);
    if (_instance.load(std::memory_order_acquire) != nullptr) return;
    auto* remote = dynamic_cast<EngineRemoteImpl*>(attempt.Get());
    if (remote == nullptr) return;
    try {
        if (remote->connect()) {
            _instance.store(attempt.Detach(), std::memory_order_release);
            return;
        }
        if (failedDelayedAttempts++ < kFurtherAttempts) {
            remote->retryConnection();
            return;
        }
        EngineReports::reportEngineFailure(
            "Connection failure",
            "Failed to create connection to remote submission engine failed after retries");
    } catch (...) {
        EngineReports::reportCurrentException();
    }
}

} // namespace QenSubSDK
