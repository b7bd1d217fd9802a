// qensub-engine benchmarks, each against its baseline, each run on a real engine process started with
// --root in a temporary folder:
// - ingest: eight client processes hand detections to the engine (message 1, confirmed only once
//   stored), against one plain process committing the same blobs into SQLite with the same
//   durability (WAL, synchronous=FULL, one commit per blob); and the same through an engine whose
//   queue already holds 50,000 submissions, against the engine with an empty one;
// - delivery: 1,000 queued detections delivered to nginx, from the moment the engine serves until its
//   queue counts them delivered, against a plain libcurl loop sending the same header fields over one
//   kept-alive connection;
// - memory: the engine's resident size once it serves with 100,000 submissions queued.
// Ingest and delivery also run in alternating blocks, so that both sides meet the same machine load.
#include <QenSubmission/QenSubmission.h>

#include <CoreFoundation/CFMessagePort.h>
#include <QenBase/ZCFObject.h>
#include <Servers.h>
#include <TestSupport.h>
#include <benchmark/benchmark.h>

#include "CFText.h"
#include "CurlFieldsPost.h"
#include "EnginePaths.h"
#include "RunTimesReporter.h"
#include "SubmissionQueue.h"

#include <boost/intrusive_ptr.hpp>
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace QenSubSDK;
using Clock = std::chrono::steady_clock;
using qensub_engine::cfString;
using qensub_engine::utf8;

namespace {

constexpr int kClients = 8;
constexpr int kMessagesPerClient = 60; // one ingest block: 480 submissions
constexpr int kDeliveries = 1000;
constexpr int kQueuedForMemory = 100000;
constexpr int kQueuedForIngest = 50000;
constexpr int kFarDelay = 365 * 86400; // a submissionDelay that keeps a submission queued

using FieldList = std::vector<std::pair<DIS::DataKey, const char*>>;

// A detection's data values with typical lengths, all text, so that the plain loop can send the same
// header fields.
const FieldList kDetectionFields = {
    {DIS::kDataKeyPlatformGUID, "{5C1E0B6E-2A53-4A8E-9E6B-7D3E5B1B6C2A}"},
    {DIS::kDataKeyPlatformEnterpriseID, "ENT-0042-7781"},
    {DIS::kDataKeyPlatformCorrelator, "c0ffee00-1234-5678-9abc-def012345678"},
    {DIS::kDataKeyPlatformSystem, "10.15.7"},
    {DIS::kDataKeyPlatformLanguage, "English"},
    {DIS::kDataKeyPlatformCountry, "1"},
    {DIS::kDataKeyPlatformProcessor, "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz"},
    {DIS::kDataKeyPlatformScanner, "Orvik Internet Security"},
    {DIS::kDataKeyScanTechnology, "AutoProtect"},
    {DIS::kDataKeyScanEngineVersion, "21.4.1187"},
    {DIS::kDataKeyClientSCDSequence, "20210912"},
    {DIS::kDataKeyDateCreated, "Sun, 12 Sep 2021 10:04:31 GMT"},
    {DIS::kDataKeyDateModified, "Sat, 11 Sep 2021 22:17:05 GMT"},
    {DIS::kDataKeyDateQuarantined, "Sun, 12 Sep 2021 10:04:33 GMT"},
    {DIS::kDataKeyDateDetected, "Sun, 12 Sep 2021 10:04:31 GMT"},
    {DIS::kDataKeySampleCategory, "executable"},
    {DIS::kDataKeySampleChecksum, "d41d8cd98f00b204e9800998ecf8427e"},
    {DIS::kDataKeyChecksumMethod, "md5"},
    {DIS::kDataKeyContentChecksum, "900150983cd24fb0d6963f7d28e17f72"},
    {DIS::kDataKeyScanSignaturesSequence, "210912001"},
    {DIS::kDataKeyScanSignaturesVersion, "2021.09.12.1"},
    {DIS::kDataKeyClientScanSignaturesSequence, "210911003"},
    {DIS::kDataKeyClientScanSignaturesVersion, "2021.09.11.3"},
    {DIS::kDataKeyClientScanTechnology, "AutoProtect"},
    {DIS::kDataKeyScanSubEngine, "Heuristic"},
    {DIS::kDataKeyClientScanSubEngine, "Heuristic"},
    {DIS::kDataKeyScanThreatCategories, "Trojan.GenericKD.46542115"},
    {DIS::kDataKeyClientScanThreatCategories, "Trojan.GenericKD.46542115"},
    {DIS::kDataKeyCustomerType, "Consumer"},
    {DIS::kDataKeyCustomerName, "Someone Example"},
    {DIS::kDataKeyCustomerIdentifier, "CUST-000123456"},
    {DIS::kDataKeyCustomerContactName, "Someone Example"},
    {DIS::kDataKeyCustomerContactEmail, "someone@example.com"},
    {DIS::kDataKeyCustomerContactTelephone, "+1 555 0100"},
};

std::string engineBinary() {
    return QENSUB_ENGINE_BINARY;
}

struct Blob {
    std::string uuid;
    std::vector<std::uint8_t> bytes;
};

// A detection for url in its serialized binary form, with its own "uuid"; delay in seconds when > 0.
Blob detection(const std::string& url, int delay) {
    boost::intrusive_ptr<DIS::Detection> submission(new DIS::Detection(), false);
    submission->setProperty(kQenSubSDKSubmissionControlIDKey, DIS::kDISPingServiceName);
    submission->setProperty(kQenSubSDKSubmissionControlProductKey, CFSTR("Endpoint"));
    submission->setProperty(kQenSubSDKSubmissionControlComponentKey, CFSTR("Detection"));
    ZCFObject<CFURLRef> target(CFURLCreateWithString(nullptr, cfString(url), nullptr));
    submission->setProperty(kQenSubSDKSubmissionURLKey, target.get());
    if (delay > 0) {
        ZCFObject<CFNumberRef> seconds(CFNumberCreate(nullptr, kCFNumberIntType, &delay));
        submission->setProperty(kQenSubSDKSubmissionDelayKey, seconds.get());
    }
    for (const auto& field : kDetectionFields)
        submission->setSubmissionDataValue(field.first, cfString(field.second).get());
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(submission->copySerializedData(true)));
    const UInt8* bytes = CFDataGetBytePtr(data);
    return {utf8(submission->getProperty(kQenSubSDKSubmissionUniqueIDKey)),
            std::vector<std::uint8_t>(bytes, bytes + CFDataGetLength(data))};
}

