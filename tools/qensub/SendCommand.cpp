// qensub send [--direct] FILE...: hands serialized submissions to the engine, or sends them itself.
#include "Commands.h"
#include "EngineReach.h"
#include "FileInput.h"

#include "CFText.h"
#include "DeliveryOrder.h"
#include "KindFactories.h"
#include "SendOutcome.h"

#include <QenSubmission/Engine.h>
#include <QenSubmission/HTTPTransmission.h>

#include <QenBase/QenBase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace qensub {
namespace {

constexpr const char kUsage[] =
    "usage: qensub send FILE...           hand each serialized submission to qensub-engine and print\n"
    "                                     FILE: UUID for each one it confirmed (stored)\n"
    "       qensub send --direct FILE...  send each to its collection server now, without an engine,\n"
    "                                     and print the result code with the server's status or the\n"
    "                                     connection's error, and the retry interval\n"
    "  Exit status 0 only when every submission was confirmed (delivered, with --direct).\n";

constexpr CFTimeInterval kDirectSendLimit = 600;

// Counts the SDK's failure reports by component while a send runs.
class ReportCounter {
public:
    ReportCounter() {
        QenErrReportingSetSink([this](const QenErrReport& report) {
            if (report.code == QenSubSDK::kEngineRemoteReportCode) ++_remote;
            if (report.code == QenSubSDK::kEngineCallerReportCode) ++_trust;
        });
    }
    ~ReportCounter() { QenErrReportingSetSink(QenErrReportSink()); }
    int remote() const { return _remote; }
    int trust() const { return _trust; }

private:
    std::atomic<int> _remote{0};
    std::atomic<int> _trust{0};
};

void progress(std::size_t done, std::size_t total) {
    if (total < 2 || !isatty(STDERR_FILENO)) return;
    std::fprintf(stderr, "\rqensub send: %zu of %zu%s", done, total, done == total ? "\n" : "");
}

boost::intrusive_ptr<QenSubSDK::Submission> load(const std::string& path) {
    std::string error;
    ZCFObject<CFDataRef> data = readInput(path, error);
    if (!data) throw std::runtime_error(error);
    boost::intrusive_ptr<QenSubSDK::Submission> submission = qensub_engine::rebuildSubmission(
        CFDataGetBytePtr(data), static_cast<std::size_t>(CFDataGetLength(data)));
    if (!submission) throw std::runtime_error(path + ": not a serialized submission of a known kind");
    return submission;
}

std::string uuidOf(const QenSubSDK::Submission& submission) {
    return qensub_engine::utf8(submission.getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
}

struct Loaded {
    std::string path;
    boost::intrusive_ptr<QenSubSDK::Submission> submission;
};

// Every file is read before the engine is reached, so a file that does not exist is named as such.
std::vector<Loaded> loadAll(const std::vector<std::string>& files, int& failed) {
    std::vector<Loaded> loaded;
    for (const std::string& file : files) {
        try {
            loaded.push_back({file, load(file)});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "qensub send: %s\n", error.what());
            ++failed;
        }
    }
    return loaded;
}

int sendThroughEngine(const std::vector<std::string>& files) {
    int failed = 0;
    const std::vector<Loaded> loaded = loadAll(files, failed);
    if (loaded.empty()) return 1;
    ReportCounter reports;
    ZStSharedObject<QenSubSDK::Engine> engine(QenSubSDK::Engine::copyConnection(), false);
    if (!engine) {
        std::string cause = reports.trust() > 0 ? "" : unreachableEngineCause();
        if (cause.empty()) cause = "this program is not a trusted caller of the engine";
        std::fprintf(stderr, "qensub send: %s\n", cause.c_str());
        return 1;
    }
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const int before = reports.remote();
        try {
            engine->sendSubmission(loaded[i].submission.get());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%sqensub send: %s: %s\n", i ? "\n" : "", loaded[i].path.c_str(),
                         error.what());
            ++failed;
            continue;
        }
        if (reports.remote() != before || !engine->isConnected()) {
            std::fprintf(stderr, "%sqensub send: %s: not confirmed: %s\n", i ? "\n" : "",
                         loaded[i].path.c_str(), unconfirmedCause().c_str());
            ++failed;
        } else {
            std::printf("%s: %s\n", loaded[i].path.c_str(), uuidOf(*loaded[i].submission).c_str());
            std::fflush(stdout);
        }
        progress(i + 1, loaded.size());
    }
    return failed == 0 ? 0 : 1;
}

// The outcome of one direct send, from its "done" notification.
struct Outcome {
    std::string uuid;
    std::optional<int> result;
    std::optional<int> retryInterval;
    std::string cause; // the server's status or the connection's error
    QenSubSDK::Transmission* transmission = nullptr;

    static void done(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                     CFDictionaryRef info) {
        auto* self = static_cast<Outcome*>(observer);
        const qensub_engine::SendOutcome outcome = qensub_engine::readDoneNotification(info);
        if (!info || self->result || outcome.uuid != self->uuid) return;
        self->result = outcome.attempt.result;
        self->retryInterval = outcome.attempt.serverInterval;
        self->cause = qensub_engine::answerText(self->transmission);
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
};

bool sendDirectly(const std::string& path) {
    boost::intrusive_ptr<QenSubSDK::Submission> submission = load(path);
    Outcome outcome;
    outcome.uuid = uuidOf(*submission);
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &outcome, Outcome::done,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    qensub_engine::Delivery delivery;
    std::string error;
    const bool begun = qensub_engine::beginDelivery(*submission, CFRunLoopGetCurrent(), delivery, error);
    outcome.transmission = delivery.transmission.get();
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kDirectSendLimit;
    while (begun && !outcome.result && CFAbsoluteTimeGetCurrent() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &outcome);
    if (!begun) {
        std::fprintf(stderr, "qensub send: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (!outcome.result) {
        std::fprintf(stderr, "qensub send: %s: no result within %.0f seconds\n", path.c_str(),
                     kDirectSendLimit);
        return false;
    }
    std::printf("%s: result %d", path.c_str(), *outcome.result);
    if (!outcome.cause.empty()) std::printf(" (%s)", outcome.cause.c_str());
    if (outcome.retryInterval) std::printf(", retry after %d s", *outcome.retryInterval);
    std::printf("\n");
    return *outcome.result == 0;
}

} // namespace

int runSend(int argc, char** argv) {
    bool direct = false;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kUsage, stdout), 0;
        if (std::strcmp(argv[i], "--direct") == 0)
            direct = true;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) return std::fprintf(stderr, "qensub send: no files given\n%s", kUsage), 2;
    qensub_engine::registerFixedKinds();
    if (!direct) return sendThroughEngine(files);
    int failed = 0;
    for (const std::string& file : files) {
        try {
            if (!sendDirectly(file)) ++failed;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "qensub send: %s\n", error.what());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

} // namespace qensub
