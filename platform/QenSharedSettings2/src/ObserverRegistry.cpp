// Observer lists and their delivery on dispatch queues.
#include "ObserverRegistry.h"

#include <QenSharedSettings2/ErrorCode.h>

#include <algorithm>
#include <map>

namespace QenSS::detail {

// Keeps the observers of each database path and calls them on their own dispatch queues. ForPath
// hands out one shared list per path; Add and Remove edit it, and Notify queues one Delivery for
// each Registration. Later, deliver runs on the observer's queue and makes the call only if the
// registration is still active. A list's _mutex guards its membership, while each registration's
// callMutex guards its active flag and the call itself.
struct ObserverList::Registration {
    Registration(dispatch_queue_t q, std::shared_ptr<IObserver> o) : queue(q), observer(std::move(o)) {
        dispatch_retain(queue);
    }
    ~Registration() { dispatch_release(queue); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    dispatch_queue_t queue;
    const std::shared_ptr<IObserver> observer;
    std::recursive_mutex callMutex; // held during a call and while deactivating
    bool active = true;
};

namespace {

// Owns copies of the name and keys, because the call runs after Notify has returned. The shared
// pointer keeps the registration, and with it the queue and observer, alive until then.
struct Delivery {
    std::shared_ptr<ObserverList::Registration> registration;
    std::string domainName;
    std::vector<std::string> keys;
};

void deliver(void* context) {
    // Takes back the ownership that Notify released. It is declared before the lock, so the lock
    // is destroyed first: the mutex is unlocked before its registration can be freed.
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(context));
    ObserverList::Registration& registration = *delivery->registration;
    std::lock_guard<std::recursive_mutex> lock(registration.callMutex);
    if (registration.active) registration.observer->DomainChanged(delivery->domainName, delivery->keys);
}

void deactivate(ObserverList::Registration& registration) {
    std::lock_guard<std::recursive_mutex> lock(registration.callMutex);
    registration.active = false;
}

} // namespace

std::shared_ptr<ObserverList> ObserverList::ForPath(const std::string& path) {
    // Never destroyed: domains held by static objects may still look lists up during exit.
    static std::mutex* registryMutex = new std::mutex;
    // Weak pointers let a list die with its last user; the map only finds lists and never keeps
    // them alive.
    static auto* registry = new std::map<std::string, std::weak_ptr<ObserverList>>;
    std::lock_guard<std::mutex> lock(*registryMutex);
    for (auto entry = registry->begin(); entry != registry->end();) // drop lists no domain uses
        entry = entry->second.expired() ? registry->erase(entry) : std::next(entry);
    std::weak_ptr<ObserverList>& slot = (*registry)[path];
    // Locking the weak pointer either yields a list that is held from now on or null, so a list
    // that expired after the sweep above is simply made anew.
    std::shared_ptr<ObserverList> list = slot.lock();
    if (list == nullptr) {
        list = std::make_shared<ObserverList>();
        slot = list;
    }
    return list;
}

std::error_code ObserverList::Add(dispatch_queue_t queue, const std::shared_ptr<IObserver>& observer) {
    if (queue == nullptr || observer == nullptr) return ErrorCode::kInvalidArgument;
    auto registration = std::make_shared<Registration>(queue, observer);
    // Declared outside the locked block, so the old registration is deactivated and let go only
    // after _mutex is free.
    std::shared_ptr<Registration> replaced;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = std::find_if(_registrations.begin(), _registrations.end(),
                                  [&](const auto& r) { return r->observer == observer; });
        if (found != _registrations.end()) {
            // An observer has one registration per list. Adding it again, perhaps with another
            // queue, takes over the old place instead of causing two calls per change.
            replaced = *found;
            *found = registration;
        } else {
            _registrations.push_back(registration);
        }
    }
    // Must run without _mutex: it waits for a running call, and that call may itself be waiting
    // for _mutex in Add or Remove. Deliveries still queued for the old registration are then
    // dropped.
    if (replaced != nullptr) deactivate(*replaced);
    return ErrorCode::kSuccess;
}

std::error_code ObserverList::Remove(const std::shared_ptr<IObserver>& observer) {
    std::shared_ptr<Registration> removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = std::find_if(_registrations.begin(), _registrations.end(),
                                  [&](const auto& r) { return r->observer == observer; });
        if (found == _registrations.end()) return ErrorCode::kNoValue;
        removed = *found;
        _registrations.erase(found);
    }
    // Waits for a running call on another thread, so _mutex has been released first, as in Add.
    deactivate(*removed);
    return ErrorCode::kSuccess;
}

// Only queues work while holding _mutex; observer code does not run here. Holding the lock
// throughout also puts deliveries from concurrent calls on a shared queue in the same order as the
// calls took the lock.
void ObserverList::Notify(const std::string& domainName, const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const std::shared_ptr<Registration>& registration : _registrations) {
        auto delivery = std::make_unique<Delivery>(Delivery{registration, domainName, keys});
        dispatch_async_f(registration->queue, delivery.release(), deliver);
    }
}

} // namespace QenSS::detail
