/*
 * Builds benchmark models of attributes on points, times kernel operations on them, and checks at
 * the end that they gave their blocks back. A class list is expanded into one table of function
 * pointers, so model builders can create attributes of differing constructor signatures through
 * one call. The timing loops read the clock around the kernel call alone and report it by
 * SetIterationTime, so the benchmarks using them must be registered with UseManualTime. Kernel
 * failures go through require_ok, which ends the process. run_benchmarks brackets it all: it
 * starts the component, counts blocks, registers, runs, and counts again before stopping.
 */
#include "bench/bench_support.hxx"

#include <malloc.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#ifndef GA_BENCH_BUILD_TYPE
// Fallback when the build passes no value; run_benchmarks puts the string into the report's
// context.
#define GA_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

// The text value of the string classes for `value`; valid until the next
// call. Null when the attribute is made without a name, so that such an
// attribute allocates nothing beyond its own block.
const char* text_for(const char* name, int value) {
  if (name == nullptr) return nullptr;
  // One buffer serves all calls, so a constructor given this text must not keep the pointer. The
  // longest result, "v-2147483648", needs 13 bytes with its terminator, well within 32.
  static char text[32];
  std::snprintf(text, sizeof text, "v%d", value);
  return text;
}

// For example, 4 gives (4, 4.5, -1).
position position_for(int value) { return position(value, value + 0.5, -0.25 * value); }
// The fixed middle component keeps the vector from being zero when `value` is 0; 4 gives (2, 1,
// -4).
vector vector_for(int value) { return vector(0.5 * value, 1.0, -value); }

enum class value_kind { none, integer, logical, real, text, position, vector, entity };
enum class class_family { generic, named };

// Whether X has a constructor taking an owner and a name (the destructors
// are protected, so std::is_constructible cannot tell).
template <class X, class = void>
struct takes_a_name : std::false_type {};
// Chosen when the new-expression compiles. It stands inside decltype, so it is not evaluated and
// nothing is allocated.
template <class X>
struct takes_a_name<
    X, std::void_t<decltype(new X(std::declval<ENTITY*>(), std::declval<const char*>()))>>
    : std::true_type {};

// Makes an attribute of class X, whose value is of kind Kind, on `owner`:
// the value varies with `value`; the entity-valued classes refer to
// `target`.
template <class X, value_kind Kind>
ATTRIB* make_attrib(ENTITY* owner, const char* name, int value, ENTITY* target) {
  using K = value_kind;
  // The branches are discarded at compile time, so a class needs just the constructor that its own
  // kind calls. A plain if would demand all of them from every class.
  if constexpr (Kind == K::none) {
    if constexpr (takes_a_name<X>::value) {
      return new X(owner, name);
    } else {
      return new X(owner);
    }
  } else if constexpr (Kind == K::integer) {
    return new X(owner, name, value);
  } else if constexpr (Kind == K::logical) {
    // The lowest bit alone, so 0, 1, 2, 3 give 0, 1, 0, 1.
    return new X(owner, name, value & 1);
  } else if constexpr (Kind == K::real) {
    // Multiples of one eighth are exact in binary: 3 gives exactly 0.375.
    return new X(owner, name, 0.125 * value);
  } else if constexpr (Kind == K::text) {
    return new X(owner, name, text_for(name, value));
  } else if constexpr (Kind == K::position) {
    return new X(owner, name, position_for(value));
  } else if constexpr (Kind == K::vector) {
    return new X(owner, name, vector_for(value));
  } else {
    return new X(owner, name, target);
  }
}

template <class X, value_kind Kind>
void make_many(ENTITY* owner, const char* name, int count, ENTITY* target) {
  // The new pointers are dropped here; the attributes are reached afterwards through `owner`.
  for (int i = 0; i < count; ++i) make_attrib<X, Kind>(owner, name, i, target);
}

// The classes of the class list, each family's root first, then the classes
// below it level by level (the list's order within a level).
std::vector<bench_class> make_class_table() {
  // The level is needed just for sorting, so it sits beside the bench_class and is left out of the
  // final table.
  struct row {
    bench_class info;
    int level;
  };
  // Each GA_CLASS entry of the included list becomes one row. The name comes from stringizing X, a
  // literal that lives as long as the program, so bench_class can hold a bare pointer to it.
  std::vector<row> rows = {
#define GA_CLASS(X, family, short_name, kind)                                            \
  {{#X, sizeof(X),                                                                       \
    class_family::family == class_family::generic ? sizeof(ATTRIB) : sizeof(ATTRIB_NUV), \
    value_kind::kind != value_kind::none, class_family::family == class_family::generic, \
    make_attrib<X, value_kind::kind>, make_many<X, value_kind::kind>},                   \
   X::identity_level},
#include "core/ga_classes.def"
  };
  // When the families differ, the answer is whether `a` is the generic one, which puts that family
  // first and keeps the ordering strict. Stability preserves the list's order among equal levels.
  std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
    if (a.info.is_generic != b.info.is_generic) return a.info.is_generic;
    return a.level < b.level;
  });
  std::vector<bench_class> table;
  for (const row& r : rows) table.push_back(r.info);
  return table;
}

