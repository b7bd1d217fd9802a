// qensub status [UUID] [--json]: what qensub-engine holds, or where one submission is, asked of the
// engine over its message port. With no engine serving, the queue is read directly, which only root
// and the engine's user may do; otherwise the message names why no answer came.
#include "Commands.h"
#include "EngineReach.h"

#include "EnginePaths.h"
#include "StatusReport.h"
#include "SubmissionQueue.h"
#include "UUIDText.h"

#include <QenSubmission/EngineMessages.h>

#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZCFObject.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qensub {
namespace {

constexpr const char kUsage[] =
    "usage: qensub status [UUID] [--json]\n"
    "  whether qensub-engine serves; submissions waiting, in flight, delivered and dropped by\n"
    "  reason with the answers or errors behind the drops, refusals, and the last error per\n"
    "  control ID. With UUID: where that submission is (waiting, in flight, delivered, dropped\n"
    "  and why) and what each attempt met; the engine keeps this a week. Asked of the engine;\n"
    "  with no engine serving, read from its queue (root and the engine's user only)\n";

constexpr CFTimeInterval kTimeout = 10.0;

// The engine's answer to a status request (of one submission when uuid is given); false when no
// engine answered.
bool askEngine(const std::string& uuid, nlohmann::ordered_json& out) {
    ZCFObject<CFMessagePortRef> port(
        CFMessagePortCreateRemote(kCFAllocatorDefault, QenSubSDK::kEngineMessagePortName));
    if (!port) return false;
    ZCFObject<CFDataRef> request(uuid.empty() ? nullptr
                                              : CFDataCreate(kCFAllocatorDefault,
                                                             reinterpret_cast<const UInt8*>(uuid.data()),
                                                             static_cast<CFIndex>(uuid.size())));
    CFDataRef reply = nullptr;
    const SInt32 result = CFMessagePortSendRequest(port.get(), QenSubSDK::kEngineMessageStatus, request.get(),
                                                   kTimeout, kTimeout, kCFRunLoopDefaultMode, &reply);
    bool answered = false;
    if (result == kCFMessagePortSuccess && reply) {
        const char* text = reinterpret_cast<const char*>(CFDataGetBytePtr(reply));
        out = nlohmann::ordered_json::parse(text, text + CFDataGetLength(reply), nullptr, false);
        answered = out.is_object();
    }
    if (reply) CFRelease(reply);
    return answered;
}

// Why the engine gave no answer: its folder or socket keeps this user out, none serves, it runs as an
// untrusted user, or it refused this user.
std::string noAnswerCause() {
    std::string cause = unreachableEngineCause();
    if (cause.empty()) cause = unconfirmedCause();
    const std::string declined = "the engine declined it";
    if (cause.compare(0, declined.size(), declined) == 0)
        cause = "the engine did not answer the status request";
    return cause;
}

// The queue read directly; false (explained) when it cannot be.
bool readQueue(const std::string& uuid, nlohmann::ordered_json& out) {
    const std::string path = qensub_engine::queuePath();
    if (access(path.c_str(), R_OK) != 0) {
        const int error = errno;
        const std::string cause = noAnswerCause();
        if (error == ENOENT)
            std::fprintf(stderr, "qensub status: %s; and there is no engine queue at %s\n", cause.c_str(),
                         path.c_str());
        else
            std::fprintf(stderr,
                         "qensub status: %s; and the engine queue at %s cannot be read by this user (%s; "
                         "root and the engine's user can)\n",
                         cause.c_str(), path.c_str(), std::strerror(error));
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
    out = uuid.empty() ? qensub_engine::statusDocument(queue->status(), false)
                       : qensub_engine::submissionDocument(queue->submissionStatus(uuid), false);
    return true;
}

std::string text(const nlohmann::ordered_json& out, const char* key) {
    const auto found = out.find(key);
    return found != out.end() && found->is_string() ? found->get<std::string>() : std::string();
}

long long number(const nlohmann::ordered_json& out, const char* key) {
    const auto found = out.find(key);
    return found != out.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

void printServing(const nlohmann::ordered_json& out) {
    std::printf("%s\n",
                out.value("serving", false) ? "engine serving" : "no engine serving (read from its queue)");
}

void printSubmission(const nlohmann::ordered_json& out) {
    printServing(out);
    const std::string state = text(out, "state");
    std::printf("%s: %s", text(out, "uuid").c_str(), state.c_str());
    if (state == "waiting")
        std::printf(" (control ID %s, received %s, due %s, %lld attempts so far)",
                    text(out, "control_id").c_str(), text(out, "received").c_str(), text(out, "due").c_str(),
                    number(out, "attempts_begun"));
    else if (state == "in flight")
        std::printf(" (control ID %s, received %s, attempt %lld)", text(out, "control_id").c_str(),
                    text(out, "received").c_str(), number(out, "attempts_begun"));
    else if (state == "dropped")
        std::printf(" (%s%s%s)", text(out, "reason").c_str(), text(out, "cause").empty() ? "" : ": ",
                    text(out, "cause").c_str());
    if (!text(out, "at").empty()) std::printf(" at %s", text(out, "at").c_str());
    std::printf("\n");
    const auto attempts = out.find("attempts");
    if (attempts == out.end() || !attempts->is_array()) return;
    for (const auto& attempt : *attempts) {
        std::printf("attempt %lld at %s: result %lld", number(attempt, "attempt"),
                    text(attempt, "at").c_str(), number(attempt, "result"));
        if (!text(attempt, "cause").empty()) std::printf(" (%s)", text(attempt, "cause").c_str());
        std::printf("\n");
    }
}

// The drops of reason the history holds, by the answer or error behind them.
void printCauses(const nlohmann::ordered_json& out, const std::string& group, const std::string& reason) {
    if (group != "dropped" || !out.contains("drop_causes") || !out["drop_causes"].is_object()) return;
    const auto causes = out["drop_causes"].find(reason);
    if (causes == out["drop_causes"].end() || !causes->is_object()) return;
    for (const auto& cause : causes->items())
        if (cause.value().is_number())
            std::printf("  %s: %s: %lld\n", reason.c_str(), cause.key().c_str(),
                        cause.value().get<long long>());
}

void printText(const nlohmann::ordered_json& out) {
    printServing(out);
    std::printf("waiting %lld, in flight %lld, delivered %lld\n", out.value("waiting", 0LL),
                out.value("in_flight", 0LL), out.value("delivered", 0LL));
    for (const char* group : {"dropped", "refused"}) {
        if (!out.contains(group) || !out[group].is_object()) continue;
        for (const auto& item : out[group].items())
            if (item.value().is_number()) {
                std::printf("%s (%s): %lld\n", group, item.key().c_str(), item.value().get<long long>());
                printCauses(out, group, item.key());
            }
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
    std::string uuid;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kUsage, stdout), 0;
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (uuid.empty() && argv[i][0] != '-')
            uuid = argv[i];
        else
            return std::fprintf(stderr, "qensub status: unexpected argument '%s'\n%s", argv[i], kUsage), 2;
    }
    if (!uuid.empty() && !qensub_engine::isCanonicalUUID(uuid))
        return std::fprintf(stderr, "qensub status: '%s' is not a uuid (8-4-4-4-12 hexadecimal digits)\n",
                            uuid.c_str()),
               2;
    nlohmann::ordered_json out;
    if (!askEngine(uuid, out) && !readQueue(uuid, out)) return 1;
    if (!uuid.empty() && !out.contains("state")) {
        std::fprintf(stderr, "qensub status: the engine that serves does not answer for one submission\n");
        return 1;
    }
    if (json)
        std::printf("%s\n",
                    out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    else if (uuid.empty())
        printText(out);
    else
        printSubmission(out);
    if (text(out, "state") == "unknown") {
        std::fprintf(stderr,
                     "qensub status: the engine knows no submission %s (it keeps what became of one for a "
                     "week)\n",
                     uuid.c_str());
        return 1;
    }
    return 0;
}

} // namespace qensub
