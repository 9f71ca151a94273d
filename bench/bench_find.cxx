// Finding an attribute by name on a short chain of attributes with
// distinct names, where the one sought is the last: every attribute of the
// chain is visited once.
//
// find/named_attribute_name/<length>: find_named_attribute(entity, name) on
//   a chain of NAMED_INT_ATTRIBs.
// find/named_attribute_name_value/<length>: find_named_attribute(entity,
//   name, value) on the same chain.
// find/named_attrib/<length>: find_named_attrib(entity, name) on a chain of
//   ATTRIB_GEN_INTEGERs.
//
// Each benchmark also runs its baseline, a walk of an intrusive list of
// malloc'd nodes of the instance's size, each with its own malloc'd name,
// comparing names with strcmp (and the value at a name that matches). The
// two alternate in batches of some thousand visits, so that both are
// measured under the same load of the machine: on a shared machine the
// speed moves by half from one second to the next, and a ratio of two runs
// made at different moments would show that rather than the find.
// per_visited is the find's time per attribute visited, baseline_per_visited
// the walk's.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.hxx"

namespace {

enum class find_kind { named_attribute_name, named_attribute_name_value, named_attrib };

// Chains short enough to be walked: from 24 attributes on the name index
// answers instead (and the walk below, measured in turns, would make a
// run of the benchmark last hours). Long chains are the lookup rows'.
void add_lengths(benchmark::internal::Benchmark* b) { b->Arg(8)->Arg(20); }

struct name_node {
  name_node* next;
  name_node* prev;
  char* name;
  int value;
};

// The baseline's list: nodes of `node_size` bytes holding copies of `names`.
class name_list {
 public:
  name_list(const std::vector<std::string>& names, size_t node_size) {
    if (node_size < sizeof(name_node)) node_size = sizeof(name_node);
    name_node* last = nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
      name_node* node = static_cast<name_node*>(std::malloc(node_size));
      char* text = static_cast<char*>(std::malloc(names[i].size() + 1));
      if (node == nullptr || text == nullptr) std::abort();
      std::memcpy(text, names[i].c_str(), names[i].size() + 1);
      *node = name_node{nullptr, last, text, static_cast<int>(i)};
      if (last != nullptr)
        last->next = node;
      else
        first_ = node;
      last = node;
    }
  }
  ~name_list() {
    while (first_ != nullptr) {
      name_node* next = first_->next;
      std::free(first_->name);
      std::free(first_);
      first_ = next;
    }
  }
  name_list(const name_list&) = delete;
  name_list& operator=(const name_list&) = delete;

  const name_node* find(const char* name, int value) const {
    for (const name_node* node = first_; node != nullptr; node = node->next) {
      if (std::strcmp(node->name, name) == 0 && node->value == value) return node;
    }
    return nullptr;
  }

 private:
  name_node* first_ = nullptr;
};

void find_last(benchmark::State& state, find_kind kind) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = distinct_names(n);
  POINT* owner = make_point(0);
  for (int i = 0; i < n; ++i) {
    const char* name = names[static_cast<size_t>(i)].c_str();
    if (kind == find_kind::named_attrib)
      new ATTRIB_GEN_INTEGER(owner, name, i);
    else
      new NAMED_INT_ATTRIB(owner, name, i);
  }
  const size_t instance_bytes =
      kind == find_kind::named_attrib ? sizeof(ATTRIB_GEN_INTEGER) : sizeof(NAMED_INT_ATTRIB);
  const name_list baseline(names, instance_bytes);
  const char* wanted = names.back().c_str();
  const int wanted_value = n - 1;
  // Enough finds per batch that reading the clock costs nothing in it.
  const int rounds = n >= 4096 ? 1 : 4096 / n;
  const void* found = nullptr;
  const void* baseline_found = nullptr;
  double baseline_seconds = 0.0;
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    for (int round = 0; round < rounds; ++round) {
      switch (kind) {
        case find_kind::named_attribute_name:
          found = find_named_attribute(owner, wanted);
          break;
        case find_kind::named_attribute_name_value:
          found = find_named_attribute(owner, wanted, wanted_value);
          break;
        case find_kind::named_attrib:
          found = find_named_attrib(owner, wanted);
          break;
      }
      benchmark::DoNotOptimize(found);
    }
    state.SetIterationTime(seconds_since(start));
    start = bench_clock::now();
    for (int round = 0; round < rounds; ++round) {
      baseline_found = baseline.find(wanted, wanted_value);
      benchmark::DoNotOptimize(baseline_found);
    }
    baseline_seconds += seconds_since(start);
  }
  if (found == nullptr) state.SkipWithError("the last attribute was not found");
  if (baseline_found == nullptr) state.SkipWithError("the last node was not found");
  require_ok(api_delete_entity(owner), "delete");
  const double visited = static_cast<double>(n) * rounds;
  state.counters["per_visited"] = per_item(visited);
  state.counters["baseline_per_visited"] =
      baseline_seconds / (static_cast<double>(state.iterations()) * visited);
  state.counters["instance_bytes"] = static_cast<double>(instance_bytes);
}

}  // namespace

void register_find_benchmarks() {
  add_lengths(
      register_bench("find/named_attribute_name", find_last, find_kind::named_attribute_name)
          ->UseManualTime());
  add_lengths(register_bench("find/named_attribute_name_value", find_last,
                             find_kind::named_attribute_name_value)
                  ->UseManualTime());
  add_lengths(
      register_bench("find/named_attrib", find_last, find_kind::named_attrib)->UseManualTime());
}