// Being noreturn, it can end functions that have no value to return on that path.
[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

}  // namespace

const std::vector<bench_class>& bench_classes() {
  // Built on the first call and not changed afterwards, so references and pointers to its elements
  // stay valid; value_classes relies on that.
  static const std::vector<bench_class> table = make_class_table();
  return table;
}

const bench_class& bench_class_named(const char* name) {
  for (const bench_class& c : bench_classes()) {
    if (std::string(c.name) == name) return c;
  }
  give_up("no attribute class of that name in the table");
}

ATTRIB_GEN_NAME* make_settable(settable_kind kind, ENTITY* owner, const char* name) {
  switch (kind) {
    case settable_kind::integer:
      return new ATTRIB_GEN_INTEGER(owner, name, 0);
    case settable_kind::real:
      return new ATTRIB_GEN_REAL(owner, name, 0.0);
    case settable_kind::string:
      return new ATTRIB_GEN_STRING(owner, name, "start");
    case settable_kind::position:
      return new ATTRIB_GEN_POSITION(owner, name, position());
    case settable_kind::vector:
      return new ATTRIB_GEN_VECTOR(owner, name, vector());
    case settable_kind::entity:
      return new ATTRIB_GEN_ENTITY(owner, name, nullptr);
    case settable_kind::pointer:
      return new ATTRIB_GEN_POINTER(owner, name, nullptr);
  }
  // Reached just for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator lacks a case.
  give_up("unknown settable kind");
}

// The casts are unchecked, so a `kind` other than the attribute's own is undefined behaviour.
void change_settable(settable_kind kind, ATTRIB_GEN_NAME* attrib, int round, ENTITY* target) {
  switch (kind) {
    case settable_kind::integer:
      static_cast<ATTRIB_GEN_INTEGER*>(attrib)->set_value(round);
      return;
    case settable_kind::real:
      static_cast<ATTRIB_GEN_REAL*>(attrib)->set_value(0.5 * round);
      return;
    case settable_kind::string:
      // Alternating by parity makes consecutive rounds store different values; the entity and
      // pointer cases switch between `target` and null likewise.
      static_cast<ATTRIB_GEN_STRING*>(attrib)->set_value(round % 2 == 0 ? "even" : "odd");
      return;
    case settable_kind::position:
      static_cast<ATTRIB_GEN_POSITION*>(attrib)->set_value(position_for(round));
      return;
    case settable_kind::vector:
      static_cast<ATTRIB_GEN_VECTOR*>(attrib)->set_value(vector_for(round));
      return;
    case settable_kind::entity:
      static_cast<ATTRIB_GEN_ENTITY*>(attrib)->set_value(round % 2 == 0 ? target : nullptr);
      return;
    case settable_kind::pointer:
      static_cast<ATTRIB_GEN_POINTER*>(attrib)->set_value(round % 2 == 0 ? target : nullptr);
      return;
  }
}

POINT* make_point(int i) { return new POINT(position(i, 2.0 * i, 0.5)); }

std::vector<std::string> distinct_names(int count) {
  std::vector<std::string> names;
  // `count` must not be negative: the cast would turn it into a huge size and reserve would throw.
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back("attr_" + std::to_string(i));
  return names;
}

namespace {

// The thirteen value classes, in table order.
std::vector<const bench_class*> value_classes() {
  std::vector<const bench_class*> classes;
  for (const bench_class& c : bench_classes()) {
    if (c.is_value_class) classes.push_back(&c);
  }
  return classes;
}

}  // namespace

mixed_model make_mixed_model(int attributes) {
  const std::vector<const bench_class*> classes = value_classes();
  const int per_point = static_cast<int>(classes.size());
  mixed_model model;
  model.attributes = attributes;
  // Rounds up: with thirteen classes, 30 attributes give 42 / 13 = 3 points, carrying 13, 13 and
  // 4. Zero attributes give no points, and the loop that divides by `point_count` then does not
  // run.
  const int point_count = (attributes + per_point - 1) / per_point;
  // All points are made before any attribute, because an attribute may refer to a point after its
  // owner.
  for (int p = 0; p < point_count; ++p) model.points.push_back(make_point(p));
  char name[32];
  for (int i = 0; i < attributes; ++i) {
    POINT* owner = model.points[static_cast<size_t>(i / per_point)];
    // Wraps round, so the last point refers to the first and a lone point to itself. With thirteen
    // classes, attribute 20 sits on point 1, refers to point 2 and uses class 7.
    POINT* target = model.points[static_cast<size_t>((i / per_point + 1) % point_count)];
    std::snprintf(name, sizeof name, "a%d", i);
    classes[static_cast<size_t>(i % per_point)]->make(owner, name, i, target);
  }
  return model;
}

POINT* make_mixed_point(int attributes) {
  const std::vector<const bench_class*> classes = value_classes();
  POINT* point = make_point(0);
  char name[32];
  for (int i = 0; i < attributes; ++i) {
    std::snprintf(name, sizeof name, "a%d", i);
    classes[static_cast<size_t>(i) % classes.size()]->make(point, name, i, point);
  }
  return point;
}

