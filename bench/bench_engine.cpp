// Engine benchmark: message 1 of a detection-sized submission through EngineRemoteImpl to a server
// process that stores nothing, against the same bytes written and confirmed over a plain Unix socket
// by a loop of our own (length, bytes, one confirmation byte back), from one client thread and from
// eight, each with its own connection. Both servers serve every connection on one thread, on one
// processor they share. The ratios come from a benchmark that alternates blocks of messages between
// the two, so that a busy machine's ups and downs fall on both sides alike.
#include <QenSubmission/QenSubmission.h>

#include <CoreFoundation/CFMessagePort.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZStFileDescriptor.h>
#include <benchmark/benchmark.h>

#include "AlternatingBlocks.h"
#include "PinnedServer.h"
#include "RunTimesReporter.h"
#include "UnixSocket.h"

#include <boost/intrusive_ptr.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace QenSubSDK;

namespace {

// A detection-like report: the binding, a dozen descriptive values and a few hundred bytes of detail.
class DetectionSizedSubmission : public Submission {
public:
    DetectionSizedSubmission() {
        setProperty(kQenSubSDKSubmissionControlIDKey, CFSTR("DIS"));
        setProperty(kQenSubSDKSubmissionControlProductKey, CFSTR("Endpoint"));
        setProperty(kQenSubSDKSubmissionControlComponentKey, CFSTR("Detection"));
        const char* fields[][2] = {
            {"ThreatName", "Trojan.GenericKD.46543210"},
            {"ThreatType", "trojan"},
            {"Action", "quarantined"},
            {"Path", "/Users/someone/Downloads/Installer Package 2.4.1/Contents/Resources/helper.bin"},
            {"SHA256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
            {"MD5", "5d41402abc4b2a76b9719d911017c592"},
            {"EngineVersion", "12.4.0.1877"},
            {"DefinitionsVersion", "2026-12-30.03"},
            {"ScanType", "on-access"},
            {"Product", "Qenvale Internet Security"},
            {"ProductVersion", "8.2.1"},
            {"OSVersion", "14.6.1"},
        };
        for (const auto& field : fields) {
            ZCFObject<CFStringRef> key(CFStringCreateWithCString(nullptr, field[0], kCFStringEncodingUTF8));
            ZCFObject<CFStringRef> value(CFStringCreateWithCString(nullptr, field[1], kCFStringEncodingUTF8));
            setSubmissionDataValue(key, value);
        }
        const std::string detail(600, 'x');
        ZCFObject<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(detail.data()),
                                               static_cast<CFIndex>(detail.size())));
        setSubmissionDataValue(CFSTR("Detail"), data);
    }
    bool copyServicesForUploadingSubmission(Transmission**, Formatter**, CFDictionaryRef*) override {
        return false;
    }
};

std::string folder;

std::string plainSocketPath() {
    return folder + "/plain.sock";
}

CFDataRef storeNothing(CFMessagePortRef, SInt32, CFDataRef, void*) {
    return nullptr;
}

[[noreturn]] void serveEnginePort(int ready) {
    _CFMessagePortSetFolderRoot(folder.c_str());
    ZCFObject<CFMessagePortRef> port(
        CFMessagePortCreateLocal(nullptr, kEngineMessagePortName, storeNothing, nullptr, nullptr));
    if (port == nullptr) _exit(1);
    ZCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port, 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    if (write(ready, "r", 1) != 1) _exit(1);
    CFRunLoopRun();
    _exit(0);
}

