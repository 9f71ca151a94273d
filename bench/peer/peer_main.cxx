// The side-by-side program: starts the component, registers both sides'
// benchmarks, runs the ones the command line selects (Google Benchmark's
// flags) and stops the component again. Like ga_bench, it fails when the
// component's side leaves kernel blocks behind.
#include "bench/bench_support.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

void register_all() {
  register_component_peer_benchmarks();
  register_ocaf_peer_benchmarks();
  register_baseline_peer_benchmarks();
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, register_all, "peer bench"); }
