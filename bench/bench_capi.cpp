// Building and serializing a detection of ten values through the C interface (qensub.h), against the
// same through the C++ interface: the platform facts of a new detection, its identity, ten typed
// values by header name and the binary serialized form. Prints the ratio C / C++ (the C interface
// costs at most 1.2 times the C++ one).
#include <QenBase/ZCFObject.h>
#include <QenSubmission/QenSubmission.h>
#include <QenSubmission/qensub.h>

#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr double kDetected = 1700000000.0; // seconds since 1970

// Called inside the timed loop, so the C++ side pays for turning each C string into a CFString on
// every iteration. The C loop passes its C strings within its own timed part; making these once
// outside the loop would tilt the ratio.
ZCFObject<CFStringRef> text(const char* value) {
    return ZCFObject<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8));
}

// kCFNumberSInt64Type has to match the type of value, since CFNumberCreate reads the number
// through the bare address.
ZCFObject<CFNumberRef> integer(SInt64 value) {
    return ZCFObject<CFNumberRef>(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
}

void BM_CppDetection(benchmark::State& state) {
    using namespace QenSubSDK;
    for (auto _ : state) {
        // The false keeps intrusive_ptr from adding a reference: it takes over the one that
        // already exists, and releases it when the iteration ends.
        boost::intrusive_ptr<DIS::Detection> detection(new DIS::Detection(), false);
        detection->setProperty(kQenSubSDKSubmissionControlIDKey, DIS::kDISPingServiceName);
        detection->setProperty(kQenSubSDKSubmissionControlProductKey, text("Qenvale Antivirus"));
        detection->setProperty(kQenSubSDKSubmissionControlComponentKey, text("Scanner"));
        detection->setSubmissionDataValue(DIS::kDataKeyPlatformScanner, text("on-access"));
        detection->setSubmissionDataValue(DIS::kDataKeyScanTechnology, text("heuristics"));
        detection->setSubmissionDataValue(DIS::kDataKeyScanEngineVersion, text("7.1.2"));
        detection->setSubmissionDataValue(DIS::kDataKeyScanThreatCategories, text("EICAR-Test-File"));
        detection->setSubmissionDataValue(DIS::kDataKeyContentChecksum,
                                          text("44d88612fea8a8f36de82e1278abb02f"));
        detection->setSubmissionDataValue(DIS::kDataKeyCustomerName, text("Example Customer"));
        detection->setSubmissionDataValue(DIS::kDataKeyScanSignaturesSequence, integer(4711));
        detection->setSubmissionDataValue(DIS::kDataKeyClientScanSignaturesSequence, integer(4710));
        // A CFDate counts from the start of 2001, so the offset between the two epochs comes off
        // first: 1700000000 - 978307200 = 721692800. The C loop hands over kDetected as it stands.
        ZCFObject<CFDateRef> detected(
            CFDateCreate(kCFAllocatorDefault, kDetected - kCFAbsoluteTimeIntervalSince1970));
        detection->setSubmissionDataValue(DIS::kDataKeyDateDetected, detected);
        detection->setSubmissionDataValue(DIS::kDataKeyCustomerType, kCFBooleanTrue);
        ZCFObject<CFDataRef> serialized(static_cast<CFDataRef>(detection->copySerializedData(true)));
        // Using the length keeps the compiler from treating the serialized result as unused; the C
        // loop does the same with size.
        benchmark::DoNotOptimize(CFDataGetLength(serialized));
    }
}
BENCHMARK(BM_CppDetection)->Unit(benchmark::kMicrosecond);

void BM_CDetection(benchmark::State& state) {
    for (auto _ : state) {
        qensub_report* detection = nullptr;
        qensub_report_create(QENSUB_KIND_DETECTION, "Qenvale Antivirus", "Scanner", &detection, nullptr);
        // These are the same ten values in the same order as in BM_CppDetection. A value added to
        // or dropped from one loop must change in the other too, or the ratio compares unequal
        // work.
        qensub_report_set_text(detection, "X-Platform-Scanner", "on-access", nullptr);
        qensub_report_set_text(detection, "X-Scan-Technology", "heuristics", nullptr);
        qensub_report_set_text(detection, "X-Scan-Engine-Version", "7.1.2", nullptr);
        qensub_report_set_text(detection, "X-Scan-Threat-Categories", "EICAR-Test-File", nullptr);
        qensub_report_set_text(detection, "X-Content-Checksum", "44d88612fea8a8f36de82e1278abb02f", nullptr);
        qensub_report_set_text(detection, "X-Customer-Name", "Example Customer", nullptr);
        qensub_report_set_integer(detection, "X-Scan-Signatures-Sequence", 4711, nullptr);
        qensub_report_set_integer(detection, "X-Client-Scan-Signatures-Sequence", 4710, nullptr);
        qensub_report_set_date(detection, "X-Date-Detected", kDetected, nullptr);
        qensub_report_set_boolean(detection, "X-Customer-Type", 1, nullptr);
        void* bytes = nullptr;
        size_t size = 0;
        if (qensub_report_serialize(detection, &bytes, &size, nullptr) != QENSUB_OK) {
            state.SkipWithError("the detection does not serialize");
            // The break skips the frees at the end of the loop body, so the report is released
            // here.
            qensub_report_free(detection);
            break;
        }
        benchmark::DoNotOptimize(size);
        // The caller owns the serialized bytes apart from the report, and each has its own release
        // function. Both are freed inside the loop, as the C++ objects are when their scope ends.
        qensub_free(bytes);
        qensub_report_free(detection);
    }
}
BENCHMARK(BM_CDetection)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The platform facts and the machine GUID come from a private root, not the machine's state.
    char root[] = "/tmp/bench_capi.XXXXXX";
    // mkdtemp writes the folder's real name over the X's, which is why root is a writable array
    // and not a pointer to a literal.
    if (mkdtemp(root) == nullptr) return std::perror("mkdtemp"), 1;
    QenSubSDK::SetPersistentStateRoot(root);
    // The platform facts are read once per process: read them before either benchmark runs.
    boost::intrusive_ptr<QenSubSDK::DIS::Detection> first(new QenSubSDK::DIS::Detection(), false);
    // Initialize takes the benchmark flags it knows out of argv, so what the next line reports is
    // only what is left over.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the benchmark functions exactly, because time() answers 0 for a name it
    // has not seen. A run that filters out either benchmark therefore prints no ratio. Both use
    // microseconds, so the unit cancels: 12 us against 10 us gives 1.20, just within the target.
    const double c = reporter.time("BM_CDetection");
    const double cpp = reporter.time("BM_CppDetection");
    if (c > 0 && cpp > 0)
        std::printf("build and serialize ratio C/C++: %.2f (the C interface's target: at most 1.20)\n",
                    c / cpp);
    benchmark::Shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
