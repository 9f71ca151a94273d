// What the benchmarks share: a table of the sixteen attribute classes of
// the component (so that every class can be made the same way), small
// models of points carrying attributes, and the sizes that the baselines
// imitate.
//
// The benchmarks drive the stand-in kernel from one thread, with the
// component started by main. Every entity a helper makes is owned by the
// model, which the caller deletes with delete_model (or delete_entities);
// with the history switched off that returns every block at once.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_timing.hxx"
#include "generic_attributes.hxx"
#include "standin/standin.hxx"

// One attribute class: how to make an instance on an owner.
struct bench_class {
  const char* name;        // the class name, also used in benchmark names
  unsigned instance_size;  // sizeof the class
  // sizeof the kernel class it derives from (ATTRIB for the generic
  // family, ATTRIB_NUV for the named one): the rest is the component's.
  unsigned kernel_size;
  bool is_value_class;  // one of the thirteen classes that hold a value
  bool is_generic;      // of the generic family (ATTRIB_GENERIC and below)
  // Makes an attribute of the class on `owner`. `name` may be null (classes
  // without a name ignore it); `value` varies the value it holds, and
  // `target` is the entity that the entity-valued classes refer to (may be
  // null).
  ATTRIB* (*make)(ENTITY* owner, const char* name, int value, ENTITY* target);
  // Makes `count` attributes as make does with values 0 to count - 1, in a
  // loop that calls the class's operator new and constructor directly, as
  // an application's code would: no call through `make` per attribute.
  void (*make_many)(ENTITY* owner, const char* name, int count, ENTITY* target);
};

// The sixteen classes, the generic family first.
const std::vector<bench_class>& bench_classes();
// The class called `name`; aborts when there is none.
const bench_class& bench_class_named(const char* name);

// The value classes that the generic family can change after construction
// (set_value, which backs the attribute up first).
enum class settable_kind { integer, real, string, position, vector, entity, pointer };
// Makes a settable generic attribute of `kind` on `owner`.
ATTRIB_GEN_NAME* make_settable(settable_kind kind, ENTITY* owner, const char* name);
// Changes the attribute's value (made by make_settable of the same kind) to
// one derived from `round`.
void change_settable(settable_kind kind, ATTRIB_GEN_NAME* attrib, int round, ENTITY* target);
const int settable_kind_count = 7;

// A new point at a position derived from `i`.
POINT* make_point(int i);

// Distinct names "attr_<i>" for i in [0, count), kept alive by the vector.
std::vector<std::string> distinct_names(int count);

// A model for save, restore and copy: points carrying `attributes`
// attributes in all, thirteen to a point (one of each value class; the last
// point may carry fewer), each with a short name of its own. Entity-valued
// attributes refer to the next point of the model.
struct mixed_model {
  std::vector<POINT*> points;
  int attributes = 0;
};
mixed_model make_mixed_model(int attributes);
// One point carrying `attributes` attributes of the thirteen value classes
// in turn; entity-valued ones refer to the point itself, so that a copy of
// the point is closed without copying any other entity.
POINT* make_mixed_point(int attributes);

// Deletes each top-level entity of the list; attributes go with their
// owners. REQUIRES: every entity of the list is still alive.
void delete_entities(const ENTITY_LIST& entities);
void delete_entities(const std::vector<POINT*>& entities);
void delete_model(mixed_model& model);

// Aborts with `what` and the kernel's message when `result` failed: a
// benchmark whose operation fails measures nothing.
void require_ok(const outcome& result, const char* what);

// Bytes of heap the process uses: what malloc has handed out (glibc's own
// accounting, with the blocks it maps on their own) plus the chunks the
// kernel maps outside malloc, the free lists' whole and the small blocks'
// as each live block's share of its chunk, so that a text costs its share
// whether or not a block released before serves it.
size_t process_heap_bytes();

// Switches the history on or off for the life of the object and clears it
// at both ends, so that every benchmark starts from an empty history.
class history_mode {
 public:
  explicit history_mode(bool on);
  ~history_mode();
  history_mode(const history_mode&) = delete;
  history_mode& operator=(const history_mode&) = delete;
};

// Registers a benchmark like benchmark::RegisterBenchmark, adds the "min"
// statistic (when the runs are repeated, the fastest of them is the figure
// least disturbed by other work on a shared machine), and starts each run
// on trimmed free lists: the blocks a run before it handed back, in
// whatever order, are not what this run's model is made of.
benchmark::internal::Benchmark* prepared(benchmark::internal::Benchmark* b);

template <class... Args>
benchmark::internal::Benchmark* register_bench(const char* name, Args&&... args) {
  return prepared(benchmark::RegisterBenchmark(name, std::forward<Args>(args)...));
}

// Times one save of `list` per iteration in `format`, the data freed
// outside the timed part; gives the saved data's length.
size_t time_saves(benchmark::State& state, const ENTITY_LIST& list,
                  save_format format = SAVE_FORMAT_TEXT);
// Times one api_restore_entity_list_data of `data` per iteration, the
// restored entities deleted outside the timed part.
void time_restores(benchmark::State& state, const std::string& data);
// The saved data of `list` in `format`.
std::string saved_data(const ENTITY_LIST& list, save_format format);
// Times one api_copy_entity of `source` per iteration, the copy deleted
// outside the timed part.
void time_copies(benchmark::State& state, ENTITY* source);

// The body of a benchmark program's main: starts the component, calls
// `register_all`, runs the benchmarks the command line selects and stops
// the component. Returns 1 for an unknown flag, and when the benchmarks left
// kernel blocks behind (a leaking benchmark measures a growing model), with
// a message that starts with `program`; 0 otherwise.
int run_benchmarks(int argc, char** argv, void (*register_all)(), const char* program);

// Registration of each group of benchmarks; main calls them all before it
// runs any.
void register_attach_benchmarks();
void register_memory_benchmarks();
void register_frame_benchmarks();
void register_find_benchmarks();
void register_lookup_benchmarks();
void register_persist_benchmarks();
void register_copy_benchmarks();
void register_history_benchmarks();
