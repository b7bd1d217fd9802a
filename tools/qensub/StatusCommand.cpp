// qensub status [--json]: what qensub-engine holds, asked of the engine over its message port. With no
// engine serving, the queue is read directly, which only root and the engine's user may do.
#include "Commands.h"

#include "EnginePaths.h"
#include "StatusReport.h"
#include "SubmissionQueue.h"

#include <QenSubmission/EngineMessages.h>

#include <CoreFoundation/CoreFoundation.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qensub {
namespace {

constexpr const char kUsage[] =
    "usage: qensub status [--json]\n"
    "  whether qensub-engine serves; submissions waiting, in flight, delivered and dropped by\n"
    "  reason, refusals, and the last error per control ID. Asked of the engine; with no engine\n"
    "  serving, read from its queue (root and the engine's user only)\n";

constexpr CFTimeInterval kTimeout = 10.0;

// The engine's answer to a status request; false when no engine answered.
bool askEngine(nlohmann::ordered_json& out) {
    CFMessagePortRef port = CFMessagePortCreateRemote(kCFAllocatorDefault, QenSubSDK::kEngineMessagePortName);
    if (!port) return false;
    CFDataRef reply = nullptr;
    const SInt32 result = CFMessagePortSendRequest(port, QenSubSDK::kEngineMessageStatus, nullptr, kTimeout,
                                                   kTimeout, kCFRunLoopDefaultMode, &reply);
    CFRelease(port);
    bool answered = false;
    if (result == kCFMessagePortSuccess && reply) {
        const char* text = reinterpret_cast<const char*>(CFDataGetBytePtr(reply));
        out = nlohmann::ordered_json::parse(text, text + CFDataGetLength(reply), nullptr, false);
        answered = out.is_object();
    }
    if (reply) CFRelease(reply);
    return answered;
}

// The queue read directly; false (explained) when it cannot be.
bool readQueue(nlohmann::ordered_json& out) {
    const std::string path = qensub_engine::queuePath();
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr,
                     "qensub status: no engine serves the port, and no engine queue at %s can be read "
                     "by this user (root and the engine's user can)\n",
                     path.c_str());
        return false;
    }
    std::string error;
    std::unique_ptr<qensub_engine::SubmissionQueue> queue =
        qensub_engine::SubmissionQueue::openForReading(path, error);
    if (!queue) {
        std::fprintf(stderr, "qensub status: %s\n", error.c_str());
        return false;
    }
    std::string problem;
    if (!queue->check(problem)) {
        std::fprintf(stderr, "qensub status: the queue %s is damaged: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    out = qensub_engine::statusDocument(queue->status(), false);
    return true;
}

void printText(const nlohmann::ordered_json& out) {
    std::printf("%s\n",
                out.value("serving", false) ? "engine serving" : "no engine serving (read from its queue)");
    std::printf("waiting %lld, in flight %lld, delivered %lld\n", out.value("waiting", 0LL),
                out.value("in_flight", 0LL), out.value("delivered", 0LL));
    for (const char* group : {"dropped", "refused"}) {
        if (!out.contains(group) || !out[group].is_object()) continue;
        for (const auto& item : out[group].items())
            if (item.value().is_number())
                std::printf("%s (%s): %lld\n", group, item.key().c_str(), item.value().get<long long>());
    }
    if (out.contains("last_errors") && out["last_errors"].is_object())
        for (const auto& item : out["last_errors"].items())
            if (item.value().is_string())
                std::printf("last error of %s: %s\n", item.key().c_str(),
                            item.value().get<std::string>().c_str());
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
    nlohmann::ordered_json out;
    if (!askEngine(out) && !readQueue(out)) return 1;
    if (json)
        std::printf("%s\n",
                    out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    else
        printText(out);
    return 0;
}

} // namespace qensub
