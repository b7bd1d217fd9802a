// applyConfiguration on a realistic control file (50 controls, each with 3 products of 3 components),
// the entry sought first and last, against libxml2 alone parsing the same file.
#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/Submission.h>

#include <benchmark/benchmark.h>

#include "RunTimesReporter.h"
#include <libxml/parser.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A submission with nothing of its own, just enough to be the object that applyConfiguration fills
// in. It offers no services for uploading, and nothing here sends it.
class PlainSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

// The file is written on the first call only; the static keeps its path for every later call. The
// process id in the name keeps two runs at the same time from writing to one file.
const std::string& controlFile() {
    static const std::string path = [] {
        std::string file = "/tmp/bench_configmanager." + std::to_string(getpid()) + ".xml";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<controlSettings>\n"
               "<scd scdVersion=\"12\" scdSequence=\"3456\">\n";
        // Gives 50 x 3 x 3 = 450 components with two servers each. The numbered names are what the
        // two lookup benchmarks ask for, so a change to these bounds must be carried over to
        // BM_ApplyLastEntry.
        for (int c = 0; c < 50; ++c) {
            out << " <control type=\"Service" << c << "\">\n";
            for (int p = 0; p < 3; ++p) {
                out << "  <product product=\"Product" << p << "\" productversion=\"1." << p << "\">\n";
                for (int k = 0; k < 3; ++k) {
                    out << "   <component component=\"Component" << k << "\">\n"
                        << "    <dailyLimit>10</dailyLimit><maxSize>65536</maxSize>"
                           "<retryLimitDays>7</retryLimitDays><retryFrequencyMinHours>4</"
                           "retryFrequencyMinHours>"
                           "<submissionDelay>30</submissionDelay><probability>100</probability>\n"
                        << "    <server URI=\"/submit\" port=\"443\" "
                           "proto=\"https\">a.collect.example.test</server>\n"
                        << "    <server URI=\"/submit\" port=\"443\" "
                           "proto=\"https\">b.collect.example.test</server>\n"
                        << "   </component>\n";
                }
                out << "  </product>\n";
            }
            out << " </control>\n";
        }
        out << "</scd>\n</controlSettings>\n";
        // The stream is closed as the lambda ends, before any caller gets the path, so readers
        // find the text flushed.
        return file;
    }();
    return path;
}

// The manager is built before the timing starts, so only applyConfiguration and the making of a
// submission are measured.
void applyEntry(benchmark::State& state, const char* service, const char* product, const char* component) {
    QenSubSDK::ConfigManager manager(controlFile().c_str());
    for (auto _ : state) {
        // A new submission each time, so no iteration starts with settings that an earlier one
        // applied.
        boost::intrusive_ptr<PlainSubmission> submission(new PlainSubmission, false);
        bool applied = manager.applyConfiguration(service, product, component, submission.get());
        if (!applied) state.SkipWithError("entry not applied");
        benchmark::DoNotOptimize(applied);
    }
}

void BM_ApplyFirstEntry(benchmark::State& state) {
    applyEntry(state, "Service0", "Product0", "Component0");
}
// The last of the 450 components in document order: 49 x 9 + 2 x 3 + 3 = 450. Set against the
// first entry, it shows how far the cost depends on the position in the file.
void BM_ApplyLastEntry(benchmark::State& state) {
    applyEntry(state, "Service49", "Product2", "Component2");
}

void BM_Libxml2ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration reads and parses the file afresh. NOBLANKS leaves out whitespace-only
        // text nodes, RECOVER yields a tree even from faulty XML, and NONET forbids network
        // access.
        xmlDocPtr doc =
            xmlReadFile(controlFile().c_str(), nullptr,
                        XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        // Freeing is part of the measured time, and without it the trees would pile up over the
        // iterations.
        xmlFreeDoc(doc);
    }
}

BENCHMARK(BM_Libxml2ParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyFirstEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyLastEntry)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RunTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double parse = reporter.time("BM_Libxml2ParseOnly");
    // Builds "BM_ApplyFirstEntry" and "BM_ApplyLastEntry". Renaming either function without
    // changing this makes time() return 0, and its line is silently left out.
    for (const char* entry : {"First", "Last"}) {
        const double apply = reporter.time(std::string("BM_Apply") + entry + "Entry");
        // The figures are printed as microseconds, which holds only while the benchmarks are
        // registered with that unit. With 600 us per call and 500 us for the parse, the ratio is
        // 1.20: the lookup adds a fifth.
        if (parse > 0 && apply > 0)
            std::printf("applyConfiguration, entry sought %s: %.0f us per call, libxml2 parse alone %.0f us, "
                        "ratio %.2f (what the lookup adds on top of parsing)\n",
                        entry[0] == 'F' ? "first" : "last", apply, parse, apply / parse);
    }
    benchmark::Shutdown();
    return 0;
}
