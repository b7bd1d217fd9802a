// Transport benchmarks: a detection's request (the 36 "X-" header fields and the six fields of its
// options) sent 1,000 times in a row through HTTPTransmission and HTTPHeaderFormatter, beside a plain
// libcurl easy-handle loop sending the same bytes, each to nginx and to the tests' recording server;
// 100 transmissions at once on one run loop; internet-time parsing and formatting (beside a formatter
// built per call); base64 and MD5 throughput against OpenSSL on the same buffers. The POST benchmarks
// also count the heap allocations of each request (malloc, calloc and realloc calls of the process).
#include <QenSubmission/QenSubmission.h>

#include <QenBase/ZCFObject.h>
#include <Servers.h>
#include <benchmark/benchmark.h>

#include "CurlFieldsPost.h"
#include "RunTimesReporter.h"
#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Allocation counting: malloc is wrapped (glibc's own entry points do the work); the count runs while
// a POST benchmark measures.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<long long> gAllocations{0};
}

extern "C" void* malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
#define QENSUB_BENCH_COUNTS_ALLOCATIONS 1
#endif

using namespace QenSubSDK;

namespace {

// Allocations per iteration of the benchmark's loop, as a counter, and kept in *kept for the summary.
class AllocationCount {
public:
    AllocationCount(benchmark::State& state, double* kept) : _state(state), _kept(kept) {
#ifdef QENSUB_BENCH_COUNTS_ALLOCATIONS
        _start = gAllocations.load();
#endif
    }
    ~AllocationCount() {
#ifdef QENSUB_BENCH_COUNTS_ALLOCATIONS
        if (_state.iterations() == 0) return;
        const double perPost =
            static_cast<double>(gAllocations.load() - _start) / static_cast<double>(_state.iterations());
        _state.counters["allocations per POST"] = perPost;
        *_kept = perPost;
#endif
    }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

private:
    benchmark::State& _state;
    double* _kept;
    long long _start = 0;
};

// The peers, started once for the whole program on ephemeral ports.
struct Peers {
    qensub_test::RecordingServer recording;
    qensub_test::NginxServer nginx;
};

Peers& peers() {
    static Peers shared;
    return shared;
}

enum class Peer { Recording, Nginx };

// A new connection for each request, or one kept alive from request to request.
enum class Connection { New, KeptAlive };

std::string target(Peer peer) {
    return peer == Peer::Nginx ? peers().nginx.url("/ok") : peers().recording.url("/detection");
}

class BenchSubmission : public Submission {
public:
    bool copyServicesForUploadingSubmission(Transmission**, Formatter**, CFDictionaryRef*) override {
        return false;
    }
};

using FieldList = std::vector<std::pair<const char*, const char*>>;

// The fields a detection's options give every request.
const FieldList kOptionFields = {
    {"Accept-Encoding", "gzip,deflate"},
    {"Accept", "application/*, text/*"},
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache, no-transform"},
    {"Script-Name", "/cgi-bin/detection"},
    {"User-Agent", "Mac Submission Engine DIS Client \"1.0.0\".667"},
};

// A detection's 36 named data keys with values of typical lengths, already rendered as text (numbers
// and dates as the header path writes them), so that both sides send the same bytes.
const FieldList kDetectionFields = {
    {"X-Platform-GUID", "{5C1E0B6E-2A53-4A8E-9E6B-7D3E5B1B6C2A}"},
    {"X-Platform-EnterpriseID", "ENT-0042-7781"},
    {"X-Platform-Correlator", "c0ffee00-1234-5678-9abc-def012345678"},
    {"X-Platform-System", "10.15.7"},
    {"X-Platform-Language", "English"},
    {"X-Platform-Country", "1"},
    {"X-Platform-Processor", "Intel(R) Core(TM) i7-8850H CPU @ 2.60GHz"},
    {"X-Platform-Scanner", "Orvik Internet Security"},
    {"X-Scan-Technology", "AutoProtect"},
    {"X-Scan-Engine-Version", "21.4.1187"},
    {"X-Client-SCD-Sequence", "20210912"},
    {"X-Date-Created", "Sun, 12 Sep 2021 10:04:31 GMT"},
    {"X-Date-Modified", "Sat, 11 Sep 2021 22:17:05 GMT"},
    {"X-Date-Quarantined", "Sun, 12 Sep 2021 10:04:33 GMT"},
    {"X-Date-Detected", "Sun, 12 Sep 2021 10:04:31 GMT"},
    {"X-Sample-Category", "executable"},
    {"X-Date-Submitted", "Sun, 12 Sep 2021 10:05:00 GMT"},
    {"X-Sample-Checksum", "d41d8cd98f00b204e9800998ecf8427e"},
    {"X-SubmissionRetry-Count", "0"},
    {"X-Checksum-Method", "md5"},
    {"X-Content-Checksum", "900150983cd24fb0d6963f7d28e17f72"},
    {"X-Scan-Signatures-Sequence", "210912001"},
    {"X-Scan-Signatures-Version", "2021.09.12.1"},
    {"X-Client-Scan-Signatures-Sequence", "210911003"},
    {"X-Client-Scan-Signatures-Version", "2021.09.11.3"},
    {"X-Client-Scan-Technology", "AutoProtect"},
    {"X-Scan-Sub-Engine", "Heuristic"},
    {"X-Client-Scan-Sub-Engine", "Heuristic"},
    {"X-Scan-Threat-Categories", "Trojan.GenericKD.46542115"},
    {"X-Client-Scan-Threat-Categories", "Trojan.GenericKD.46542115"},
    {"X-Customer-Type", "Consumer"},
    {"X-Customer-Name", "Someone Example"},
    {"X-Customer-Identifier", "CUST-000123456"},
    {"X-Customer-Contact-Name", "Someone Example"},
    {"X-Customer-Contact-Email", "someone@example.com"},
    {"X-Customer-Contact-Telephone", "+1 555 0100"},
};

CFStringRef cfString(const std::string& text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// A detection's options: POST, HTTP/1.1, one URL and the six option fields; the persistent-connection
// option for kept-alive connections.
ZCFObject<CFDictionaryRef> postOptions(const std::string& url, Connection connection = Connection::New) {
    ZCFObject<CFMutableDictionaryRef> options(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ZCFObject<CFMutableDictionaryRef> headers(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (const auto& field : kOptionFields) {
        ZCFObject<CFStringRef> name(cfString(field.first)), value(cfString(field.second));
        CFDictionarySetValue(headers, name, value);
    }
    ZCFObject<CFStringRef> text(cfString(url));
    ZCFObject<CFURLRef> requestURL(CFURLCreateWithString(kCFAllocatorDefault, text, nullptr));
    CFDictionarySetValue(options, kQenSubSDKSubmissionURLKey, requestURL);
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsMethodKey, CFSTR("POST"));
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsVersionKey, kCFHTTPVersion1_1);
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsHeadersKey, headers);
    if (connection == Connection::KeptAlive)
        CFDictionarySetValue(options, kCFStreamPropertyHTTPAttemptPersistentConnection, kCFBooleanTrue);
    return ZCFObject<CFDictionaryRef>(options.release());
}

struct Waiter {
    int done = 0;
    static void callback(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                         CFDictionaryRef) {
        ++static_cast<Waiter*>(observer)->done;
    }
    Waiter() {
        CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), this, callback,
                                        kQenSubmissionDoneNotificationName, nullptr,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~Waiter() { CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this); }
    void waitFor(int count) {
        while (done < count)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
    }
};

