// qensub status [--json]: what qensub-engine holds, read from its queue without disturbing it.
#include "Commands.h"

#include "EnginePaths.h"
#include "SubmissionQueue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qensub {
namespace {

constexpr const char kUsage[] =
    "usage: qensub status [--json]\n"
    "  submissions waiting, in flight, delivered and dropped by reason, refusals,\n"
    "  and the last error per control ID, as qensub-engine's queue holds them\n";

// Counters are named "delivered", "dropped.<reason>" and "refused.<what>".
nlohmann::ordered_json countersUnder(const qensub_engine::QueueStatus& status, const std::string& prefix) {
    nlohmann::ordered_json group = nlohmann::ordered_json::object();
    for (const auto& counter : status.counters)
        if (counter.first.compare(0, prefix.size(), prefix) == 0)
            group[counter.first.substr(prefix.size())] = counter.second;
    return group;
}

} // namespace

int runStatus(int argc, char** argv) {
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kUsage, stdout), 0;
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else
            return std::fprintf(stderr, "qensub status: unexpected argument '%s'\n%s", argv[i], kUsage), 2;
    }
    const std::string path = qensub_engine::queuePath();
    if (access(path.c_str(), R_OK) != 0)
        return std::fprintf(stderr, "qensub status: no engine queue at %s (has qensub-engine run?)\n",
                            path.c_str()),
               1;
    std::string error;
    std::unique_ptr<qensub_engine::SubmissionQueue> queue =
        qensub_engine::SubmissionQueue::openForReading(path, error);
    if (!queue) return std::fprintf(stderr, "qensub status: %s\n", error.c_str()), 1;
    std::string problem;
    if (!queue->check(problem))
        return std::fprintf(stderr, "qensub status: the queue %s is damaged: %s\n", path.c_str(),
                            problem.c_str()),
               1;
    const qensub_engine::QueueStatus status = queue->status();
    const auto delivered = status.counters.find("delivered");
    nlohmann::ordered_json out;
    out["waiting"] = status.waiting;
    out["in_flight"] = status.inFlight;
    out["delivered"] = delivered == status.counters.end() ? 0 : delivered->second;
    out["dropped"] = countersUnder(status, "dropped.");
    out["refused"] = countersUnder(status, "refused.");
    out["last_errors"] = status.lastErrors;
    if (json) {
        std::printf("%s\n",
                    out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return 0;
    }
    std::printf("waiting %lld, in flight %lld, delivered %lld\n", static_cast<long long>(status.waiting),
                static_cast<long long>(status.inFlight),
                static_cast<long long>(out["delivered"].get<long long>()));
    for (const char* group : {"dropped", "refused"})
        for (const auto& item : out[group].items())
            std::printf("%s (%s): %lld\n", group, item.key().c_str(), item.value().get<long long>());
    for (const auto& lastError : status.lastErrors)
        std::printf("last error of %s: %s\n", lastError.first.c_str(), lastError.second.c_str());
    return 0;
}

} // namespace qensub
