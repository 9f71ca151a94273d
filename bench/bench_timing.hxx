// What every benchmark program times with, free of any kernel header so
// that a benchmark of another library can take it too: the clock of the
// benchmarks that time their own parts, the per-item counter, the sizes
// the scaled benchmarks run at and the "min" statistic of repeated runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// The clock of benchmarks that time their own parts (UseManualTime).
using bench_clock = std::chrono::steady_clock;

inline double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Counter of a per-item cost: benchmark reports it as seconds per item
// (the inverse of items per second), over `items_per_iteration` items.
inline benchmark::Counter per_item(double items_per_iteration) {
  return benchmark::Counter(items_per_iteration, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The chain lengths and model sizes every scaled benchmark runs at.
inline void add_sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }

// The fastest of repeated runs is the figure least disturbed by other work
// on a shared machine.
inline benchmark::internal::Benchmark* add_min_statistic(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& runs) {
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
  });
}
