// The submission kinds: constructing a DIS detection (its platform facts served from their caches),
// a detection through the whole delivery order up to beginSend (services, initialize, prepare, one
// header per value, finalize), a statistics ping's setSubmissionDataValues with "*" (without and with
// a product in the registry) and its formatter's finalize. Baselines doing the same work by hand: the
// detection's values put into a plain CF dictionary, and the ping's query escaped with curl_easy_escape.
// Prints the ratios and the heap that one detection and one filled ping hold. Every path lives below a
// temporary root.
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "HeapCounter.h"
#include "RunTimesReporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using QenSubSDK::DIS::Detection;
using QenSubSDK::StatPing::Submission;

// The registry folder below the temporary root.
std::string gRegistryFolder;

// A temporary root for the data store, the system files and the automation folder.
void useTemporaryRoot() {
    // Static because the exit handler uses it without capturing it. It is constructed before the
    // handler is registered, so at exit the handler runs first and the string is destroyed after
    // it. mkdtemp writes the final name over the six X characters in place, hence the writable
    // pointer into the string.
    static std::string root = "/tmp/bench_kinds.XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    QenSubSDK::SetPersistentStateRoot(root.c_str());
    // Only the name is put together here. writeModule creates the folder when a benchmark needs a
    // product, and that benchmark removes it again.
    gRegistryFolder = root + QENSUB_REGISTRY_FOLDER;
}

void pointAtServer(QenSubSDK::Submission& submission) {
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionServerNameKey, CFSTR("127.0.0.1"));
    submission.setProperty(QenSubSDK::kQenSubSDKSubmissionServerURIKey, CFSTR("/dis/ping"));
}

void BM_DetectionConstruction(benchmark::State& state) {
    // Kept for the whole benchmark: constructing it fills the platform caches before the first
    // timed construction.
    ZStSharedObject<Detection> warm(new Detection, false);
    for (auto _ : state) {
        auto* detection = new Detection;
        benchmark::DoNotOptimize(detection);
        // Release gives up the only reference, so the measured time covers destroying the
        // detection as well as constructing it.
        detection->Release();
    }
}
BENCHMARK(BM_DetectionConstruction);

// What construction stores, put into a plain dictionary from the cached facts.
void BM_BaselineDetectionDictionary(benchmark::State& state) {
    // Fills the same caches as in the benchmark above, so the getters below cost no more here than
    // they do there.
    ZStSharedObject<Detection> warm(new Detection, false);
    for (auto _ : state) {
        // The CFType callbacks make the dictionary retain what it is given. That is why the number
        // and the date can be released right after they are put in.
        CFMutableDictionaryRef data = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(data, CFSTR("X-Platform-GUID"), QenSubSDK::DIS::Base::getPlatformGUID());
        CFDictionarySetValue(data, CFSTR("X-Platform-System"), QenSubSDK::DIS::Base::getPlatformVersion());
        CFDictionarySetValue(data, CFSTR("X-Platform-Processor"), QenSubSDK::DIS::Base::getPlatformCPU());
        int country = 0;
        // One call gives two facts: it returns the language and writes the country into its
        // argument.
        CFStringRef language = QenSubSDK::DIS::Base::getPlatformCountryCode(country);
        CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &country);
        CFDictionarySetValue(data, CFSTR("X-Platform-Country"), number);
        CFRelease(number);
        // The language may be null, and a dictionary with these callbacks cannot retain a null
        // value, so the entry is then left out.
        if (language != nullptr) CFDictionarySetValue(data, CFSTR("X-Platform-Language"), language);
        CFDateRef now = CFDateCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent());
        CFDictionarySetValue(data, CFSTR("X-Date-Created"), now);
        CFRelease(now);
        CFDictionarySetValue(data, CFSTR("X-Checksum-Method"), CFSTR("md5"));
        benchmark::DoNotOptimize(data);
        CFRelease(data);
    }
}
BENCHMARK(BM_BaselineDetectionDictionary);

