// Transport benchmarks: sequential POSTs through HTTPTransmission against a plain libcurl loop sending
// the same requests to the same local recording server; 100 transmissions at once on one run loop;
// internet-time parsing and formatting; base64 and MD5 throughput against OpenSSL on the same buffers.
#include <QenSubmission/QenSubmission.h>

#include <QenBase/ZCFObject.h>
#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"
#include <curl/curl.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace QenSubSDK;

namespace {

// The recording server of the tests, started once for the whole program on an ephemeral port.
class Server {
public:
    Server() {
        std::string source = __FILE__;
        source = source.substr(0, source.rfind("/bench/"));
        char folder[] = "/tmp/bench_transport.XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        _folder = folder;
        int output[2];
        if (pipe(output) != 0) std::abort();
        _pid = fork();
        if (_pid == 0) {
            dup2(output[1], 1);
            ::close(output[0]);
            execlp("python3", "python3", (source + "/tests/servers/recording_server.py").c_str(),
                   (_folder + "/requests").c_str(), (_folder + "/answers").c_str(), nullptr);
            _exit(127);
        }
        ::close(output[1]);
        FILE* lines = fdopen(output[0], "r");
        if (lines == nullptr || fscanf(lines, "PORT %d", &_port) != 1) std::abort();
        fclose(lines);
    }
    ~Server() {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
        std::system(("rm -rf " + _folder).c_str());
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }

private:
    std::string _folder;
    pid_t _pid = -1;
    int _port = 0;
};

Server& server() {
    static Server shared;
    return shared;
}

class BenchSubmission : public Submission {
public:
    bool copyServicesForUploadingSubmission(Transmission**, Formatter**, CFDictionaryRef*) override {
        return false;
    }
};

// A detection-sized report: a dozen "X-" header fields of typical lengths.
const std::vector<std::pair<const char*, const char*>> kDetectionFields = {
    {"X-Product", "Orvik Internet Security"},
    {"X-Version", "21.4.1187"},
    {"X-Language", "en"},
    {"X-Channel", "retail"},
    {"X-OS", "10.15.7"},
    {"X-Machine", "5C1E0B6E-2A53-4A8E-9E6B-7D3E5B1B6C2A"},
    {"X-Detection", "Trojan.GenericKD.46542115"},
    {"X-Path", "/Users/someone/Downloads/installer.dmg"},
    {"X-SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"X-Action", "quarantined"},
    {"X-Engine", "2021.09.12.1"},
    {"X-Count", "1"},
};

CFStringRef cfString(const std::string& text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

ZCFObject<CFDictionaryRef> postOptions(const std::string& target) {
    ZCFObject<CFMutableDictionaryRef> options(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ZCFObject<CFStringRef> text(cfString(target));
    ZCFObject<CFURLRef> url(CFURLCreateWithString(kCFAllocatorDefault, text, nullptr));
    CFDictionarySetValue(options, kQenSubSDKSubmissionURLKey, url);
    CFDictionarySetValue(options, kQenHTTPTransmissionOptionsMethodKey, CFSTR("POST"));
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

void startPost(CFDictionaryRef options, Submission* submission, std::vector<HTTPTransmission*>& started) {
    HTTPTransmission* transmission = new HTTPTransmission;
    transmission->initializeWithOptions(options);
    HTTPHeaderFormatter formatter;
    for (const auto& field : kDetectionFields) {
        ZCFObject<CFStringRef> name(cfString(field.first)), value(cfString(field.second));
        formatter.formatSubmissionValue(name, value, transmission);
    }
    formatter.finalize(transmission);
    transmission->beginSend(submission, CFRunLoopGetCurrent());
    started.push_back(transmission);
}

void BM_SequentialPostsHTTPTransmission(benchmark::State& state) {
    ZCFObject<CFDictionaryRef> options = postOptions(server().url("/detection"));
    BenchSubmission* submission = new BenchSubmission;
    Waiter waiter;
    for (auto _ : state) {
        std::vector<HTTPTransmission*> started;
        startPost(options, submission, started);
        waiter.waitFor(waiter.done + 1);
        started[0]->Release();
    }
    submission->Release();
}
BENCHMARK(BM_SequentialPostsHTTPTransmission)->Iterations(1000)->Unit(benchmark::kMicrosecond);

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BM_SequentialPostsPlainCurl(benchmark::State& state) {
    const std::string url = server().url("/detection");
    CURL* easy = curl_easy_init();
    curl_slist* fields = nullptr;
    for (const auto& field : kDetectionFields)
        fields = curl_slist_append(fields, (std::string(field.first) + ": " + field.second).c_str());
    for (auto _ : state) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0); // as the transmission sends
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl failed");
    }
    curl_slist_free_all(fields);
    curl_easy_cleanup(easy);
}
BENCHMARK(BM_SequentialPostsPlainCurl)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_HundredTransmissionsAtOnce(benchmark::State& state) {
    ZCFObject<CFDictionaryRef> options = postOptions(server().url("/many"));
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
        {"1,000 sequential POSTs", "BM_SequentialPostsHTTPTransmission/iterations:1000",
         "BM_SequentialPostsPlainCurl/iterations:1000", "time ours / plain libcurl, target <= 1.2", true},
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
    benchmark::Shutdown();
    return 0;
}
