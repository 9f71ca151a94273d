// The benchmark program: starts the component, registers every benchmark,
// runs the ones the command line selects (Google Benchmark's flags, such as
// --benchmark_filter, --benchmark_format=json, --benchmark_min_time), and
// stops the component again. It fails when the benchmarks leave kernel
// blocks behind, since a leaking benchmark measures a growing model.
#include <cstdio>

#include "bench/bench_support.hxx"

#ifndef GA_BENCH_BUILD_TYPE
#define GA_BENCH_BUILD_TYPE "unknown"
#endif

int main(int argc, char** argv) {
  require_ok(api_initialize_generic_attributes(), "starting the component");
  history_set_enabled(false);
  const long blocks_at_start = kora_live_blocks();
  const long free_blocks_at_start = free_list_blocks_in_use();

  register_attach_benchmarks();
  register_memory_benchmarks();
  register_frame_benchmarks();
  register_find_benchmarks();
  register_lookup_benchmarks();
  register_persist_benchmarks();
  register_copy_benchmarks();
  register_history_benchmarks();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("ga_build_type", GA_BENCH_BUILD_TYPE);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  api_clear_history();
  const long blocks_left = kora_live_blocks() - blocks_at_start;
  const long free_blocks_left = free_list_blocks_in_use() - free_blocks_at_start;
  require_ok(api_terminate_generic_attributes(), "stopping the component");
  if (blocks_left != 0 || free_blocks_left != 0) {
    std::fprintf(stderr, "bench: %ld kernel blocks and %ld free-list blocks were left behind\n",
                 blocks_left, free_blocks_left);
    return 1;
  }
  return 0;
}