void BM_DetectionDeliveryUpToBeginSend(benchmark::State& state) {
    ZStSharedObject<Detection> warm(new Detection, false);
    for (auto _ : state) {
        // A new detection in each iteration, so that every pass goes through the full order of
        // steps from a fresh state.
        ZStSharedObject<Detection> detection(new Detection, false);
        pointAtServer(*detection);
        detection->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("signature"));
        // The three raw pointers receive references that the caller owns. The holders below take
        // them over right after the call succeeds and release them at the end of the iteration,
        // the formatter before the transmission it was used with.
        QenSubSDK::Transmission* rawTransmission = nullptr;
        QenSubSDK::Formatter* rawFormatter = nullptr;
        CFDictionaryRef rawOptions = nullptr;
        if (!detection->copyServicesForUploadingSubmission(&rawTransmission, &rawFormatter, &rawOptions)) {
            // SkipWithError only marks the run as failed and does not leave the loop, so the break
            // is needed to keep the null services from being used.
            state.SkipWithError("no services");
            break;
        }
        ZStSharedObject<QenSubSDK::Transmission> transmission(rawTransmission, false);
        ZStSharedObject<QenSubSDK::Formatter> formatter(rawFormatter, false);
        ZCFObject<CFDictionaryRef> options(rawOptions);
        // The order matters from here on: the transmission gets its options, then the detection
        // prepares transmission and formatter, then the values are formatted, and finalize comes
        // last.
        transmission->initializeWithOptions(options);
        detection->prepareForTransmission(transmission, formatter);
        // Both start as null so that the delete[] calls below do no harm if no arrays are handed
        // out.
        const void** keys = nullptr;
        const void** values = nullptr;
        // Gives two parallel arrays, where keys[i] belongs to values[i]. The caller owns both the
        // arrays and a reference to each entry, so the loop releases the entries and the arrays
        // are deleted after it.
        const CFIndex count = detection->copyAllSubmissionData(keys, values);
        for (CFIndex i = 0; i < count; ++i) {
            formatter->formatSubmissionValue(keys[i], values[i], transmission);
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        delete[] keys;
        delete[] values;
        // The measurement ends here, with the request complete but not sent.
        formatter->finalize(transmission);
    }
}
BENCHMARK(BM_DetectionDeliveryUpToBeginSend);

// Returns a dictionary that the caller must release; the callers here hand it to a ZCFObject. The
// count of 2 must match both arrays, whose entries are paired by position. The arrays may live on
// the stack because CFDictionaryCreate copies the pointers and retains what they point to.
CFDictionaryRef newAllStandardValues() {
    const void* keys[] = {QenSubSDK::StatPing::kAllStandardKeysKey,
                          QenSubSDK::StatPing::kModuleIDSubmissionValueKey};
    const void* values[] = {kCFBooleanTrue, CFSTR("Scan")};
    return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// Runs with no product in the registry. Benchmarks run in the order they are registered unless
// told otherwise, and the only one that writes modules removes them before it returns.
void BM_StatPingSetAllStandardValues(benchmark::State& state) {
    ZCFObject<CFDictionaryRef> values(newAllStandardValues());
    for (auto _ : state) {
        // The ping is new each time, so that no value set in an earlier iteration is found in
        // place; its construction and release are part of the time. The dictionary of values is
        // shared by all iterations.
        ZStSharedObject<Submission> ping(new Submission, false);
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("configured"));
        ping->setSubmissionDataValues(values, CFSTR("x"), static_cast<const void*>(nullptr));
    }
}
BENCHMARK(BM_StatPingSetAllStandardValues);

