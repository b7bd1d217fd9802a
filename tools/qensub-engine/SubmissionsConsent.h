// SubmissionsConsent: the submissions switch of the data store, the one reader that Intake and
// Deliverer share.
#pragma once

#include <QenSubmission/DataStoreDomain.h>

#include <memory>

namespace qensub_engine {

class SubmissionsConsent {
public:
    // store may be NULL when the data store cannot be opened: then there is no switch to read.
    explicit SubmissionsConsent(std::shared_ptr<QenSubSDK::DataStoreDomain> store)
        : _store(std::move(store)) {}

    // On unless the switch is stored and off.
    bool enabled() const {
        bool on = true;
        if (_store && _store->Get(QenSubSDK::kEnabledKey, on) != QenSS::ErrorCode::kSuccess) return true;
        return on;
    }

private:
    std::shared_ptr<QenSubSDK::DataStoreDomain> _store;
};

} // namespace qensub_engine
