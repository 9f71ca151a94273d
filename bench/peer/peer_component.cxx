// The component's side: one point carrying n attributes of one integer
// class, named "attr_<i>" with value i, with the history off.
//
// peer/ga/<class>/add/<n>: n values added to a bare point through the
//   family's public add: the constructor for ATTRIB_GEN_INTEGER,
//   add_named_attribute(entity, name, int) for NAMED_INT_ATTRIB.
// peer/ga/<class>/lookup_hit/<n>, .../lookup_miss/<n>: every name once, in
//   the fixed shuffled order of lookup_order, through the family's find by
//   name (find_named_attrib, find_named_attribute); a miss asks for
//   "miss_<i>". The chain's name index is built before the timing starts,
//   and each name's answer is checked once before it.
// peer/ga/<class>/heap/<n>: the process heap's growth per value while the n
//   values are made on a fresh point (bytes_per_value), beside the class's
//   instance size and the mean bytes of a name with its terminator.
// peer/ga/<class>/save/<n>: api_save_entity_list_text of the point.
// peer/ga/<class>/save_binary/<n>: the same in the binary format.
// peer/ga/<class>/restore/<n>, peer/ga/<class>/restore_binary/<n>:
//   api_restore_entity_list_data of the point's saved text or binary data;
//   what it restored is deleted outside the timed part.
// peer/ga/<class>/copy/<n>: api_copy_entity of the point; the copy is
//   deleted outside the timed part.

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

bool is_generic(const char* class_name) { return std::strcmp(class_name, "ATTRIB_GEN_INTEGER") == 0; }

// One value added through the family's public add function.
void add_value(bool generic, POINT* point, const char* name, int value) {
  if (generic) {
    new ATTRIB_GEN_INTEGER(point, name, value);
  } else {
    require_ok(add_named_attribute(point, name, value), "add");
  }
}

void add_values(bool generic, POINT* point, const std::vector<std::string>& names) {
  const int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) add_value(generic, point, names[static_cast<size_t>(i)].c_str(), i);
}

POINT* make_integer_point(const char* class_name, int n) {
  POINT* point = make_point(0);
  add_values(is_generic(class_name), point, distinct_names(n));
  return point;
}

// The family's find by name; null when the point carries no such name.
const ATTRIB* find_value(bool generic, const POINT* point, const char* name) {
  if (generic) return find_named_attrib(point, name);
  return find_named_attribute(point, name);
}

int value_of(bool generic, const ATTRIB* found) {
  if (generic) return static_cast<const ATTRIB_GEN_INTEGER*>(found)->value();
  return static_cast<const NAMED_INT_ATTRIB*>(found)->value();
}

void add(benchmark::State& state, const char* class_name) {
  history_mode mode(false);
  const bool generic = is_generic(class_name);
  const std::vector<std::string> names = distinct_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    POINT* point = make_point(0);
    bench_clock::time_point start = bench_clock::now();
    add_values(generic, point, names);
    state.SetIterationTime(seconds_since(start));
    require_ok(api_delete_entity(point), "delete");
  }
  state.counters["per_value"] = per_item(static_cast<double>(names.size()));
}

void lookup(benchmark::State& state, const char* class_name, bool hit) {
  history_mode mode(false);
  const bool generic = is_generic(class_name);
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> asked = distinct_names(n);
  POINT* point = make_point(0);
  add_values(generic, point, asked);
  if (!hit)
    for (int i = 0; i < n; ++i) asked[static_cast<size_t>(i)] = missing_name(i);
  const std::vector<int> order = lookup_order(n);
  // Builds the chain's index, and checks every answer once.
  benchmark::DoNotOptimize(find_value(generic, point, "not there"));
  for (int i : order) {
    const ATTRIB* found = find_value(generic, point, asked[static_cast<size_t>(i)].c_str());
    if (hit ? found == nullptr || value_of(generic, found) != i : found != nullptr) {
      state.SkipWithError("a lookup gave the wrong answer");
      break;
    }
  }
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    for (int i : order) {
      const ATTRIB* found = find_value(generic, point, asked[static_cast<size_t>(i)].c_str());
      benchmark::DoNotOptimize(found);
    }
    state.SetIterationTime(seconds_since(start));
  }
  require_ok(api_delete_entity(point), "delete");
  state.counters["per_value"] = per_item(n);
}

