// The engine's status as a JSON document: what `qensub status --json` prints and what the engine
// answers to a status request over the port.
//   {"serving": bool, "waiting": N, "in_flight": N, "delivered": N, "dropped": {reason: N},
//    "refused": {what: N}, "last_errors": {control ID: text}}
#pragma once

#include "SubmissionQueue.h"

#include <nlohmann/json.hpp>

namespace qensub_engine {

// serving: whether an engine answered (false when the queue was read directly).
nlohmann::ordered_json statusDocument(const QueueStatus& status, bool serving);

} // namespace qensub_engine