std::vector<Blob> detections(const std::string& url, int delay, int count) {
    std::vector<Blob> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        made.push_back(detection(url, delay));
    return made;
}

// qensub-engine --root ROOT, standard error into ROOT/engine.log; start() returns once the port
// answers, which is just before the engine's delivery starts.
class Engine {
public:
    explicit Engine(const std::string& root) : _root(root) {}
    ~Engine() { stop(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // parallel: the engine's --parallel, or its default when 0.
    bool start(int parallel = 0) {
        qensub_engine::setEngineRoot(_root);
        std::vector<std::string> arguments = {engineBinary(), "--root", _root};
        if (parallel > 0) arguments.insert(arguments.end(), {"--parallel", std::to_string(parallel)});
        const std::string log = _root + "/engine.log";
        _pid = fork();
        if (_pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            ZCFObject<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, kEngineMessagePortName));
            if (port) return true;
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _pid = -1;
        return false;
    }
    void stop() {
        if (_pid <= 0) return;
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    pid_t pid() const { return _pid; }

private:
    std::string _root;
    pid_t _pid = -1;
};

// Forked children wait on a pipe until go() so that forking is not timed; go() returns once all ended,
// false when one failed.
class Children {
public:
    template <typename Body> void add(Body body) {
        int ready[2];
        if (pipe(ready) != 0) std::abort();
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[1]);
            char byte;
            if (read(ready[0], &byte, 1) != 1) _exit(2);
            _exit(body() ? 0 : 1);
        }
        close(ready[0]);
        _pids.push_back(pid);
        _starts.push_back(ready[1]);
    }
    bool go() {
        for (int fd : _starts) {
            if (write(fd, "g", 1) != 1) std::abort();
            close(fd);
        }
        bool ok = true;
        for (pid_t pid : _pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        return ok;
    }

private:
    std::vector<pid_t> _pids;
    std::vector<int> _starts;
};

// --- ingest ---

// One engine for the ingest benchmarks, and the plain loop's database beside it.
struct IngestPeers {
    qensub_test::TemporaryFolder root;
    Engine engine{root.path()};
    std::string plainDatabase = root.path() + "/plain.sqlite";
    bool started = engine.start();
};

IngestPeers& ingestPeers() {
    static IngestPeers shared;
    return shared;
}

bool queueDirectly(const std::string& root, const std::vector<Blob>& blobs, double delay);

// One serialized detection under count distinct uuids (starting at first), kept queued by its delay.
std::vector<Blob> copiesOfOne(int count, int first) {
    const Blob one = detection("http://127.0.0.1:9/unused", kFarDelay);
    std::vector<Blob> blobs(static_cast<std::size_t>(count), one);
    for (int i = 0; i < count; ++i)
        blobs[static_cast<std::size_t>(i)].uuid =
            one.uuid.substr(0, 24) + std::to_string(100000000000LL + first + i);
    return blobs;
}

// An engine whose queue holds kQueuedForIngest submissions before it starts.
struct FullQueuePeers {
    qensub_test::TemporaryFolder root;
    Engine engine{root.path()};
    bool started = queueDirectly(root.path(), copiesOfOne(kQueuedForIngest, 0), kFarDelay) && engine.start();
};

FullQueuePeers& fullQueuePeers() {
    static FullQueuePeers shared;
    return shared;
}

// Eight clients, each sending its share of the blobs with message 1 to the engine below root; seconds,
// or -1 when a send was not confirmed.
double ingestThroughEngine(const std::string& root, const std::vector<Blob>& blobs) {
    qensub_engine::setEngineRoot(root);
    Children clients;
    for (int client = 0; client < kClients; ++client) {
        clients.add([&blobs, client] {
            ZCFObject<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, kEngineMessagePortName));
            if (!port) return false;
            for (std::size_t i = static_cast<std::size_t>(client); i < blobs.size(); i += kClients) {
                ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(
                    nullptr, blobs[i].bytes.data(), static_cast<CFIndex>(blobs[i].bytes.size()),
                    kCFAllocatorNull));
                if (CFMessagePortSendRequest(port, kEngineMessageSubmission, data, 30.0, 0.0, nullptr,
                                             nullptr) != kCFMessagePortSuccess)
                    return false;
            }
            return true;
        });
    }
    const Clock::time_point start = Clock::now();
    const bool ok = clients.go();
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// One process committing each blob on its own into a WAL database with synchronous=FULL.
bool commitEach(const std::string& path, const std::vector<Blob>& blobs) {
    sqlite3* db = nullptr;
    bool ok =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS blobs(id INTEGER PRIMARY KEY, uuid TEXT UNIQUE, body BLOB)",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO blobs(uuid, body) VALUES(?, ?)", -1, &insert, nullptr) ==
                   SQLITE_OK;
    for (std::size_t i = 0; ok && i < blobs.size(); ++i) {
        ok = sqlite3_bind_text(insert, 1, blobs[i].uuid.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_bind_blob(insert, 2, blobs[i].bytes.data(), static_cast<int>(blobs[i].bytes.size()),
                               SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

double ingestPlain(const std::vector<Blob>& blobs) {
    Children loop;
    const std::string path = ingestPeers().plainDatabase;
    loop.add([&] { return commitEach(path, blobs); });
    const Clock::time_point start = Clock::now();
    const bool ok = loop.go();
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// A fresh block of detections (new uuids), kept in the engine's queue by their delay.
std::vector<Blob> ingestBlock() {
    return detections("http://127.0.0.1:9/unused", kFarDelay, kClients * kMessagesPerClient);
}

void timeBlock(benchmark::State& state, double seconds) {
    if (seconds < 0) state.SkipWithError("a submission was not confirmed or stored");
    state.SetIterationTime(seconds < 0 ? 0 : seconds);
}

void BM_IngestEngineEightClients(benchmark::State& state) {
    if (!ingestPeers().started) return state.SkipWithError("the engine did not start");
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Blob> blobs = ingestBlock();
        state.ResumeTiming();
        timeBlock(state, ingestThroughEngine(ingestPeers().root.path(), blobs));
    }
    state.SetItemsProcessed(state.iterations() * kClients * kMessagesPerClient);
}

void BM_IngestPlainSQLiteLoop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Blob> blobs = ingestBlock();
        state.ResumeTiming();
        timeBlock(state, ingestPlain(blobs));
    }
    state.SetItemsProcessed(state.iterations() * kClients * kMessagesPerClient);
}

void BM_IngestEngineEightClientsQueueOf50000(benchmark::State& state) {
    if (!fullQueuePeers().started) return state.SkipWithError("the engine with a full queue did not start");
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Blob> blobs = ingestBlock();
        state.ResumeTiming();
        timeBlock(state, ingestThroughEngine(fullQueuePeers().root.path(), blobs));
    }
    state.SetItemsProcessed(state.iterations() * kClients * kMessagesPerClient);
}

