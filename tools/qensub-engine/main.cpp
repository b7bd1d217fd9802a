// qensub-engine: the submission engine that products reach through the message port. It stores each
// submission it receives in a durable queue before confirming it and delivers the queue to the
// collection servers with the policy the control files set. See the README for its options.
#include "Deliverer.h"
#include "EngineFolders.h"
#include "EngineLog.h"
#include "EnginePaths.h"
#include "Intake.h"
#include "KindFactories.h"
#include "PortServer.h"
#include "SenderCheck.h"
#include "SignalStop.h"
#include "SpoolIntake.h"
#include "SubmissionQueue.h"
#include "SubmissionsConsent.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/StatePaths.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

constexpr const char kUsage[] =
    "usage: qensub-engine [--root DIR] [--verbose] [--parallel N] [--retry-floor SECONDS]\n"
    "                     [--allowed-group NAME] [--signed-senders]\n"
    "  --root DIR             keep every persistent path and the message-port folder below DIR\n"
    "  --verbose              log every step, not only receipts, sends, retries and drops\n"
    "  --parallel N           sends at once (default 16)\n"
    "  --retry-floor SECONDS  least back-off after a failed attempt (default 60)\n"
    "  --allowed-group NAME   group whose members may hand submissions over "
    "(default " QENSUB_ENGINE_ALLOWED_GROUP ")\n";

struct Options {
    std::string root;
    bool verbose = false;
    std::string allowedGroup = QENSUB_ENGINE_ALLOWED_GROUP;
    bool signedSenders = false;
    qensub_engine::DeliverySettings delivery;
};

bool positiveNumber(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!text[0] || *end || !(value > 0) || value > 1e9) return false;
    out = value;
    return true;
}

// 0 parsed, 2 wrong usage, 1 --help printed.
int parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (arg == "--signed-senders") {
            options.signedSenders = true;
        } else if (arg == "--allowed-group" && hasValue) {
            options.allowedGroup = argv[++i];
        } else if (arg == "--parallel" && hasValue && positiveNumber(argv[++i], number) && number <= 256) {
            options.delivery.parallelSends = static_cast<std::size_t>(number);
        } else if (arg == "--retry-floor" && hasValue && positiveNumber(argv[++i], number)) {
            options.delivery.backoffFloor = number;
        } else {
            std::fprintf(stderr, "qensub-engine: wrong usage at '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return 0;
}

// Descriptors the queue, the spool, the run loop and the sends need beside the port's connections.
long descriptorReserve(const qensub_engine::DeliverySettings& delivery) {
    return 64 + 8 * static_cast<long>(delivery.parallelSends);
}

// The soft descriptor limit raised to the hard one (the unit's LimitNOFILE).
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace qensub_engine;
    Options options;
    if (const int parsed = parseOptions(argc, argv, options)) return parsed == 1 ? 0 : 2;
    setVerbose(options.verbose);
    setEngineRoot(options.root);

    std::string error;
    raiseDescriptorLimit();
    if (!makeEngineFolders(error)) {
        logLine("%s", error.c_str());
        return 1;
    }
    InstanceLock lock;
    if (!lock.acquire(error)) {
        logLine("%s", error.c_str());
        return 1;
    }
    std::string repaired;
    std::unique_ptr<SubmissionQueue> queue = SubmissionQueue::open(queuePath(), error, &repaired);
    if (!queue) {
        logLine("%s", error.c_str());
        return 1;
    }
    if (!repaired.empty()) logLine("%s", repaired.c_str());
    if (!queue->resetInFlight(CFAbsoluteTimeGetCurrent()))
        logLine("cannot make the attempts of the last run due again: %s", queue->lastError().c_str());

    std::shared_ptr<QenSubSDK::DataStoreDomain> store;
    if (QenSubSDK::DataStoreDomain::Create(store, false) != QenSS::ErrorCode::kSuccess) {
        logLine("the data store cannot be opened: no submissions switch and no daily counts");
        store.reset();
    }
    registerFixedKinds();

    CFRunLoopRef runLoop = CFRunLoopGetCurrent();
    const SubmissionsConsent consent(store);
    Deliverer deliverer(*queue, consent, store, options.delivery);
    const IntakeSettings intakeSettings;
    Intake intake(*queue, consent, deliverer, intakeSettings);
    const SenderCheck senders(options.allowedGroup, options.signedSenders);
    PortServer server(intake, *queue, senders);
    SpoolIntake spool(intake, senders, spoolFolder(), intakeSettings.maxMessageSize);
    SignalStop stop;
    if (!stop.start(runLoop)) {
        logLine("cannot watch for SIGTERM and SIGINT");
        return 1;
    }
    if (!server.start(runLoop, descriptorReserve(options.delivery), error)) {
        logLine("%s", error.c_str());
        return 1;
    }
    if (!spool.start(runLoop))
        logLine("cannot watch the spool %s: %s", spoolFolder().c_str(), std::strerror(errno));
    deliverer.start(runLoop);
    logLine("serving with the queue %s", queuePath().c_str());
    CFRunLoopRun();
    logLine("stopped; %zu sends in flight stay queued", deliverer.inFlight());
    return 0;
}