void heap(benchmark::State& state, const char* class_name) {
  history_mode mode(false);
  const bool generic = is_generic(class_name);
  const std::vector<std::string> names = distinct_names(static_cast<int>(state.range(0)));
  double grown = 0.0;
  for (auto _ : state) {
    POINT* point = make_point(0);
    // The values' blocks are carved anew, not taken from blocks that an
    // earlier benchmark handed back.
    free_list_trim();
    const size_t before = process_heap_bytes();
    add_values(generic, point, names);
    grown = static_cast<double>(process_heap_bytes()) - static_cast<double>(before);
    require_ok(api_delete_entity(point), "delete");
  }
  double name_bytes = 0.0;
  double name_blocks = 0.0;
  for (const std::string& name : names) {
    name_bytes += static_cast<double>(name.size() + 1);
    name_blocks += static_cast<double>((name.size() + 1 + 7) / 8 * 8);
  }
  const double n = static_cast<double>(names.size());
  const double instance = bench_class_named(class_name).instance_size;
  state.counters["bytes_per_value"] = grown / n;
  state.counters["instance_bytes"] = instance;
  state.counters["name_bytes"] = name_bytes / n;
  // What the value must take wherever it lives: the instance and the name's
  // bytes rounded up to 8, the spacing of any allocator's blocks.
  state.counters["payload_bytes"] = instance + name_blocks / n;
}

void save(benchmark::State& state, const char* class_name, save_format format) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* point = make_integer_point(class_name, n);
  ENTITY_LIST list;
  list.add(point);
  const size_t length = time_saves(state, list, format);
  require_ok(api_delete_entity(point), "delete");
  state.counters["per_value"] = per_item(n);
  state.counters["bytes"] = static_cast<double>(length);
}

void restore(benchmark::State& state, const char* class_name, save_format format) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* point = make_integer_point(class_name, n);
  ENTITY_LIST list;
  list.add(point);
  const std::string data = saved_data(list, format);
  require_ok(api_delete_entity(point), "delete");
  time_restores(state, data);
  state.counters["per_value"] = per_item(n);
}

void copy(benchmark::State& state, const char* class_name) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* point = make_integer_point(class_name, n);
  time_copies(state, point);
  require_ok(api_delete_entity(point), "delete");
  state.counters["per_value"] = per_item(n);
}

}  // namespace

void register_component_peer_benchmarks() {
  for (const char* name : {"ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB"}) {
    std::string family = std::string("peer/ga/") + name;
    add_peer_sizes(register_bench((family + "/add").c_str(), add, name)->UseManualTime());
    add_peer_sizes(
        register_bench((family + "/lookup_hit").c_str(), lookup, name, true)->UseManualTime());
    add_peer_sizes(
        register_bench((family + "/lookup_miss").c_str(), lookup, name, false)->UseManualTime());
    add_heap_sizes(register_bench((family + "/heap").c_str(), heap, name)->Iterations(1));
    add_peer_sizes(
        register_bench((family + "/save").c_str(), save, name, SAVE_FORMAT_TEXT)->UseManualTime());
    add_peer_sizes(register_bench((family + "/save_binary").c_str(), save, name, SAVE_FORMAT_BINARY)
                       ->UseManualTime());
    add_peer_sizes(register_bench((family + "/restore").c_str(), restore, name, SAVE_FORMAT_TEXT)
                       ->UseManualTime());
    add_peer_sizes(
        register_bench((family + "/restore_binary").c_str(), restore, name, SAVE_FORMAT_BINARY)
            ->UseManualTime());
    add_peer_sizes(register_bench((family + "/copy").c_str(), copy, name)->UseManualTime());
  }
}
