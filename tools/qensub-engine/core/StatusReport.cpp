// The status documents.
#include "StatusReport.h"

#include <CoreFoundation/CFDate.h>

#include <cmath>
#include <ctime>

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

const char* stateName(Whereabouts where) {
    switch (where) {
    case Whereabouts::Waiting:
        return "waiting";
    case Whereabouts::InFlight:
        return "in flight";
    case Whereabouts::Delivered:
        return "delivered";
    case Whereabouts::Dropped:
        return "dropped";
    case Whereabouts::Unknown:
        break;
    }
    return "unknown";
}

} // namespace

std::string utcTime(double absoluteTime) {
    const std::time_t seconds =
        static_cast<std::time_t>(std::floor(absoluteTime + kCFAbsoluteTimeIntervalSince1970));
    std::tm utc{};
    char text[32];
    if (!gmtime_r(&seconds, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return std::string();
    return text;
}

nlohmann::ordered_json statusDocument(const QueueStatus& status, bool serving) {
    const auto delivered = status.counters.find("delivered");
    nlohmann::ordered_json out;
    out["serving"] = serving;
    out["waiting"] = status.waiting;
    out["in_flight"] = status.inFlight;
    out["delivered"] = delivered == status.counters.end() ? 0 : delivered->second;
    out["dropped"] = countersUnder(status, "dropped.");
    out["drop_causes"] = nlohmann::ordered_json::object();
    for (const auto& reason : status.dropCauses)
        out["drop_causes"][reason.first] = reason.second;
    out["refused"] = countersUnder(status, "refused.");
    out["last_errors"] = status.lastErrors;
    return out;
}

nlohmann::ordered_json submissionDocument(const SubmissionStatus& status, bool serving) {
    nlohmann::ordered_json out;
    out["serving"] = serving;
    out["uuid"] = status.uuid;
    out["state"] = stateName(status.where);
    switch (status.where) {
    case Whereabouts::Waiting:
    case Whereabouts::InFlight:
        out["control_id"] = status.controlId;
        out["received"] = utcTime(status.received);
        if (status.where == Whereabouts::Waiting) out["due"] = utcTime(status.due);
        out["attempts_begun"] = status.attempts;
        break;
    case Whereabouts::Dropped:
        out["reason"] = status.reason;
        out["cause"] = status.cause;
        [[fallthrough]];
    case Whereabouts::Delivered:
        if (status.leftAt) out["at"] = utcTime(*status.leftAt);
        break;
    case Whereabouts::Unknown:
        break;
    }
    nlohmann::ordered_json attempts = nlohmann::ordered_json::array();
    for (const AttemptRecord& record : status.history) {
        nlohmann::ordered_json attempt;
        attempt["attempt"] = record.attempt;
        attempt["at"] = utcTime(record.at);
        attempt["result"] = record.note.result;
        if (record.note.status) attempt["http_status"] = *record.note.status;
        attempt["cause"] = record.note.cause;
        attempts.push_back(std::move(attempt));
    }
    out["attempts"] = std::move(attempts);
    return out;
}

} // namespace qensub_engine
