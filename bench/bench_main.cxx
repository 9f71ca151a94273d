// The benchmark program: starts the component, registers every benchmark,
// runs the ones the command line selects (Google Benchmark's flags, such as
// --benchmark_filter, --benchmark_format=json, --benchmark_min_time), and
// stops the component again. It fails when the benchmarks leave kernel
// blocks behind, since a leaking benchmark measures a growing model.
#include "bench/bench_support.hxx"

namespace {

void register_all() {
  register_attach_benchmarks();
  register_memory_benchmarks();
  register_frame_benchmarks();
  register_find_benchmarks();
  register_lookup_benchmarks();
  register_persist_benchmarks();
  register_copy_benchmarks();
  register_history_benchmarks();
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, register_all, "bench"); }
