// Round trip of a detection-sized submission (36 string, number and date entries of submission data,
// 20 properties): copySerializedData(true) and Submission::deserialize through a registered factory,
// against libplist writing and reading the same dictionary as a binary property list. Prints the
// ratio of the two and the heap that one rebuilt submission holds. The parts of the round trip run
// alone too: the serialization, the rebuilding, the property-list reading inside it, and the
// rebuilding constructor's deep copy of a serialized dictionary.
#include <QenBase/ZCFObject.h>
#include <QenSubmission/QenSubmission.h>

#include <benchmark/benchmark.h>

#include "HeapCounter.h"
#include "RunTimesReporter.h"
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Concrete submission used in both directions: newDetection fills a default-built one, rebuild
// makes one from serialized data. No benchmark uploads, so copyServicesForUploadingSubmission
// leaves its three outputs untouched and returns false.
class BenchSubmission : public QenSubSDK::Submission {
public:
    BenchSubmission() = default;
    explicit BenchSubmission(const void* serialized) : QenSubSDK::Submission(serialized) {}
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

// Factory bound by registerFactory. The caller owns the new object: the loops that get it back
// through deserialize end its life with Release.
QenSubSDK::Submission* rebuild(const void* serialized) {
    return new BenchSubmission(serialized);
}

// These three strings must agree in two places: newDetection stores them as the binding
// properties, and registerFactory registers the factory under them.
const char* const kService = "DIS_Submission_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}";
const char* const kProduct = "Macintosh";
const char* const kComponent = "QenSubSDK";
// Entry i adds i seconds, so the dates run from base + 2 to base + 35: whole seconds, small enough
// for the int32_t cast in newPlistTwin.
const double kDateBase = 788918400.0; // seconds since 2001-01-01

std::string text(const char* prefix, int i) {
    return prefix + std::to_string(i);
}

ZCFObject<CFStringRef> cfString(const std::string& value) {
    return ZCFObject<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8), true);
}

// The same content for both sides: entry i of the submission data is a string (i % 3 == 0), a number
// (i % 3 == 1) or a date; the properties are the uuid, the three binding components and 16 strings
// and numbers.
BenchSubmission* newDetection() {
    // The caller owns the returned object. The benchmarks hand it to a boost::intrusive_ptr with
    // false as second argument, which takes over the existing reference instead of adding one, so
    // leaving the scope releases it.
    auto* s = new BenchSubmission();
    s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, cfString(kService));
    s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, cfString(kProduct));
    s->setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, cfString(kComponent));
    // Even i gives text and odd i a number, eight of each: property1 is 1001 and property15 is
    // 1015.
    for (int i = 0; i < 16; ++i) {
        if (i % 2 == 0) {
            s->setProperty(cfString(text("property", i)), cfString(text("steering value ", i)));
        } else {
            long long value = 1000 + i;
            ZCFObject<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value),
                                          true);
            s->setProperty(cfString(text("property", i)), number);
        }
    }
    // Each kind gets 12 entries: i = 0, 3, ... 33 are texts, 1, 4, ... 34 numbers, 2, 5, ... 35
    // dates. The index is part of the key, so no entry replaces another.
    for (int i = 0; i < 36; ++i) {
        ZCFObject<CFStringRef> key = cfString(text("X-Detection-Field-", i));
        if (i % 3 == 0) {
            s->setSubmissionDataValue(key,
                                      cfString(text("/Applications/Sample.app/Contents/MacOS/binary-", i)));
        } else if (i % 3 == 1) {
            // Runs from 4096 at i = 1 to 139264 at i = 34. Values must not be negative, because
            // newPlistTwin casts them to uint64_t.
            long long value = 4096LL * i;
            ZCFObject<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value),
                                          true);
            s->setSubmissionDataValue(key, number);
        } else {
            ZCFObject<CFDateRef> date(CFDateCreate(kCFAllocatorDefault, kDateBase + i), true);
            s->setSubmissionDataValue(key, date);
        }
    }
    return s;
}

