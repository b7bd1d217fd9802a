// Binary property lists: a plain dictionary of 10,000 entries (string keys, values alternating
// between strings and integers) written to "bplist00" and read back, by our CoreFoundation stand-in
// and by libplist (plist_to_bin / plist_from_bin) side by side; writing and reading alone too, and
// reading with mutable containers.
// Prints each time and the ratio libplist time / our time (above 1: ours is faster).
#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"
#include <plist/plist.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Each benchmark builds its input once, through makeDictionary or makePlist, which produce the
// same keys and values, and then repeats the conversion in its timed loop. Results are freed
// within the pass that made them, so both libraries pay for tearing down their objects as well as
// for creating them. main runs the registered benchmarks through a RunTimesReporter and then asks
// it for times by name, so the strings put together there must match the function names given to
// BENCHMARK.
constexpr int kEntries = 10000;

// Gives up the one reference a Holder owns, so a Holder may only be filled from a Create call or
// another source that hands over a reference.
struct Releaser {
    void operator()(CFTypeRef cf) const {
        if (cf != nullptr) CFRelease(cf);
    }
};
// Ref is already a pointer type, so its pointer is stripped to make unique_ptr store exactly a Ref
// again. For CFTypeRef that is const void*, which is why dictionary calls need a cast.
template <class Ref> using Holder = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// plist_free releases a node with everything below it, so only the root of a tree may be held this
// way.
struct PlistFreer {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistHolder = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFreer>;

// Distinct for each index (42 gives "entry-key-42"), so no entry replaces another and the count
// checks can expect exactly kEntries.
std::string keyName(int i) {
    return "entry-key-" + std::to_string(i);
}
std::string stringValue(int i) {
    return "value string number " + std::to_string(i);
}

// The caller owns the returned reference and has to release it.
CFDictionaryRef makeDictionary() {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, kEntries, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    for (int i = 0; i < kEntries; ++i) {
        Holder<CFStringRef> key(
            CFStringCreateWithCString(nullptr, keyName(i).c_str(), kCFStringEncodingUTF8));
        Holder<CFTypeRef> value;
        if (i % 2 == 0) {
            value.reset(CFStringCreateWithCString(nullptr, stringValue(i).c_str(), kCFStringEncodingUTF8));
        } else {
            // Entry 3 stores 3000, and the largest value is 9999 * 1000 = 9,999,000.
            SInt64 n = SInt64(i) * 1000;
            value.reset(CFNumberCreate(nullptr, kCFNumberSInt64Type, &n));
        }
        // The kCFType callbacks make the dictionary retain both objects, so the Holders can drop
        // their own references at the end of each pass.
        CFDictionarySetValue(dict, key.get(), value.get());
    }
    return dict;
}

plist_t makePlist() {
    plist_t dict = plist_new_dict();
    for (int i = 0; i < kEntries; ++i) {
        // Must follow the same even/odd rule and factor as makeDictionary, or the two libraries
        // would be timed on different data. Unsigned nodes suffice because no value is negative.
        plist_t value =
            i % 2 == 0 ? plist_new_string(stringValue(i).c_str()) : plist_new_uint(uint64_t(i) * 1000);
        // The dictionary takes ownership of value, so it is not freed here.
        plist_dict_set_item(dict, keyName(i).c_str(), value);
    }
    return dict;
}

void BM_CFPropertyList_WriteRead(benchmark::State& state) {
    Holder<CFDictionaryRef> dict(makeDictionary());
    for (auto _ : state) {
        Holder<CFDataRef> data(
            CFPropertyListCreateData(nullptr, dict.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        Holder<CFTypeRef> read(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
        // The null test comes first because the count needs a real dictionary. Only the number of
        // entries is checked, not their contents.
        if (!read || CFDictionaryGetCount(static_cast<CFDictionaryRef>(read.get())) != kEntries)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(read.get());
    }
}
BENCHMARK(BM_CFPropertyList_WriteRead)->Unit(benchmark::kMillisecond);

void BM_libplist_WriteRead(benchmark::State& state) {
    PlistHolder dict(makePlist());
    for (auto _ : state) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict.get(), &bytes, &length);
        // Starts as null so that a failed parse leaves an empty holder, which the check below
        // reports.
        plist_t rawRead = nullptr;
        plist_from_bin(bytes, length, &rawRead);
        PlistHolder read(rawRead);
        // The buffer can go while the tree is still in use, since the parsed nodes hold their own
        // copies.
        plist_to_bin_free(bytes);
        if (!read || plist_dict_get_size(read.get()) != kEntries) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(read.get());
    }
}
BENCHMARK(BM_libplist_WriteRead)->Unit(benchmark::kMillisecond);

void BM_CFPropertyList_Write(benchmark::State& state) {
    Holder<CFDictionaryRef> dict(makeDictionary());
    for (auto _ : state) {
        Holder<CFDataRef> data(
            CFPropertyListCreateData(nullptr, dict.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        benchmark::DoNotOptimize(data.get());
    }
}
BENCHMARK(BM_CFPropertyList_Write)->Unit(benchmark::kMillisecond);

void BM_libplist_Write(benchmark::State& state) {
    PlistHolder dict(makePlist());
    for (auto _ : state) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict.get(), &bytes, &length);
        // Has to come before the buffer is freed, while the pointer is still valid.
        benchmark::DoNotOptimize(bytes);
        plist_to_bin_free(bytes);
    }
}
BENCHMARK(BM_libplist_Write)->Unit(benchmark::kMillisecond);

void BM_CFPropertyList_Read(benchmark::State& state) {
    Holder<CFDictionaryRef> dict(makeDictionary());
    // Serialized once before the loop, so the passes time parsing and release alone.
    Holder<CFDataRef> data(
        CFPropertyListCreateData(nullptr, dict.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    for (auto _ : state) {
        Holder<CFTypeRef> read(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
        benchmark::DoNotOptimize(read.get());
    }
}
BENCHMARK(BM_CFPropertyList_Read)->Unit(benchmark::kMillisecond);

// With mutable containers, as Submission::deserialize reads: every object is charged to the budget.
void BM_CFPropertyList_ReadMutable(benchmark::State& state) {
    Holder<CFDictionaryRef> dict(makeDictionary());
    Holder<CFDataRef> data(
        CFPropertyListCreateData(nullptr, dict.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    for (auto _ : state) {
        Holder<CFTypeRef> read(CFPropertyListCreateWithData(
            nullptr, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
        if (!read) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.get());
    }
}
BENCHMARK(BM_CFPropertyList_ReadMutable)->Unit(benchmark::kMillisecond);

void BM_libplist_Read(benchmark::State& state) {
    PlistHolder dict(makePlist());
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    for (auto _ : state) {
        plist_t rawRead = nullptr;
        plist_from_bin(bytes, length, &rawRead);
        PlistHolder read(rawRead);
        benchmark::DoNotOptimize(read.get());
    }
    // Every pass parses this same buffer, so it is freed only after the loop.
    plist_to_bin_free(bytes);
}
BENCHMARK(BM_libplist_Read)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; whatever remains is reported and ends the
    // run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* what : {"WriteRead", "Write", "Read"}) {
        double ours = reporter.time(std::string("BM_CFPropertyList_") + what);
        double theirs = reporter.time(std::string("BM_libplist_") + what);
        // Prints nothing for a pair unless both times are positive, which also keeps the division
        // valid. With 4 ms for ours and 6 ms for libplist the ratio is 1.50.
        if (ours > 0 && theirs > 0)
            std::printf("10,000-entry dictionary, binary %s: ours %.3f ms, libplist %.3f ms, ratio %.2f "
                        "(libplist time / ours, target >= 1.0)\n",
                        what, ours, theirs, theirs / ours);
    }
    double mutableRead = reporter.time("BM_CFPropertyList_ReadMutable");
    // The mutable read has no libplist counterpart of its own, so it is measured against the
    // ordinary libplist read.
    double theirRead = reporter.time("BM_libplist_Read");
    if (mutableRead > 0 && theirRead > 0)
        std::printf(
            "10,000-entry dictionary, binary Read with mutable containers: ours %.3f ms, libplist %.3f "
            "ms, ratio %.2f (libplist time / ours, target >= 1.0)\n",
            mutableRead, theirRead, theirRead / mutableRead);
    benchmark::Shutdown();
    return 0;
}