// The top-level entities are gathered first: deleting one destroys its
// attributes, which may come later in the list.
void delete_entities(const ENTITY_LIST& entities) {
  std::vector<ENTITY*> top_level;
  for (int i = 0; i < entities.count(); ++i) {
    assert(entities[i]->is_alive());
    // An entity without an owner counts as top-level; the others are left to go with their owner.
    if (entities[i]->owner() == nullptr) top_level.push_back(entities[i]);
  }
  for (ENTITY* e : top_level) require_ok(api_delete_entity(e), "delete");
}

void delete_entities(const std::vector<POINT*>& entities) {
  for (POINT* p : entities) require_ok(api_delete_entity(p), "delete");
}

void delete_model(mixed_model& model) {
  delete_entities(model.points);
  // The pointers dangle once the points are deleted; emptying the vector makes a second call
  // harmless.
  model.points.clear();
  model.attributes = 0;
}

void require_ok(const outcome& result, const char* what) {
  if (result.ok()) return;
  std::fprintf(stderr, "bench: %s failed: %s\n", what, find_err_mess(result.error_number));
  std::abort();
}

size_t process_heap_bytes() {
  struct mallinfo2 info = mallinfo2();
  // uordblks leaves out the blocks that malloc maps individually, so hblkhd is added for large
  // ones.
  return info.uordblks + info.hblkhd + static_cast<size_t>(free_list_chunk_bytes()) +
         static_cast<size_t>(kora_small_slot_bytes());
}

history_mode::history_mode(bool on) {
  api_clear_history();
  history_set_enabled(on);
}

// Leaves the history off whatever it was before, matching the state run_benchmarks sets. Declare
// the object ahead of the work it covers, so that it is destroyed last and also clears what
// closing deletions recorded.
history_mode::~history_mode() {
  api_clear_history();
  history_set_enabled(false);
}

benchmark::internal::Benchmark* prepared(benchmark::internal::Benchmark* b) {
  // The library calls Setup before a run's timed loop, so trimming does not count towards the
  // result.
  b->Setup([](const benchmark::State&) { free_list_trim(); });
  return add_min_statistic(b);
}

size_t time_saves(benchmark::State& state, const ENTITY_LIST& list, save_format format) {
  size_t length = 0;
  for (auto _ : state) {
    char* text = nullptr;
    bench_clock::time_point start = bench_clock::now();
    require_ok(api_save_entity_list_data(list, save_version_current(), format, text, length),
               "save");
    state.SetIterationTime(seconds_since(start));
    // The save hands over a buffer the caller must release, done here after the time is recorded.
    // `length` keeps the last save's size, or 0 if the loop did not run.
    kora_delete(text);
  }
  return length;
}

void time_restores(benchmark::State& state, const std::string& data) {
  for (auto _ : state) {
    ENTITY_LIST restored;
    bench_clock::time_point start = bench_clock::now();
    require_ok(api_restore_entity_list_data(data.data(), data.size(), restored), "restore");
    state.SetIterationTime(seconds_since(start));
    // Deleted in each iteration so that restored models do not pile up and change what later
    // iterations measure.
    delete_entities(restored);
  }
}

std::string saved_data(const ENTITY_LIST& list, save_format format) {
  char* data = nullptr;
  size_t length = 0;
  require_ok(api_save_entity_list_data(list, save_version_current(), format, data, length), "save");
  // Copies by length, not up to a terminator, so zero bytes in binary data survive.
  std::string saved(data, length);
  kora_delete(data);
  return saved;
}

void time_copies(benchmark::State& state, ENTITY* source) {
  for (auto _ : state) {
    ENTITY* copy = nullptr;
    bench_clock::time_point start = bench_clock::now();
    require_ok(api_copy_entity(source, copy), "copy");
    state.SetIterationTime(seconds_since(start));
    require_ok(api_delete_entity(copy), "delete");
  }
}

int run_benchmarks(int argc, char** argv, void (*register_all)(), const char* program) {
  require_ok(api_initialize_generic_attributes(), "starting the component");
  history_set_enabled(false);
  // Counted after the component has started, so blocks it allocates at startup are not taken for
  // leaks.
  const long blocks_at_start = kora_live_blocks();
  const long free_blocks_at_start = free_list_blocks_in_use();

  register_all();

  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything still there is reported as an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("ga_build_type", GA_BENCH_BUILD_TYPE);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // History records could hold blocks, so they are cleared before counting. The counts are taken
  // before the component stops, to compare with a baseline taken while it was running.
  api_clear_history();
  const long blocks_left = kora_live_blocks() - blocks_at_start;
  const long free_blocks_left = free_list_blocks_in_use() - free_blocks_at_start;
  require_ok(api_terminate_generic_attributes(), "stopping the component");
  // A negative difference fails too: more blocks were released than the benchmarks made.
  if (blocks_left != 0 || free_blocks_left != 0) {
    std::fprintf(stderr, "%s: %ld kernel blocks and %ld free-list blocks were left behind\n",
                 program, blocks_left, free_blocks_left);
    return 1;
  }
  return 0;
}