// The detection's fields as CF strings, made once: the benchmark measures the transport, not their
// creation.
struct DetectionValues {
    std::vector<ZCFObject<CFStringRef>> names, values;
    DetectionValues() {
        for (const auto& field : kDetectionFields) {
            names.emplace_back(cfString(field.first));
            values.emplace_back(cfString(field.second));
        }
    }
};

const DetectionValues& detectionValues() {
    static DetectionValues shared;
    return shared;
}

void startPost(CFDictionaryRef options, Submission* submission, std::vector<HTTPTransmission*>& started) {
    HTTPTransmission* transmission = new HTTPTransmission;
    transmission->initializeWithOptions(options);
    HTTPHeaderFormatter formatter;
    const DetectionValues& detection = detectionValues();
    for (size_t i = 0; i < detection.names.size(); ++i)
        formatter.formatSubmissionValue(detection.names[i], detection.values[i], transmission);
    formatter.finalize(transmission);
    transmission->beginSend(submission, CFRunLoopGetCurrent());
    started.push_back(transmission);
}

// Sends the detection through a new HTTPTransmission and waits for its "done" notification.
class TransmissionSender {
public:
    explicit TransmissionSender(Peer peer, Connection connection = Connection::New)
        : _options(postOptions(target(peer), connection)), _submission(new BenchSubmission) {}
    ~TransmissionSender() { _submission->Release(); }
    void send() {
        std::vector<HTTPTransmission*> started;
        startPost(_options, _submission, started);
        _waiter.waitFor(_waiter.done + 1);
        started[0]->Release();
    }

private:
    ZCFObject<CFDictionaryRef> _options;
    BenchSubmission* _submission;
    Waiter _waiter;
};