BENCHMARK(BM_IngestEngineEightClients)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestEngineEightClientsQueueOf50000)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestPlainSQLiteLoop)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds of each side in the alternating delivery benchmark.
double gDeliveryOurs = 0, gDeliveryPlain = 0;

// The ratios of the pairs of blocks of an alternating benchmark (each pair measured within a fraction
// of a second, so that both sides meet the same disk and load), summed up by their median and the
// middle half around it.
class BlockRatios {
public:
    void add(double ratio) { _ratios.push_back(ratio); }
    bool empty() const { return _ratios.empty(); }
    // The value below which the given fraction of the ratios lie.
    double quantile(double fraction) const {
        std::vector<double> sorted = _ratios;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5)];
    }
    std::size_t size() const { return _ratios.size(); }

private:
    std::vector<double> _ratios;
};

constexpr int kAlternatingPairs = 16;
BlockRatios gIngestRatios, gQueueLengthRatios;

// Runs two sides one after the other, the first one first in every other pair so that neither side
// always meets what the other left behind (a log to check point, dirty pages); false on a failure.
template <typename First, typename Second>
bool pairOfBlocks(benchmark::State& state, First first, Second second, double& firstSeconds,
                  double& secondSeconds) {
    if (state.iterations() % 2 == 0) {
        firstSeconds = first();
        secondSeconds = second();
    } else {
        secondSeconds = second();
        firstSeconds = first();
    }
    return firstSeconds > 0 && secondSeconds > 0;
}

