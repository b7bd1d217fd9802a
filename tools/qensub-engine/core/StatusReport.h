// The engine's status as JSON documents: what `qensub status [UUID] --json` prints and what the engine
// answers to a status request over the port.
//   The engine:      {"serving": bool, "waiting": N, "in_flight": N, "delivered": N,
//                     "dropped": {reason: N}, "drop_causes": {reason: {cause: N}}, "refused": {what: N},
//                     "last_errors": {control ID: text}}
//   One submission:  {"serving": bool, "uuid": text, "state": "waiting" | "in flight" | "delivered" |
//                     "dropped" | "unknown", ...where it is..., "attempts": [{"attempt": N, "at": time,
//                     "result": N, "http_status": N, "cause": text}]}
// "drop_causes" counts the drops the history still holds (a week); "dropped" counts all of them.
// Times are ISO 8601 in UTC ("2026-12-30T13:45:10Z").
#pragma once

#include "SubmissionQueue.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qensub_engine {

// serving: whether an engine answered (false when the queue was read directly).
nlohmann::ordered_json statusDocument(const QueueStatus& status, bool serving);
nlohmann::ordered_json submissionDocument(const SubmissionStatus& status, bool serving);

// An absolute time (seconds since the CF reference date) as ISO 8601 in UTC.
std::string utcTime(double absoluteTime);

} // namespace qensub_engine