// The same request on one easy handle with the same connection policy (a new connection each time, as
// the transmission makes without the persistent-connection option, or one kept alive).
class CurlSender : public CurlFieldsPost {
public:
    explicit CurlSender(Peer peer, Connection connection = Connection::New)
        : CurlFieldsPost(target(peer), fieldLines(), connection == Connection::New) {}

private:
    static std::vector<std::string> fieldLines() {
        std::vector<std::string> lines;
        for (const FieldList* list : {&kOptionFields, &kDetectionFields}) {
            for (const auto& field : *list)
                lines.push_back(std::string(field.first) + ": " + field.second);
        }
        return lines;
    }
};

// Allocations per POST to each peer by connection policy, ours and plain libcurl.
double gOursAllocations[2][2] = {}, gPlainAllocations[2][2] = {};

void BM_DetectionPostsHTTPTransmission(benchmark::State& state, Peer peer, Connection connection) {
    TransmissionSender sender(peer, connection);
    sender.send(); // the connection, the handles and the caches of the first request are not counted
    AllocationCount count(state, &gOursAllocations[static_cast<int>(peer)][static_cast<int>(connection)]);
    for (auto _ : state)
        sender.send();
}

void BM_DetectionPostsPlainCurl(benchmark::State& state, Peer peer, Connection connection) {
    CurlSender sender(peer, connection);
    if (!sender.send()) state.SkipWithError("curl failed");
    AllocationCount count(state, &gPlainAllocations[static_cast<int>(peer)][static_cast<int>(connection)]);
    for (auto _ : state)
        if (!sender.send()) state.SkipWithError("curl failed");
}

// Side by side, ours first, against each peer.
BENCHMARK_CAPTURE(BM_DetectionPostsHTTPTransmission, nginx, Peer::Nginx, Connection::New)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectionPostsPlainCurl, nginx, Peer::Nginx, Connection::New)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectionPostsHTTPTransmission, nginx_kept_alive, Peer::Nginx, Connection::KeptAlive)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectionPostsPlainCurl, nginx_kept_alive, Peer::Nginx, Connection::KeptAlive)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectionPostsHTTPTransmission, recording, Peer::Recording, Connection::New)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectionPostsPlainCurl, recording, Peer::Recording, Connection::New)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// The time of each side in the alternating benchmarks, in seconds, by connection policy.
double gAlternatingOurs[2] = {}, gAlternatingPlain[2] = {};