void BM_IngestAlternating(benchmark::State& state) {
    if (!ingestPeers().started) return state.SkipWithError("the engine did not start");
    for (auto _ : state) {
        const std::vector<Blob> blobs = ingestBlock();
        double ours = 0, plain = 0;
        if (!pairOfBlocks(
                state, [&] { return ingestThroughEngine(ingestPeers().root.path(), blobs); },
                [&] { return ingestPlain(blobs); }, ours, plain))
            return state.SkipWithError("a submission was not confirmed or stored");
        gIngestRatios.add(plain / ours);
    }
}
BENCHMARK(BM_IngestAlternating)->Iterations(kAlternatingPairs)->Unit(benchmark::kMillisecond);

// The engine with an empty queue and the one with 50,000 queued, block by block.
void BM_IngestQueueLengthAlternating(benchmark::State& state) {
    if (!ingestPeers().started || !fullQueuePeers().started)
        return state.SkipWithError("an engine did not start");
    for (auto _ : state) {
        const std::vector<Blob> forEmpty = ingestBlock();
        const std::vector<Blob> forFull = ingestBlock();
        double empty = 0, full = 0;
        if (!pairOfBlocks(
                state, [&] { return ingestThroughEngine(ingestPeers().root.path(), forEmpty); },
                [&] { return ingestThroughEngine(fullQueuePeers().root.path(), forFull); }, empty, full))
            return state.SkipWithError("a submission was not confirmed or stored");
        gQueueLengthRatios.add(empty / full);
    }
}
BENCHMARK(BM_IngestQueueLengthAlternating)->Iterations(kAlternatingPairs)->Unit(benchmark::kMillisecond);

