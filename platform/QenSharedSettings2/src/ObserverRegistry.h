// The observers of one domain in this process, shared by every domain object open on the same file.
//
// Thread safe. A notification is delivered with dispatch_async_f on each observer's queue; a delivery
// checks that its registration is still active while holding the registration's lock, and
// RemoveObserver takes that lock, so once Remove has returned no new call starts (a call already
// running on another thread is waited for; an observer may remove itself from within its call).
#pragma once

#include <QenSharedSettings2/Observer.h>

#include <dispatch/dispatch.h>

#include <memory>
#include <mutex>
#include <system_error>

namespace QenSS::detail {

class ObserverList {
public:
    // The list of the database file at path (canonical), made when first asked for.
    static std::shared_ptr<ObserverList> ForPath(const std::string& path);

    std::error_code Add(dispatch_queue_t queue, const std::shared_ptr<IObserver>& observer);
    std::error_code Remove(const std::shared_ptr<IObserver>& observer);
    void Notify(const std::string& domainName, const std::vector<std::string>& keys);

    struct Registration;

private:
    std::mutex _mutex;
    std::vector<std::shared_ptr<Registration>> _registrations;
};

} // namespace QenSS::detail