std::string utf8(CFStringRef string) {
    // Holds 255 bytes and the terminator. CFStringGetCString returns false for longer text and the
    // result is then empty; two such keys would collapse into one entry of the twin.
    char buffer[256];
    return CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "";
}

// The libplist twin of newDetection()'s serialized form, read from the submission itself.
plist_t newPlistTwin(QenSubSDK::Submission& submission) {
    plist_t properties = plist_new_dict();
    plist_t data = plist_new_dict();
    const std::pair<plist_t, bool> sides[] = {{properties, true}, {data, false}};
    for (const auto& side : sides) {
        const void** keys = nullptr;
        const void** values = nullptr;
        CFIndex count = side.second ? submission.copyAllProperties(keys, values)
                                    : submission.copyAllSubmissionData(keys, values);
        for (CFIndex i = 0; i < count; ++i) {
            plist_t item;
            CFTypeID type = CFGetTypeID(values[i]);
            if (type == CFStringGetTypeID()) {
                item = plist_new_string(utf8(static_cast<CFStringRef>(values[i])).c_str());
            } else if (type == CFNumberGetTypeID()) {
                long long value = 0;
                CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberLongLongType, &value);
                item = plist_new_uint(static_cast<uint64_t>(value));
            } else {
                // Whatever is neither string nor number is taken for a date. That holds for what
                // newDetection stores; a further value type there needs its own branch before this
                // cast. The last argument is the microseconds, zero because the dates are whole
                // seconds.
                item = plist_new_date(
                    static_cast<int32_t>(CFDateGetAbsoluteTime(static_cast<CFDateRef>(values[i]))), 0);
            }
            plist_dict_set_item(side.first, utf8(static_cast<CFStringRef>(keys[i])).c_str(), item);
            // The copy calls hand over a reference to each key and value and two arrays from
            // new[]. The item already has its own copy of the content, so the references can go
            // here.
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        delete[] keys;
        delete[] values;
    }
    plist_t top = plist_new_dict();
    plist_dict_set_item(
        top, "Binding",
        plist_new_string((std::string(kService) + "/" + kProduct + "/" + kComponent).c_str()));
    // top takes ownership of both dictionaries and their items, so one plist_free on the result
    // frees the whole twin.
    plist_dict_set_item(top, "SubmissionData", data);
    plist_dict_set_item(top, "Properties", properties);
    return top;
}

// Run by each function that calls deserialize, because a filter can select any of them alone. The
// library may enter a benchmark several times to settle its iteration count, so the same binding
// gets registered again.
void registerFactory() {
    QenSubSDK::ServicesManager::get().createServiceBinding(kService, kProduct, kComponent,
                                                           QenSubSDK::ServiceBinding(&rebuild));
}

void BM_SubmissionRoundTrip(benchmark::State& state) {
    registerFactory();
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    // The timed part includes freeing: data goes at the end of each pass and rebuilt is released.
    // BM_LibplistRoundTrip frees its tree and bytes inside its loop too, which keeps the two
    // comparable.
    for (auto _ : state) {
        ZCFObject<CFDataRef> data(static_cast<CFDataRef>(detection->copySerializedData(true)), true);
        QenSubSDK::Submission* rebuilt = QenSubSDK::Submission::deserialize(data, nullptr);
        if (rebuilt == nullptr) {
            state.SkipWithError("deserialize failed");
            break;
        }
        rebuilt->Release();
    }
}
BENCHMARK(BM_SubmissionRoundTrip);

void BM_LibplistRoundTrip(benchmark::State& state) {
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    plist_t twin = newPlistTwin(*detection);
    for (auto _ : state) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(twin, &bytes, &length);
        plist_t back = nullptr;
        plist_from_bin(bytes, length, &back);
        if (back == nullptr) {
            state.SkipWithError("plist_from_bin failed");
            break;
        }
        plist_free(back);
        plist_to_bin_free(bytes);
    }
    plist_free(twin);
}
BENCHMARK(BM_LibplistRoundTrip);

