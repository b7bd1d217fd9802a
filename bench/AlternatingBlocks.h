// Compares two kinds of client by alternating blocks of sends between them within one benchmark:
// both servers see all the clients at once, and a busy machine's ups and downs fall on both sides of
// the ratio alike, which separate runs do not.
#pragma once

#include "ThreadBarrier.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>

// Each thread sends through a client of its own until the benchmark ends.
template <class Client> void sendInALoop(benchmark::State& state) {
    Client client;
    if (!client.ready()) {
        state.SkipWithError("no server");
        return;
    }
    for (auto _ : state) {
        if (!client.send()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

class AlternatingBlocks {
public:
    // The thread counts the alternating benchmark runs with, known before any of its threads start.
    AlternatingBlocks(std::initializer_list<int> threadCounts) {
        for (int threads : threadCounts)
            _times[threads];
    }

    // Each iteration: every thread sends a block through its First client, then (after all have) a
    // block through its Second, timing both.
    template <class First, class Second> void run(benchmark::State& state) {
        First first;
        Second second;
        if (!first.ready() || !second.ready()) {
            state.SkipWithError("no server");
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::duration firstTime{}, secondTime{};
        bool sent = true;
        for (auto _ : state) {
            _barrier.wait(state.threads());
            const Clock::time_point firstStart = Clock::now();
            for (int i = 0; i < kBlock; ++i)
                sent = first.send() && sent;
            firstTime += Clock::now() - firstStart;
            _barrier.wait(state.threads());
            const Clock::time_point secondStart = Clock::now();
            for (int i = 0; i < kBlock; ++i)
                sent = second.send() && sent;
            secondTime += Clock::now() - secondStart;
        }
        if (!sent) state.SkipWithError("send failed");
        Times& times = _times.at(state.threads());
        times.first += std::chrono::duration_cast<std::chrono::nanoseconds>(firstTime).count();
        times.second += std::chrono::duration_cast<std::chrono::nanoseconds>(secondTime).count();
        state.SetItemsProcessed(state.iterations() * 2 * kBlock);
    }

    // A line per thread count that ran, "<what> from N clients: ratio R (<meaning>)", R being First's
    // messages per second over Second's.
    void printRatios(const char* what, const char* meaning) const {
        for (const auto& entry : _times) {
            const int64_t first = entry.second.first.load();
            const int64_t second = entry.second.second.load();
            if (first <= 0 || second <= 0) continue;
            std::printf("%s from %d client%s: ratio %.2f (%s)\n", what, entry.first,
                        entry.first == 1 ? "" : "s", double(second) / double(first), meaning);
        }
    }

private:
    static constexpr int kBlock = 32;
    struct Times {
        std::atomic<int64_t> first{0};
        std::atomic<int64_t> second{0};
    };
    std::map<int, Times> _times;
    ThreadBarrier _barrier;
};