// Each iteration sends a block of 50 detections to nginx through HTTPTransmission, then 50 through
// the plain loop, timing each block: both sides meet the same load of the machine, which on a busy
// one drifts more between the separate benchmarks above than between two blocks.
void BM_DetectionPostsAlternatingToNginx(benchmark::State& state, Connection connection) {
    TransmissionSender ours(Peer::Nginx, connection);
    CurlSender plain(Peer::Nginx, connection);
    const int policy = static_cast<int>(connection);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 50; ++i)
            ours.send();
        const Clock::time_point middle = Clock::now();
        for (int i = 0; i < 50; ++i)
            if (!plain.send()) state.SkipWithError("curl failed");
        const Clock::time_point end = Clock::now();
        gAlternatingOurs[policy] += std::chrono::duration<double>(middle - start).count();
        gAlternatingPlain[policy] += std::chrono::duration<double>(end - middle).count();
    }
}
BENCHMARK_CAPTURE(BM_DetectionPostsAlternatingToNginx, new_connections, Connection::New)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetectionPostsAlternatingToNginx, kept_alive, Connection::KeptAlive)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void BM_HundredTransmissionsAtOnce(benchmark::State& state) {
    ZCFObject<CFDictionaryRef> options = postOptions(peers().recording.url("/many"));
    BenchSubmission* submission = new BenchSubmission;
    Waiter waiter;
    for (auto _ : state) {
        std::vector<HTTPTransmission*> started;
        const int before = waiter.done;
        for (int i = 0; i < 100; ++i)
            startPost(options, submission, started);
        waiter.waitFor(before + 100);
        for (HTTPTransmission* each : started)
            each->Release();
    }
    state.counters["completed per iteration"] =
        static_cast<double>(waiter.done) / static_cast<double>(state.iterations());
    submission->Release();
}
BENCHMARK(BM_HundredTransmissionsAtOnce)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InternetTimeParse(benchmark::State& state) {
    for (auto _ : state) {
        ZCFObject<CFDateRef> date(HTTP::copyDateForInternetTime(CFSTR("Sun, 06 Nov 1994 08:49:37 GMT")));
        benchmark::DoNotOptimize(date.get());
    }
}
BENCHMARK(BM_InternetTimeParse);

void BM_InternetTimeFormat(benchmark::State& state) {
    for (auto _ : state) {
        ZCFObject<CFStringRef> text(HTTP::copyInternetTimeForAbsTime(652000000));
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_InternetTimeFormat);

// The baseline of both: the output form written by a date formatter built for the call, as the text
// was made before it was written directly.
void BM_InternetTimeFormatterPerCall(benchmark::State& state) {
    for (auto _ : state) {
        ZCFObject<CFLocaleRef> locale(CFLocaleCreate(kCFAllocatorDefault, CFSTR("en_US-POSIX")), true);
        ZCFObject<CFDateFormatterRef> formatter(CFDateFormatterCreate(kCFAllocatorDefault, locale,
                                                                      kCFDateFormatterNoStyle,
                                                                      kCFDateFormatterNoStyle),
                                                true);
        CFDateFormatterSetFormat(formatter, CFSTR("EEE, d MMM yyyy HH:mm:ss 'GMT'"));
        ZCFObject<CFTimeZoneRef> zone(CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0), true);
        CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, zone);
        ZCFObject<CFStringRef> text(
            CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, formatter, 652000000));
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_InternetTimeFormatterPerCall);

// A year the text is not written directly for: the thread's formatter writes it.
void BM_InternetTimeFormatYear1500(benchmark::State& state) {
    for (auto _ : state) {
        ZCFObject<CFStringRef> text(HTTP::copyInternetTimeForAbsTime(-15800000000.0));
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_InternetTimeFormatYear1500);

const std::vector<unsigned char>& buffer() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(1 << 20);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return b;
    }();
    return bytes;
}

