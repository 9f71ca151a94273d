// The side-by-side benchmark of the component and Open CASCADE's
// application framework (OCAF): both sides add, look up, save and copy the
// values of one object that carries n named integers, and measure the heap
// those values take, in one process and one run, so that the ratios of the
// report compare like with like on the same machine.
//
// The two sides live in separate translation units: OCAF's headers and the
// kernel's headers both declare many global names, and neither side needs
// the other's. What both take from here is free of either's headers.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

// Registration of each side's benchmarks, and of the hash map that both
// sides' lookups are set beside; main calls all three before it runs any.
void register_component_peer_benchmarks();
void register_ocaf_peer_benchmarks();
void register_baseline_peer_benchmarks();

// Bytes of heap the process uses (defined with the benchmarks' support
// code, bench_support.hxx, which this side cannot include beside OCAF's
// headers): malloc's own accounting plus the chunks the kernel maps itself.
size_t process_heap_bytes();

// The sizes of every peer row: n values on the one object.
inline benchmark::internal::Benchmark* add_peer_sizes(benchmark::internal::Benchmark* b) {
  return b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
}
// The sizes of the heap rows: from 1e5 on, where the allocators' chunks
// rounded up at the end are a small part of what the values take.
inline benchmark::internal::Benchmark* add_heap_sizes(benchmark::internal::Benchmark* b) {
  return b->Arg(100000)->Arg(1000000);
}

// The order in which a cold lookup asks for the n names, each once: one
// fixed shuffle, the same for every side and every run of one build.
inline std::vector<int> lookup_order(int n) {
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(20270103u));
  return order;
}

// The name a lookup that misses asks for: never one of the values' names.
inline std::string missing_name(int i) { return "miss_" + std::to_string(i); }

