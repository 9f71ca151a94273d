// The component's side: one point carrying n attributes of one integer
// class, named "attr_<i>" with value i.
//
// peer/ga/<class>/save/<n>: api_save_entity_list_text of the point.
// peer/ga/<class>/save_binary/<n>: the same in the binary format.
// peer/ga/<class>/restore/<n>, peer/ga/<class>/restore_binary/<n>:
//   api_restore_entity_list_data of the point's saved text or binary data;
//   what it restored is deleted outside the timed part.
// peer/ga/<class>/copy/<n>: api_copy_entity of the point; the copy is
//   deleted outside the timed part.
#include <string>
#include <vector>

#include "bench/bench_support.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

POINT* make_integer_point(const bench_class& cls, int n) {
  const std::vector<std::string> names = distinct_names(n);
  POINT* point = make_point(0);
  for (int i = 0; i < n; ++i) cls.make(point, names[static_cast<size_t>(i)].c_str(), i, nullptr);
  return point;
}

void save(benchmark::State& state, const char* class_name, save_format format) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* point = make_integer_point(bench_class_named(class_name), n);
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
  POINT* point = make_integer_point(bench_class_named(class_name), n);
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
  POINT* point = make_integer_point(bench_class_named(class_name), n);
  time_copies(state, point);
  require_ok(api_delete_entity(point), "delete");
  state.counters["per_value"] = per_item(n);
}

}  // namespace

void register_component_peer_benchmarks() {
  for (const char* name : {"ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB"}) {
    std::string family = std::string("peer/ga/") + name;
    add_sizes(
        register_bench((family + "/save").c_str(), save, name, SAVE_FORMAT_TEXT)->UseManualTime());
    add_sizes(register_bench((family + "/save_binary").c_str(), save, name, SAVE_FORMAT_BINARY)
                  ->UseManualTime());
    add_sizes(register_bench((family + "/restore").c_str(), restore, name, SAVE_FORMAT_TEXT)
                  ->UseManualTime());
    add_sizes(
        register_bench((family + "/restore_binary").c_str(), restore, name, SAVE_FORMAT_BINARY)
            ->UseManualTime());
    add_sizes(register_bench((family + "/copy").c_str(), copy, name)->UseManualTime());
  }
}
