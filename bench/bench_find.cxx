// Finding an attribute by name on a chain of attributes with distinct
// names, where the one sought is the last: every attribute of the chain is
// visited once. per_visited is the time per attribute visited.
//
// find/named_attribute_name/<length>: find_named_attribute(entity, name) on
//   a chain of NAMED_INT_ATTRIBs.
// find/named_attribute_name_value/<length>: find_named_attribute(entity,
//   name, value) on the same chain.
// find/named_attrib/<length>: find_named_attrib(entity, name) on a chain of
//   ATTRIB_GEN_INTEGERs.
// find_baseline/strcmp_walk/size_<bytes>/<length>: a walk of an intrusive
//   list of malloc'd nodes of an instance's size, each with its own malloc'd
//   name, comparing names with strcmp (and the value at a name that
//   matches).
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bench/bench_support.hxx"

namespace {

enum class find_kind { named_attribute_name, named_attribute_name_value, named_attrib };

void add_lengths(benchmark::internal::Benchmark* b) {
  b->Arg(8);
  add_sizes(b);
}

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
  const char* wanted = names.back().c_str();
  const int wanted_value = n - 1;
  const void* found = nullptr;
  for (auto _ : state) {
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
  if (found == nullptr) state.SkipWithError("the last attribute was not found");
  require_ok(api_delete_entity(owner), "delete");
  state.counters["per_visited"] = per_item(n);
  state.counters["instance_bytes"] =
      kind == find_kind::named_attrib ? sizeof(ATTRIB_GEN_INTEGER) : sizeof(NAMED_INT_ATTRIB);
}

struct name_node {
  name_node* next;
  name_node* prev;
  char* name;
  int value;
};

void strcmp_walk(benchmark::State& state, size_t node_size) {
  if (node_size < sizeof(name_node)) node_size = sizeof(name_node);
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = distinct_names(n);
  name_node* first = nullptr;
  name_node* last = nullptr;
  for (int i = 0; i < n; ++i) {
    name_node* node = static_cast<name_node*>(std::malloc(node_size));
    const std::string& name = names[static_cast<size_t>(i)];
    char* text = static_cast<char*>(std::malloc(name.size() + 1));
    if (node == nullptr || text == nullptr) std::abort();
    std::memcpy(text, name.c_str(), name.size() + 1);
    *node = name_node{nullptr, last, text, i};
    if (last != nullptr)
      last->next = node;
    else
      first = node;
    last = node;
  }
  const char* wanted = names.back().c_str();
  const int wanted_value = n - 1;
  const name_node* found = nullptr;
  for (auto _ : state) {
    found = nullptr;
    for (const name_node* node = first; node != nullptr; node = node->next) {
      if (std::strcmp(node->name, wanted) == 0 && node->value == wanted_value) {
        found = node;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  if (found == nullptr) state.SkipWithError("the last node was not found");
  while (first != nullptr) {
    name_node* next = first->next;
    std::free(first->name);
    std::free(first);
    first = next;
  }
  state.counters["per_visited"] = per_item(n);
  state.counters["instance_bytes"] = static_cast<double>(node_size);
}

}  // namespace

void register_find_benchmarks() {
  add_lengths(
      register_bench("find/named_attribute_name", find_last, find_kind::named_attribute_name)
          ->UseRealTime());
  add_lengths(register_bench("find/named_attribute_name_value", find_last,
                             find_kind::named_attribute_name_value)
                  ->UseRealTime());
  add_lengths(
      register_bench("find/named_attrib", find_last, find_kind::named_attrib)->UseRealTime());
  const std::set<size_t> sizes = {sizeof(NAMED_INT_ATTRIB), sizeof(ATTRIB_GEN_INTEGER)};
  for (size_t size : sizes) {
    std::string name = "find_baseline/strcmp_walk/size_" + std::to_string(size);
    add_lengths(register_bench(name.c_str(), strcmp_walk, size)->UseRealTime());
  }
}
