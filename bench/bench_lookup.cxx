// Lookups by name on one long chain, against a hash map of the same names,
// and the "add if absent" pattern.
//
// lookup/<kind>/<n>: on one point carrying n NAMED_INT_ATTRIBs with distinct
//   names "attr_<i>" (ATTRIB_GEN_INTEGERs for generic_hit), every name (or,
//   for miss, as many absent names "absent_<i>") asked once in a shuffled
//   order, then again in the same order: a lookup meets its attribute, its
//   name and its part of the index cold once n passes the caches. hit:
//   find_named_attribute(entity, name) of a name that is there; miss: of a
//   name that is not; name_value: find_named_attribute(entity, name, value)
//   of a pair that is there; generic_hit: find_named_attrib(entity, name).
//   The asked names lie in the order they are asked, so that reading them
//   costs the same little on both sides.
// lookup/warm_<kind>/<n>: hit and miss asked for a sample of 256 of those
//   names, over and over: the sample's attributes and index stay in the
//   caches. Information.
// The baseline of each is a std::unordered_map from the same names to the
//   attributes, asked for the same names in the same order (for name_value
//   the value is compared too). The two run in turns, a batch each and each
//   first every other time, so that both are measured under the same load.
//   per_lookup and baseline_per_lookup are the times per lookup.
//   index_bytes_per_attribute is what building the chain's index added to
//   the kernel's live bytes, per attribute.
// add_if_absent/<n>: from a bare point, n times "find the name; add it when
//   it is not there" with n distinct names: linear when each find costs
//   the same whatever the chain's length. per_attribute is the time per
//   name; baseline_per_attribute that of the same with a hash map of the
//   names to malloc'd blocks of the attribute's size, run after it in each
//   iteration.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.hxx"

namespace {

enum class lookup_kind { hit, miss, name_value, generic_hit };

void add_lookup_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);
}

// A fixed shuffle, the same in every run.
std::vector<int> shuffled(int n) {
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (int i = n - 1; i > 0; --i) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    int const j = static_cast<int>((state * 0x2545f4914f6cdd1dULL) % static_cast<std::uint64_t>(i + 1));
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
  }
  return order;
}

// What is asked, in the order it is asked: the name and the value of the
// attribute made with it.
struct question {
  std::string name;
  int value;
};

// The sample of the warm rows.
constexpr int warm_sample = 256;