// A module file of the product registry, written as a binary property list.
void writeModule(const std::string& identifier,
                 const std::vector<std::pair<CFStringRef, CFStringRef>>& entries) {
    ZCFObject<CFMutableDictionaryRef> module(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (const auto& [key, value] : entries)
        CFDictionarySetValue(module, key, value);
    // Gives null when the dictionary cannot be written as a property list. The check below stops
    // the program in that case, or when the file cannot be opened, since the benchmark would
    // otherwise measure a registry without its product.
    ZCFObject<CFDataRef> bytes(CFPropertyListCreateData(kCFAllocatorDefault, module.get(),
                                                        kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    std::filesystem::create_directories(gRegistryFolder);
    std::FILE* file = std::fopen((gRegistryFolder + "/" + identifier + ".plist").c_str(), "wb");
    if (file == nullptr || !bytes) std::abort();
    std::fwrite(CFDataGetBytePtr(bytes), 1, static_cast<size_t>(CFDataGetLength(bytes)), file);
    std::fclose(file);
}

// The same with the default product and its layout in the registry, as on a machine with the product.
void BM_StatPingSetAllStandardValuesWithAProduct(benchmark::State& state) {
    // The library may call this function several times while it settles on a number of iterations,
    // so each call writes both modules anew and removes them at its end. The Layout entry holds
    // the identifier of the second module, which ties the two files together.
    writeModule("com.qenvale.OrvikInternetSecurity", {{CFSTR("Type"), CFSTR("Product")},
                                                      {CFSTR("Name"), CFSTR("Orvik Internet Security")},
                                                      {CFSTR("Version"), CFSTR("4.2f7")},
                                                      {CFSTR("Language"), CFSTR("en")},
                                                      {CFSTR("Layout"), CFSTR("com.qenvale.orvik.layout")}});
    writeModule("com.qenvale.orvik.layout", {{CFSTR("Type"), CFSTR("Layout")},
                                             {CFSTR("Name"), CFSTR("Orvik Home")},
                                             {CFSTR("Language"), CFSTR("en")},
                                             {CFSTR("Channel"), CFSTR("retail")}});
    ZCFObject<CFDictionaryRef> values(newAllStandardValues());
    for (auto _ : state) {
        ZStSharedObject<Submission> ping(new Submission, false);
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("configured"));
        ping->setSubmissionDataValues(values, CFSTR("x"), static_cast<const void*>(nullptr));
    }
    // Without this, reportHeap, which runs later, would fill its pings with the product present
    // and give a different figure.
    std::filesystem::remove_all(gRegistryFolder);
}
BENCHMARK(BM_StatPingSetAllStandardValuesWithAProduct);

// The query parameters of a typical ping.
const std::vector<std::pair<const char*, const char*>> kPingValues = {
    {"product", "Orvik Internet Security"},
    {"version", "4.2.7"},
    {"language", "en"},
    {"build", "retail"},
    {"os", "12"},
    {"mid", "68753A44-4D6F-1226-9C60-0050E4C00067"},
    {"a", "0"},
    {"module", "Scan"},
    {"b", "On-demand scan & report"},
    {"Platform", "Linux x86_64"},
};

void BM_StatPingFinalize(benchmark::State& state) {
    // Two parallel vectors, made before the loop so that the cost of creating the strings stays
    // out of the time.
    std::vector<ZCFObject<CFStringRef>> keys;
    std::vector<ZCFObject<CFStringRef>> texts;
    for (const auto& [key, value] : kPingValues) {
        keys.emplace_back(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8), true);
        texts.emplace_back(CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8),
                           true);
    }
    ZCFObject<CFURLRef> url(
        CFURLCreateWithString(kCFAllocatorDefault, CFSTR("http://127.0.0.1:8080/n/p"), nullptr), true);
    // One transmission serves all iterations. The options and the formatter are made anew inside
    // the loop, so their cost counts as part of the measured work.
    ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
    for (auto _ : state) {
        ZCFObject<CFMutableDictionaryRef> options(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(options, QenSubSDK::kQenSubSDKSubmissionURLKey, url.get());
        CFDictionarySetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsMethodKey, CFSTR("GET"));
        ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(new QenSubSDK::StatPing::Formatter(options),
                                                                  false);
        for (size_t i = 0; i < keys.size(); ++i)
            formatter->formatSubmissionValue(keys[i], texts[i], transmission);
        // Must come after the last value, as this is where the query is completed.
        formatter->finalize(transmission);
    }
}
BENCHMARK(BM_StatPingFinalize);

