// The cost of the API entry frame.
//
// frame/api/<n>: add_named_attribute(point, "width", 7) on each of n points,
// then remove_named_attribute(point, "width", 7) on each. Both run their
// bodies in the API entry frame.
// frame_baseline/direct/<n>: the same bodies without the frame: the
// NAMED_INT_ATTRIB constructor, then the search the remove makes (find,
// lose, find again until nothing matches).
//
// The counters add and remove are the time per call of each half; the
// frame's own cost is the difference to the baseline. With n = 1000 the
// points and their attributes stay in the cache.
//
// frame/add_one_point/<n>: n named integers "attr_<i>" with the value i
// added to one bare point through add_named_attribute, one call each: the
// work of an OCAF application that sets n integers of a named data
// attribute. frame_baseline/add_one_point/<n> makes the same attributes
// with the constructor alone. Only the adds are timed; the point is made
// and deleted outside. The counter per_value is the time per add.
#include <chrono>

#include "bench/bench_support.hxx"

namespace {

const char* const attribute_name = "width";
const int attribute_value = 7;

void add_remove(benchmark::State& state, bool through_frame) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  std::vector<POINT*> points;
  for (int i = 0; i < n; ++i) points.push_back(make_point(i));
  double add_seconds = 0.0;
  double remove_seconds = 0.0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    clock::time_point start = clock::now();
    if (through_frame) {
      for (POINT* p : points)
        require_ok(add_named_attribute(p, attribute_name, attribute_value), "add");
    } else {
      for (POINT* p : points) new NAMED_INT_ATTRIB(p, attribute_name, attribute_value);
    }
    clock::time_point added = clock::now();
    if (through_frame) {
      for (POINT* p : points)
        require_ok(remove_named_attribute(p, attribute_name, attribute_value), "remove");
    } else {
      for (POINT* p : points) {
        for (NAMED_ATTRIB* a = find_named_attribute(p, attribute_name, attribute_value);
             a != nullptr; a = find_named_attribute(p, attribute_name, attribute_value))
          a->lose();
      }
    }
    clock::time_point removed = clock::now();
    add_seconds += std::chrono::duration<double>(added - start).count();
    remove_seconds += std::chrono::duration<double>(removed - added).count();
  }
  delete_entities(points);
  const double calls = static_cast<double>(state.iterations()) * n;
  state.counters["add"] = add_seconds / calls;
  state.counters["remove"] = remove_seconds / calls;
  state.SetItemsProcessed(state.iterations() * n);
}

void add_one_point(benchmark::State& state, bool through_frame) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = distinct_names(n);
  for (auto _ : state) {
    POINT* owner = make_point(0);
    bench_clock::time_point start = bench_clock::now();
    if (through_frame) {
      for (int i = 0; i < n; ++i)
        require_ok(add_named_attribute(owner, names[static_cast<size_t>(i)].c_str(), i), "add");
    } else {
      for (int i = 0; i < n; ++i)
        new NAMED_INT_ATTRIB(owner, names[static_cast<size_t>(i)].c_str(), i);
    }
    state.SetIterationTime(seconds_since(start));
    require_ok(api_delete_entity(owner), "delete");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_value"] = per_item(n);
}

}  // namespace

void register_frame_benchmarks() {
  add_sizes(register_bench("frame/api", add_remove, true)->UseRealTime());
  add_sizes(register_bench("frame_baseline/direct", add_remove, false)->UseRealTime());
  for (bool through_frame : {true, false}) {
    const char* name = through_frame ? "frame/add_one_point" : "frame_baseline/add_one_point";
    add_sizes(register_bench(name, add_one_point, through_frame)->Arg(1000000)->UseManualTime());
  }
}