// --- delivery ---

qensub_test::NginxServer& nginx() {
    static qensub_test::NginxServer shared;
    return shared;
}

// The detection's data values as "X-" header fields, for the plain loop.
std::vector<std::string> detectionFieldLines() {
    std::vector<std::string> lines;
    for (const auto& field : kDetectionFields) {
        ZCFObject<CFStringRef> name(DIS::Base::copyKeyNameForID(static_cast<unsigned>(field.first)));
        lines.push_back(utf8(name.get()) + ": " + field.second);
    }
    return lines;
}

// Writes blobs into the queue at root (due at once, or after delay) in one transaction, the way the
// engine's intake stores them.
bool queueDirectly(const std::string& root, const std::vector<Blob>& blobs, double delay) {
    qensub_engine::setEngineRoot(root);
    if (!qensub_engine::makeFolders(qensub_engine::stateFolder(), 0700)) return false;
    std::string error;
    auto queue = qensub_engine::SubmissionQueue::open(qensub_engine::queuePath(), error);
    if (!queue || !queue->beginBatch()) return false;
    const double now = CFAbsoluteTimeGetCurrent();
    for (const Blob& blob : blobs) {
        const qensub_engine::IncomingSubmission incoming{
            blob.uuid, utf8(DIS::kDISPingServiceName), blob.bytes.data(), blob.bytes.size(), now, now + delay,
            0};
        if (queue->enqueue(incoming, now) != qensub_engine::SubmissionQueue::Stored::Yes) return false;
    }
    return queue->commitBatch();
}

long long deliveredCount(qensub_engine::SubmissionQueue& reader) {
    const auto status = reader.status();
    const auto found = status.counters.find("delivered");
    return found == status.counters.end() ? 0 : found->second;
}

