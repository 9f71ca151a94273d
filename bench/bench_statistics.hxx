// The "min" statistic of repeated runs: the fastest of them is the figure
// least disturbed by other work on a shared machine. Free of any kernel
// header, so that a benchmark of another library can take it too.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline benchmark::internal::Benchmark* add_min_statistic(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& runs) {
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
  });
}
