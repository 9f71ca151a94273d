// The plain hash map that both sides' lookups are set beside.
//
// peer/baseline/unordered_map/lookup_hit/<n>, .../lookup_miss/<n>: a
//   std::unordered_map<std::string, void*> of the n names "attr_<i>", asked
//   for every name once in the order of lookup_order ("miss_<i>" for a
//   miss), as the peer lookups are.
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_timing.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

void lookup(benchmark::State& state, bool hit) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int> values(static_cast<size_t>(n));
  std::unordered_map<std::string, void*> map;
  std::vector<std::string> asked(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    values[static_cast<size_t>(i)] = i;
    map.emplace("attr_" + std::to_string(i), &values[static_cast<size_t>(i)]);
    asked[static_cast<size_t>(i)] = hit ? "attr_" + std::to_string(i) : missing_name(i);
  }
  const std::vector<int> order = lookup_order(n);
  for (int i : order) {
    auto it = map.find(asked[static_cast<size_t>(i)]);
    const bool right = hit ? it != map.end() && *static_cast<int*>(it->second) == i
                           : it == map.end();
    if (!right) {
      state.SkipWithError("a lookup gave the wrong answer");
      break;
    }
  }
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    for (int i : order) {
      auto it = map.find(asked[static_cast<size_t>(i)]);
      void* found = it == map.end() ? nullptr : it->second;
      benchmark::DoNotOptimize(found);
    }
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["per_value"] = per_item(n);
}

}  // namespace

void register_baseline_peer_benchmarks() {
  for (bool hit : {true, false}) {
    const char* name = hit ? "peer/baseline/unordered_map/lookup_hit"
                           : "peer/baseline/unordered_map/lookup_miss";
    add_peer_sizes(add_min_statistic(benchmark::RegisterBenchmark(name, lookup, hit))
                       ->UseManualTime());
  }
}
