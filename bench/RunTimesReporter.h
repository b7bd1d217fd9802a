// A console reporter that also keeps each benchmark's time per iteration (real time, in the
// benchmark's unit), so that a program can print ratios of its benchmarks once they have run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RunTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                _times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time per iteration of the named benchmark, or 0 when it did not run.
    double time(const std::string& name) const {
        auto found = _times.find(name);
        return found == _times.end() ? 0 : found->second;
    }

    // Iterations per second of a benchmark measured in nanoseconds, or 0 when it did not run.
    double perSecond(const std::string& name) const {
        const double nanoseconds = time(name);
        return nanoseconds <= 0 ? 0 : 1e9 / nanoseconds;
    }

private:
    std::map<std::string, double> _times;
};
