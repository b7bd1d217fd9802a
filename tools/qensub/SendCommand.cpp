// qensub send [--direct] FILE...: hands serialized submissions to the engine, or sends them itself.
#include "Commands.h"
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
    "usage: qensub send FILE...           hand each serialized submission to qensub-engine\n"
    "       qensub send --direct FILE...  send each to its collection server now, without an engine,\n"
    "                                     and print the result code and retry interval\n"
    "  Exit status 0 only when every submission was confirmed (delivered, with --direct).\n";

constexpr UInt32 kRemoteReport = 'Rmot';
constexpr UInt32 kTrustReport = 'Qsse';
constexpr CFTimeInterval kDirectSendLimit = 600;

// Counts the SDK's failure reports by component while a send runs.
class ReportCounter {
public:
    ReportCounter() {
        QenErrReportingSetSink([this](const QenErrReport& report) {
            if (report.code == kRemoteReport) ++_remote;
            if (report.code == kTrustReport) ++_trust;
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

int sendThroughEngine(const std::vector<std::string>& files) {
    ReportCounter reports;
    ZStSharedObject<QenSubSDK::Engine> engine(QenSubSDK::Engine::copyConnection(), false);
    if (!engine) {
        std::fprintf(stderr, reports.trust() > 0
                                 ? "qensub send: this program is not a trusted caller of the engine\n"
                                 : "qensub send: the engine cannot be reached (is qensub-engine running?)\n");
        return 1;
    }
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            boost::intrusive_ptr<QenSubSDK::Submission> submission = load(files[i]);
            const int before = reports.remote();
            engine->sendSubmission(submission.get());
            if (reports.remote() != before || !engine->isConnected()) {
                std::fprintf(stderr, "%sqensub send: %s: the engine did not confirm it\n", i ? "\n" : "",
                             files[i].c_str());
                ++failed;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%sqensub send: %s\n", i ? "\n" : "", error.what());
            ++failed;
        }
        progress(i + 1, files.size());
    }
    return failed == 0 ? 0 : 1;
}

// The outcome of one direct send, from its "done" notification.
struct Outcome {
    std::string uuid;
    std::optional<int> result;
    std::optional<int> retryInterval;

    static void done(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                     CFDictionaryRef info) {
        auto* self = static_cast<Outcome*>(observer);
        const qensub_engine::SendOutcome outcome = qensub_engine::readDoneNotification(info);
        if (!info || self->result || outcome.uuid != self->uuid) return;
        self->result = outcome.attempt.result;
        self->retryInterval = outcome.attempt.serverInterval;
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
};

bool sendDirectly(const std::string& path) {
    boost::intrusive_ptr<QenSubSDK::Submission> submission = load(path);
    Outcome outcome;
    outcome.uuid = qensub_engine::utf8(submission->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &outcome, Outcome::done,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    qensub_engine::Delivery delivery;
    std::string error;
    const bool begun = qensub_engine::beginDelivery(*submission, CFRunLoopGetCurrent(), delivery, error);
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