bool readAll(int fd, void* bytes, size_t length) {
    auto* at = static_cast<char*>(bytes);
    while (length > 0) {
        const ssize_t n = read(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* bytes, size_t length) {
    const auto* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = send(fd, at, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The plain loop's server: one thread polling every connection; reads a length and that many bytes,
// then confirms with one byte.
[[noreturn]] void servePlainSocket(int ready) {
    const int listener = listenOnUnixSocket(plainSocketPath(), SOCK_CLOEXEC);
    if (listener < 0) _exit(1);
    if (write(ready, "r", 1) != 1) _exit(1);
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    std::vector<char> message;
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0) continue;
        for (size_t i = watched.size(); i-- > 1;) {
            if (watched[i].revents == 0) continue;
            uint32_t length = 0;
            bool ok = readAll(watched[i].fd, &length, sizeof length);
            if (ok) {
                message.resize(length);
                ok = readAll(watched[i].fd, message.data(), length) && writeAll(watched[i].fd, "c", 1);
            }
            if (!ok) {
                close(watched[i].fd);
                watched.erase(watched.begin() + static_cast<long>(i));
            }
        }
        if (watched[0].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) watched.push_back({client, POLLIN, 0});
        }
    }
}

// One client of each kind, on its own connection.
class EngineClient {
public:
    EngineClient()
        : _engine(new EngineRemoteImpl(), false), _submission(new DetectionSizedSubmission(), false) {}
    bool ready() { return _engine->connect(); }
    bool send() {
        _engine->sendSubmission(_submission.get());
        return true;
    }

private:
    boost::intrusive_ptr<EngineRemoteImpl> _engine;
    boost::intrusive_ptr<Submission> _submission;
};

class PlainClient {
public:
    PlainClient() : _fd(connectToUnixSocket(plainSocketPath(), SOCK_CLOEXEC)) {
        boost::intrusive_ptr<Submission> submission(new DetectionSizedSubmission(), false);
        ZCFObject<CFDataRef> serialized(static_cast<CFDataRef>(submission->copySerializedData(true)), true);
        // The length and the bytes in one buffer, written by one call.
        const uint32_t length = static_cast<uint32_t>(CFDataGetLength(serialized));
        _frame.resize(sizeof length + length);
        std::memcpy(_frame.data(), &length, sizeof length);
        std::memcpy(_frame.data() + sizeof length, CFDataGetBytePtr(serialized), length);
    }
    bool ready() const { return _fd.Get() >= 0; }
    bool send() {
        char confirmation;
        return writeAll(_fd.Get(), _frame.data(), _frame.size()) && readAll(_fd.Get(), &confirmation, 1);
    }

private:
    std::vector<char> _frame;
    ZStFileDescriptor _fd;
};

void BM_Message1EngineRemoteImpl(benchmark::State& state) {
    sendInALoop<EngineClient>(state);
}
BENCHMARK(BM_Message1EngineRemoteImpl)->UseRealTime()->Threads(1)->Threads(8);

void BM_Message1PlainSocket(benchmark::State& state) {
    sendInALoop<PlainClient>(state);
}
BENCHMARK(BM_Message1PlainSocket)->UseRealTime()->Threads(1)->Threads(8);

// The part of message 1 that the plain loop does once, before it starts: the submission's serialization.
void BM_Message1Serialization(benchmark::State& state) {
    boost::intrusive_ptr<Submission> submission(new DetectionSizedSubmission(), false);
    for (auto _ : state) {
        ZCFObject<CFDataRef> serialized(static_cast<CFDataRef>(submission->copySerializedData(true)), true);
        benchmark::DoNotOptimize(serialized.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Message1Serialization);

AlternatingBlocks gAlternating{1, 8};

void BM_AlternatingMessage1EngineAndPlainSocket(benchmark::State& state) {
    gAlternating.run<EngineClient, PlainClient>(state);
}
BENCHMARK(BM_AlternatingMessage1EngineAndPlainSocket)->UseRealTime()->Threads(1)->Threads(8);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    char made[] = "/tmp/bench_engine.XXXXXX";
    if (mkdtemp(made) == nullptr) return 1;
    folder = made;
    const pid_t engineServer = startPinnedServer(serveEnginePort);
    const pid_t plainServer = startPinnedServer(servePlainSocket);
    _CFMessagePortSetFolderRoot(folder.c_str());

    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gAlternating.printRatios("message 1", "messages per second through EngineRemoteImpl / plain socket loop, "
                                          "in alternating blocks, target >= 0.9");
    stopPinnedServer(engineServer);
    stopPinnedServer(plainServer);
    std::system(("rm -rf " + folder).c_str());
    benchmark::Shutdown();
    return 0;
}