void BM_CopySerializedData(benchmark::State& state) {
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    for (auto _ : state) {
        ZCFObject<CFDataRef> data(static_cast<CFDataRef>(detection->copySerializedData(true)), true);
        benchmark::DoNotOptimize(data.get());
    }
}
BENCHMARK(BM_CopySerializedData);

void BM_Deserialize(benchmark::State& state) {
    registerFactory();
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(detection->copySerializedData(true)), true);
    for (auto _ : state) {
        QenSubSDK::Submission* rebuilt = QenSubSDK::Submission::deserialize(data, nullptr);
        if (rebuilt == nullptr) {
            state.SkipWithError("deserialize failed");
            break;
        }
        rebuilt->Release();
    }
}
BENCHMARK(BM_Deserialize);

// What deserialize reads: the serialized bytes with mutable containers.
void BM_ReadSerialized(benchmark::State& state) {
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(detection->copySerializedData(true)), true);
    for (auto _ : state) {
        ZCFObject<CFPropertyListRef> list(CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                                       kCFPropertyListMutableContainers,
                                                                       nullptr, nullptr),
                                          true);
        if (list.get() == nullptr) {
            state.SkipWithError("reading failed");
            break;
        }
    }
}
BENCHMARK(BM_ReadSerialized);

// The rebuilding constructor on the serialized dictionary (its deep copy).
void BM_SubmissionFromDictionary(benchmark::State& state) {
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    // With false the result is the dictionary before it becomes bytes; with true, as elsewhere
    // here, it is CFData. The cast has to follow the flag.
    ZCFObject<CFDictionaryRef> serialized(static_cast<CFDictionaryRef>(detection->copySerializedData(false)),
                                          true);
    for (auto _ : state) {
        boost::intrusive_ptr<BenchSubmission> rebuilt(new BenchSubmission(serialized.get()), false);
        benchmark::DoNotOptimize(rebuilt.get());
    }
}
BENCHMARK(BM_SubmissionFromDictionary);

// Bytes that one rebuilt submission holds (live after deserialize) and that deserialize allocated in
// all, measured on one rebuild after warming up.
void reportHeap() {
    if (!submission_test::heapIsCounted()) {
        std::printf("heap per rebuilt submission: not measured in a sanitizer build\n");
        return;
    }
    registerFactory();
    boost::intrusive_ptr<BenchSubmission> detection(newDetection(), false);
    ZCFObject<CFDataRef> data(static_cast<CFDataRef>(detection->copySerializedData(true)), true);
    // A first rebuild outside the measurement absorbs allocations made once per process, which
    // would otherwise count toward the measured submission.
    QenSubSDK::Submission::deserialize(data, nullptr)->Release();
    long long held = 0, allocated = 0;
    QenSubSDK::Submission* rebuilt = nullptr;
    {
        submission_test::HeapMeasurement heap;
        rebuilt = QenSubSDK::Submission::deserialize(data, nullptr);
        // Both counters are read before the release. held is what is still live then; allocated
        // also includes temporary blocks already freed during the rebuild.
        held = heap.held();
        allocated = heap.allocated();
    }
    rebuilt->Release();
    std::printf("heap per rebuilt submission: %lld bytes held (target < 16384), %lld bytes allocated while "
                "rebuilding; serialized size %ld bytes\n",
                held, allocated, static_cast<long>(CFDataGetLength(data)));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must match the registered functions. The ratio is not printed when either
    // benchmark has no positive time, for instance because a filter left it out, which also avoids
    // dividing by zero.
    double ours = reporter.time("BM_SubmissionRoundTrip");
    double baseline = reporter.time("BM_LibplistRoundTrip");
    if (ours > 0 && baseline > 0) {
        // Baseline over ours, so more is better: 60 us for libplist and 40 us here print 1.50.
        std::printf("round trip ratio libplist/ours: %.2f (1.0 or more: ours at least as fast)\n",
                    baseline / ours);
    }
    double serialization = reporter.time("BM_CopySerializedData");
    if (serialization > 0) {
        std::printf("copySerializedData: %.2f us (target < 1.5 us)\n", serialization / 1000.0);
    }
    reportHeap();
    benchmark::Shutdown();
    return 0;
}