// A new engine (with --parallel when > 0) with kDeliveries detections queued for nginx: seconds from
// the moment it serves until its queue counts them all delivered; -1 on failure.
double deliverThroughEngine(int parallel) {
    qensub_test::TemporaryFolder root;
    const std::vector<Blob> blobs = detections(nginx().url("/ok"), 0, kDeliveries);
    if (!queueDirectly(root.path(), blobs, 0)) return -1;
    std::string error;
    auto reader = qensub_engine::SubmissionQueue::openForReading(qensub_engine::queuePath(), error);
    Engine engine(root.path());
    if (!reader || !engine.start(parallel)) return -1;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    while (deliveredCount(*reader) < kDeliveries) {
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double deliverPlain() {
    CurlFieldsPost loop(nginx().url("/ok"), detectionFieldLines(), false);
    const Clock::time_point start = Clock::now();
    long status = 0;
    for (int i = 0; i < kDeliveries; ++i)
        if (!loop.send(&status) || status != 200) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The argument is the engine's --parallel (0: its default, sixteen sends at once).
void BM_DeliveryEngineToNginx(benchmark::State& state) {
    for (auto _ : state)
        timeBlock(state, deliverThroughEngine(static_cast<int>(state.range(0))));
}

void BM_DeliveryPlainCurlToNginx(benchmark::State& state) {
    for (auto _ : state)
        timeBlock(state, deliverPlain());
}

BENCHMARK(BM_DeliveryEngineToNginx)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryPlainCurlToNginx)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeliveryAlternating(benchmark::State& state) {
    for (auto _ : state) {
        const double ours = deliverThroughEngine(0);
        const double plain = deliverPlain();
        if (ours < 0 || plain < 0) return state.SkipWithError("a delivery failed");
        gDeliveryOurs += ours;
        gDeliveryPlain += plain;
    }
}
BENCHMARK(BM_DeliveryAlternating)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- memory ---

// The VmRSS line of /proc/PID/status in KiB, or -1.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double gResidentMiB = 0;

void BM_EngineResidentWithQueue(benchmark::State& state) {
    qensub_test::TemporaryFolder root;
    // One serialized detection under 100,000 uuids: nothing is due, so the engine never rebuilds them.
    if (!queueDirectly(root.path(), copiesOfOne(kQueuedForMemory, 0), kFarDelay))
        return state.SkipWithError("cannot fill the queue");
    for (auto _ : state) {
        Engine engine(root.path());
        if (!engine.start()) return state.SkipWithError("the engine did not start");
        // Once it serves, a submission handed over shows the queue is open and in use.
        const Blob extra = detection(nginx().url("/ok"), kFarDelay);
        ZCFObject<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, kEngineMessagePortName));
        ZCFObject<CFDataRef> data(
            CFDataCreate(nullptr, extra.bytes.data(), static_cast<CFIndex>(extra.bytes.size())));
        if (!port || CFMessagePortSendRequest(port, kEngineMessageSubmission, data, 30.0, 0.0, nullptr,
                                              nullptr) != kCFMessagePortSuccess)
            return state.SkipWithError("the engine did not take a submission");
        gResidentMiB = static_cast<double>(residentKiB(engine.pid())) / 1024.0;
    }
    state.counters["VmRSS MiB"] = gResidentMiB;
}
BENCHMARK(BM_EngineResidentWithQueue)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The peers' scripts are found below the source tree (as CTest tells the tests).
    std::string source = __FILE__;
    setenv("QENSUB_SOURCE_DIR", source.substr(0, source.rfind("/bench/")).c_str(), 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double engineIngest = reporter.time("BM_IngestEngineEightClients/iterations:4/manual_time");
    const double fullIngest =
        reporter.time("BM_IngestEngineEightClientsQueueOf50000/iterations:4/manual_time");
    const double plainIngest = reporter.time("BM_IngestPlainSQLiteLoop/iterations:4/manual_time");
    if (engineIngest > 0 && plainIngest > 0)
        std::printf("ingest from %d clients: ratio %.2f (submissions per second engine / plain SQLite loop, "
                    "target >= 2.0)\n",
                    kClients, plainIngest / engineIngest);
    if (!gIngestRatios.empty())
        std::printf("ingest in alternating blocks: ratio %.2f, middle half %.2f to %.2f over %zu pairs "
                    "(submissions per second engine / plain SQLite loop, target >= 2.0)\n",
                    gIngestRatios.quantile(0.5), gIngestRatios.quantile(0.25), gIngestRatios.quantile(0.75),
                    gIngestRatios.size());
    if (engineIngest > 0 && fullIngest > 0)
        std::printf(
            "ingest with %d queued: ratio %.2f (submissions per second with them / with an empty queue, "
            "target >= 0.8)\n",
            kQueuedForIngest, engineIngest / fullIngest);
    if (!gQueueLengthRatios.empty())
        std::printf(
            "ingest with %d queued in alternating blocks: ratio %.2f, middle half %.2f to %.2f over %zu "
            "pairs (submissions per second with them / with an empty queue, target >= 0.8)\n",
            kQueuedForIngest, gQueueLengthRatios.quantile(0.5), gQueueLengthRatios.quantile(0.25),
            gQueueLengthRatios.quantile(0.75), gQueueLengthRatios.size());
    const double plainDelivery = reporter.time("BM_DeliveryPlainCurlToNginx/iterations:3/manual_time");
    for (const char* parallel : {"0", "4"}) {
        const double engineDelivery = reporter.time(std::string("BM_DeliveryEngineToNginx/parallel:") +
                                                    parallel + "/iterations:3/manual_time");
        if (engineDelivery > 0 && plainDelivery > 0)
            std::printf(
                "delivery of %d detections to nginx, engine --parallel %s: ratio %.2f (time engine / plain "
                "libcurl loop on one kept-alive connection, target <= 1.1)\n",
                kDeliveries, parallel[0] == '0' ? "default (16)" : parallel, engineDelivery / plainDelivery);
    }
    if (gDeliveryOurs > 0 && gDeliveryPlain > 0)
        std::printf("delivery in alternating blocks, engine --parallel default (16): ratio %.2f (time engine "
                    "/ plain libcurl loop on one kept-alive connection, target <= 1.1)\n",
                    gDeliveryOurs / gDeliveryPlain);
    if (gResidentMiB > 0)
        std::printf("engine resident with %d submissions queued: %.1f MiB (target < 64)\n", kQueuedForMemory,
                    gResidentMiB);
    benchmark::Shutdown();
    return 0;
}