// The same query escaped and joined with libcurl.
void BM_BaselineCurlEscapedQuery(benchmark::State& state) {
    // One handle for the whole run, so that setting it up is not counted against libcurl.
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        std::string urlText = "http://127.0.0.1:8080/n/p?";
        for (const auto& [key, value] : kPingValues) {
            char* name = curl_easy_escape(curl, key, 0);
            // A length of 0 lets libcurl measure the string itself. As an example, "scan & report"
            // becomes "scan%20%26%20report".
            char* escaped = curl_easy_escape(curl, value, 0);
            // The text ends in a question mark only before the first parameter, so only the later
            // ones get a separator. Escaping turns a question mark inside a value into %3F, so no
            // value can upset this test.
            if (urlText.back() != '?') urlText += '&';
            urlText += name;
            urlText += '=';
            urlText += escaped;
            // libcurl allocated these strings, so they must go back through curl_free.
            curl_free(name);
            curl_free(escaped);
        }
        // Parsing the finished text is part of the baseline, so that it too ends with a URL object
        // and not just a string.
        CURLU* parsed = curl_url();
        curl_url_set(parsed, CURLUPART_URL, urlText.c_str(), 0);
        benchmark::DoNotOptimize(parsed);
        curl_url_cleanup(parsed);
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BaselineCurlEscapedQuery);

// Bytes held by one new detection and by one filled statistics ping, measured after warming up.
void reportHeap() {
    if (!submission_test::heapIsCounted()) {
        std::printf("heap per submission: not measured in a sanitizer build\n");
        return;
    }
    // Pays for the shared caches beforehand, so that their memory is not counted as part of one
    // detection.
    ZStSharedObject<Detection> warm(new Detection, false);
    long long detectionBytes = 0;
    // Declared outside the block because the detection must still be alive when held is read, and
    // is released only after the measurement has ended.
    Detection* detection = nullptr;
    {
        submission_test::HeapMeasurement heap;
        detection = new Detection;
        detectionBytes = heap.held();
    }
    detection->Release();

    ZCFObject<CFDictionaryRef> values(newAllStandardValues());
    // Takes the same steps as the measured ping below, so that whatever they set up once is
    // already there. The values dictionary is also made beforehand and stays out of the count.
    ZStSharedObject<Submission> warmPing(new Submission, false);
    warmPing->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("configured"));
    warmPing->setSubmissionDataValues(values, static_cast<const void*>(nullptr));
    long long pingBytes = 0;
    Submission* ping = nullptr;
    {
        submission_test::HeapMeasurement heap;
        ping = new Submission;
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("configured"));
        ping->setSubmissionDataValues(values, static_cast<const void*>(nullptr));
        pingBytes = heap.held();
    }
    ping->Release();
    std::printf(
        "heap per detection: %lld bytes held (target < 16384); per filled statistics ping: %lld bytes held\n",
        detectionBytes, pingBytes);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before everything else, so that no submission is made while the state root is still
    // the machine's own.
    useTemporaryRoot();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Times are in nanoseconds, hence the division by 1,000 for microseconds. Each line is printed
    // only if its times are above zero, which also keeps the ratios from dividing by zero.
    const double construction = reporter.time("BM_DetectionConstruction");
    const double dictionary = reporter.time("BM_BaselineDetectionDictionary");
    if (construction > 0)
        std::printf("detection construction: %.2f us (target < 20 us)\n", construction / 1000.0);
    // The baseline is on top, so a larger ratio is better for the detection: 4 us for the
    // dictionary against 8 us for construction gives 0.50.
    if (construction > 0 && dictionary > 0)
        std::printf("detection construction ratio plain dictionary/ours: %.2f\n", dictionary / construction);
    const double fill = reporter.time("BM_StatPingSetAllStandardValues");
    if (fill > 0)
        std::printf("statistics ping fill with every standard value: %.2f us (target < 20 us)\n",
                    fill / 1000.0);
    const double fillWithProduct = reporter.time("BM_StatPingSetAllStandardValuesWithAProduct");
    if (fillWithProduct > 0)
        std::printf(
            "statistics ping fill with every standard value from a product registry: %.2f us (target < "
            "20 us)\n",
            fillWithProduct / 1000.0);
    const double finalize = reporter.time("BM_StatPingFinalize");
    const double curl = reporter.time("BM_BaselineCurlEscapedQuery");
    // The target is 1 / 1.5: if curl needs 2 us and finalize 3 us, the ratio is 0.67 and just
    // meets it.
    if (finalize > 0 && curl > 0)
        std::printf("statistics ping finalize ratio curl escaping/ours: %.2f (target 0.67 or more: ours "
                    "within 1.5 times curl's)\n",
                    curl / finalize);
    // Runs after all the benchmarks, so its measurements do not overlap with any timed loop.
    reportHeap();
    benchmark::Shutdown();
    return 0;
}
