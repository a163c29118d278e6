// Per-value figures for corpus benchmarks: the mean comes from Google Benchmark's own timing of
// whole passes; the median and the 99th percentile come from one extra pass that times every
// value on its own (run kRepeats times in a row, so the clock's cost per reading is spread thin).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench_per_value {

inline constexpr int kRepeats = 16;

// Counters ns_per_value (mean over the corpus), median_ns and p99_ns for `run(value)`.
template <class Run>
void add_counters(benchmark::State& state, const std::vector<std::string>& values, Run&& run) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::vector<double> ns;
    ns.reserve(values.size());
    for (const auto& v : values) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRepeats; ++i) run(v);
        const auto t1 = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kRepeats);
    }
    if (ns.empty()) return;
    const auto at = [&ns](double q) {
        const auto k = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1));
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(k), ns.end());
        return ns[k];
    };
    state.counters["median_ns"] = at(0.5);
    state.counters["p99_ns"] = at(0.99);
}

}  // namespace bench_per_value
