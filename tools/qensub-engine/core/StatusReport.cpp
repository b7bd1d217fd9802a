// The status document.
#include "StatusReport.h"

#include <string>

namespace qensub_engine {
namespace {

// Counters are named "delivered", "dropped.<reason>" and "refused.<what>".
nlohmann::ordered_json countersUnder(const QueueStatus& status, const std::string& prefix) {
    nlohmann::ordered_json group = nlohmann::ordered_json::object();
    for (const auto& counter : status.counters)
        if (counter.first.compare(0, prefix.size(), prefix) == 0)
            group[counter.first.substr(prefix.size())] = counter.second;
    return group;
}

} // namespace

nlohmann::ordered_json statusDocument(const QueueStatus& status, bool serving) {
    const auto delivered = status.counters.find("delivered");
    nlohmann::ordered_json out;
    out["serving"] = serving;
    out["waiting"] = status.waiting;
    out["in_flight"] = status.inFlight;
    out["delivered"] = delivered == status.counters.end() ? 0 : delivered->second;
    out["dropped"] = countersUnder(status, "dropped.");
    out["refused"] = countersUnder(status, "refused.");
    out["last_errors"] = status.lastErrors;
    return out;
}

} // namespace qensub_engine