void lookup(benchmark::State& state, lookup_kind kind, bool warm) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = distinct_names(n);
  POINT* owner = make_point(0);
  std::unordered_map<std::string, const void*> baseline;
  baseline.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = names[static_cast<size_t>(i)].c_str();
    const void* made = kind == lookup_kind::generic_hit
                           ? static_cast<const void*>(new ATTRIB_GEN_INTEGER(owner, name, i))
                           : static_cast<const void*>(new NAMED_INT_ATTRIB(owner, name, i));
    baseline.emplace(names[static_cast<size_t>(i)], made);
  }
  std::vector<int> order = shuffled(n);
  if (warm) order.resize(std::min<size_t>(order.size(), warm_sample));
  std::vector<question> asked;
  asked.reserve(order.size());
  for (int i : order) {
    asked.push_back({kind == lookup_kind::miss ? "absent_" + std::to_string(i)
                                               : names[static_cast<size_t>(i)],
                     i});
  }
  // Builds the chain's index.
  long const bytes_before = kora_live_bytes();
  benchmark::DoNotOptimize(find_named_attribute(owner, "not there"));
  benchmark::DoNotOptimize(find_named_attrib(owner, "not there"));
  long const index_bytes = kora_live_bytes() - bytes_before;

  const size_t batch = std::min<size_t>(4096, asked.size());
  size_t at = 0;
  long wrong = 0;
  double seconds = 0.0;
  double baseline_seconds = 0.0;
  auto own_batch = [&](size_t from) {
    bench_clock::time_point const start = bench_clock::now();
    for (size_t k = 0, i = from; k < batch; ++k) {
      const question& q = asked[i];
      const void* found = nullptr;
      switch (kind) {
        case lookup_kind::hit:
        case lookup_kind::miss:
          found = find_named_attribute(owner, q.name.c_str());
          break;
        case lookup_kind::name_value:
          found = find_named_attribute(owner, q.name.c_str(), q.value);
          break;
        case lookup_kind::generic_hit:
          found = find_named_attrib(owner, q.name.c_str());
          break;
      }
      benchmark::DoNotOptimize(found);
      if ((found == nullptr) != (kind == lookup_kind::miss)) ++wrong;
      if (++i == asked.size()) i = 0;
    }
    seconds += seconds_since(start);
  };
  auto baseline_batch = [&](size_t from) {
    bench_clock::time_point const start = bench_clock::now();
    for (size_t k = 0, i = from; k < batch; ++k) {
      const question& q = asked[i];
      auto it = baseline.find(q.name);
      const void* found = it == baseline.end() ? nullptr : it->second;
      if (kind == lookup_kind::name_value && found != nullptr &&
          static_cast<const NAMED_INT_ATTRIB*>(found)->value() != q.value)
        found = nullptr;
      benchmark::DoNotOptimize(found);
      if (++i == asked.size()) i = 0;
    }
    baseline_seconds += seconds_since(start);
  };
  bool own_first = true;
  for (auto _ : state) {
    double const before = seconds;
    if (own_first) {
      own_batch(at);
      baseline_batch(at);
    } else {
      baseline_batch(at);
      own_batch(at);
    }
    own_first = !own_first;
    state.SetIterationTime(seconds - before);
    at = (at + batch) % asked.size();
  }
  if (wrong != 0) state.SkipWithError("a lookup gave the wrong answer");
  require_ok(api_delete_entity(owner), "delete");
  const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(batch);
  state.counters["per_lookup"] = per_item(static_cast<double>(batch));
  state.counters["baseline_per_lookup"] = baseline_seconds / lookups;
  state.counters["index_bytes_per_attribute"] = static_cast<double>(index_bytes) / n;
}

void add_if_absent(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = distinct_names(n);
  double baseline_seconds = 0.0;
  for (auto _ : state) {
    POINT* owner = make_point(0);
    bench_clock::time_point start = bench_clock::now();
    for (int i = 0; i < n; ++i) {
      const char* name = names[static_cast<size_t>(i)].c_str();
      if (find_named_attribute(owner, name) == nullptr)
        require_ok(add_named_attribute(owner, name, i), "add");
    }
    state.SetIterationTime(seconds_since(start));
    require_ok(api_delete_entity(owner), "delete");

    // The same with a hash map of names to blocks of the attribute's size,
    // growing from empty: what the machine makes of N names looked up and
    // added at random places.
    std::unordered_map<std::string, void*> map;
    start = bench_clock::now();
    for (int i = 0; i < n; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      if (map.find(name) == map.end()) {
        void* block = std::malloc(sizeof(NAMED_INT_ATTRIB));
        if (block == nullptr) std::abort();
        map.emplace(name, block);
      }
    }
    baseline_seconds += seconds_since(start);
    for (auto& entry : map) std::free(entry.second);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
  state.counters["baseline_per_attribute"] =
      baseline_seconds / (static_cast<double>(state.iterations()) * n);
}

}  // namespace

void register_lookup_benchmarks() {
  add_lookup_sizes(register_bench("lookup/hit", lookup, lookup_kind::hit, false)->UseManualTime());
  add_lookup_sizes(register_bench("lookup/miss", lookup, lookup_kind::miss, false)->UseManualTime());
  add_lookup_sizes(register_bench("lookup/name_value", lookup, lookup_kind::name_value, false)
                       ->UseManualTime());
  add_lookup_sizes(register_bench("lookup/generic_hit", lookup, lookup_kind::generic_hit, false)
                       ->UseManualTime());
  add_lookup_sizes(
      register_bench("lookup/warm_hit", lookup, lookup_kind::hit, true)->UseManualTime());
  add_lookup_sizes(
      register_bench("lookup/warm_miss", lookup, lookup_kind::miss, true)->UseManualTime());
  add_lookup_sizes(register_bench("add_if_absent", add_if_absent)->UseManualTime());
}