void BM_Base64Ours(benchmark::State& state) {
    const auto& bytes = buffer();
    for (auto _ : state) {
        ZCFObject<CFStringRef> text(HTTP::copyBase64ForData(bytes.data(), bytes.size()));
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64Ours);

void BM_Base64OpenSSL(benchmark::State& state) {
    const auto& bytes = buffer();
    std::vector<unsigned char> out(bytes.size() / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64OpenSSL);

void BM_MD5Ours(benchmark::State& state) {
    const auto& bytes = buffer();
    ZCFObject<CFDataRef> data(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    for (auto _ : state) {
        ZCFObject<CFMutableStringRef> text(HTTP::copyMD5HexStringForData(data));
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MD5Ours);

void BM_MD5OpenSSL(benchmark::State& state) {
    const auto& bytes = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MD5OpenSSL);

} // namespace

int main(int argc, char** argv) {
    // The peers' scripts are found below the source tree (as CTest tells the tests).
    std::string source = __FILE__;
    setenv("QENSUB_SOURCE_DIR", source.substr(0, source.rfind("/bench/")).c_str(), 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* what;
        const char* ours;
        const char* baseline;
        const char* reading;
        bool comparesTimes; // true: ours / baseline time; false: baseline time / ours (a speed ratio)
    };
    const Pair pairs[] = {
        {"1,000 detection POSTs to nginx", "BM_DetectionPostsHTTPTransmission/nginx/iterations:1000",
         "BM_DetectionPostsPlainCurl/nginx/iterations:1000", "time ours / plain libcurl, target <= 1.05",
         true},
        {"1,000 detection POSTs to nginx over a kept-alive connection",
         "BM_DetectionPostsHTTPTransmission/nginx_kept_alive/iterations:1000",
         "BM_DetectionPostsPlainCurl/nginx_kept_alive/iterations:1000",
         "time ours / plain libcurl, target <= 1.05", true},
        {"1,000 detection POSTs to the recording server",
         "BM_DetectionPostsHTTPTransmission/recording/iterations:1000",
         "BM_DetectionPostsPlainCurl/recording/iterations:1000", "time ours / plain libcurl, target <= 1.05",
         true},
        {"base64", "BM_Base64Ours", "BM_Base64OpenSSL", "speed ours / EVP_EncodeBlock, target >= 0.8", false},
        {"MD5", "BM_MD5Ours", "BM_MD5OpenSSL", "speed ours / EVP MD5, target >= 0.8", false},
    };
    for (const Pair& pair : pairs) {
        const double ours = reporter.time(pair.ours);
        const double baseline = reporter.time(pair.baseline);
        if (ours <= 0 || baseline <= 0) continue;
        std::printf("%s: ratio %.2f (%s)\n", pair.what,
                    pair.comparesTimes ? ours / baseline : baseline / ours, pair.reading);
    }
    const double format = reporter.time("BM_InternetTimeFormat");
    const double perCall = reporter.time("BM_InternetTimeFormatterPerCall");
    if (format > 0 && perCall > 0)
        std::printf("internet time written: %.0f ns per call, target <= 1000; ratio %.4f (time ours / a "
                    "formatter built per call)\n",
                    format, format / perCall);
    if (reporter.time("BM_InternetTimeParse") > 0)
        std::printf("internet time read: %.0f ns per call, target <= 1000\n",
                    reporter.time("BM_InternetTimeParse"));
    const char* const policies[2] = {"new connections", "a kept-alive connection"};
    for (int policy = 0; policy < 2; ++policy) {
        const double ours = gOursAllocations[static_cast<int>(Peer::Nginx)][policy];
        const double plain = gPlainAllocations[static_cast<int>(Peer::Nginx)][policy];
        if (ours <= 0 || plain <= 0) continue;
        std::printf(
            "allocations per detection POST to nginx, %s: ours %.1f, plain libcurl %.1f (target: ours "
            "<= 40)\n",
            policies[policy], ours, plain);
    }
    for (int policy = 0; policy < 2; ++policy) {
        if (gAlternatingOurs[policy] <= 0 || gAlternatingPlain[policy] <= 0) continue;
        std::printf("2,000 detection POSTs to nginx in alternating blocks of 50, %s: ratio %.2f (time ours / "
                    "plain libcurl, target <= 1.05)\n",
                    policies[policy], gAlternatingOurs[policy] / gAlternatingPlain[policy]);
    }
    benchmark::Shutdown();
    return 0;
}
