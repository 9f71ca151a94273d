#include "bench/bench_support.hxx"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The text value of the string classes for `value`; valid until the next
// call. Null when the attribute is made without a name, so that such an
// attribute allocates nothing beyond its own block.
const char* text_for(const char* name, int value) {
  if (name == nullptr) return nullptr;
  static char text[32];
  std::snprintf(text, sizeof text, "v%d", value);
  return text;
}

position position_for(int value) { return position(value, value + 0.5, -0.25 * value); }
vector vector_for(int value) { return vector(0.5 * value, 1.0, -value); }

std::vector<bench_class> make_class_table() {
  return {
      {"ATTRIB_GENERIC", sizeof(ATTRIB_GENERIC), false, true,
       [](ENTITY* owner, const char*, int, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GENERIC(owner);
       }},
      {"ATTRIB_GEN_NAME", sizeof(ATTRIB_GEN_NAME), false, true,
       [](ENTITY* owner, const char* name, int, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_NAME(owner, name);
       }},
      {"ATTRIB_GEN_ENTITY", sizeof(ATTRIB_GEN_ENTITY), true, true,
       [](ENTITY* owner, const char* name, int, ENTITY* target) -> ATTRIB* {
         return new ATTRIB_GEN_ENTITY(owner, name, target);
       }},
      {"ATTRIB_GEN_INTEGER", sizeof(ATTRIB_GEN_INTEGER), true, true,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_INTEGER(owner, name, value);
       }},
      {"ATTRIB_GEN_POINTER", sizeof(ATTRIB_GEN_POINTER), true, true,
       [](ENTITY* owner, const char* name, int, ENTITY* target) -> ATTRIB* {
         return new ATTRIB_GEN_POINTER(owner, name, target);
       }},
      {"ATTRIB_GEN_POSITION", sizeof(ATTRIB_GEN_POSITION), true, true,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_POSITION(owner, name, position_for(value));
       }},
      {"ATTRIB_GEN_REAL", sizeof(ATTRIB_GEN_REAL), true, true,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_REAL(owner, name, 0.125 * value);
       }},
      {"ATTRIB_GEN_STRING", sizeof(ATTRIB_GEN_STRING), true, true,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_STRING(owner, name, text_for(name, value));
       }},
      {"ATTRIB_GEN_VECTOR", sizeof(ATTRIB_GEN_VECTOR), true, true,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new ATTRIB_GEN_VECTOR(owner, name, vector_for(value));
       }},
      {"NAMED_ATTRIB", sizeof(NAMED_ATTRIB), false, false,
       [](ENTITY* owner, const char* name, int, ENTITY*) -> ATTRIB* {
         return new NAMED_ATTRIB(owner, name);
       }},
      {"NAMED_INT_ATTRIB", sizeof(NAMED_INT_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_INT_ATTRIB(owner, name, value);
       }},
      {"NAMED_LOGICAL_ATTRIB", sizeof(NAMED_LOGICAL_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_LOGICAL_ATTRIB(owner, name, value & 1);
       }},
      {"NAMED_POS_ATTRIB", sizeof(NAMED_POS_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_POS_ATTRIB(owner, name, position_for(value));
       }},
      {"NAMED_REAL_ATTRIB", sizeof(NAMED_REAL_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_REAL_ATTRIB(owner, name, 0.125 * value);
       }},
      {"NAMED_STRING_ATTRIB", sizeof(NAMED_STRING_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_STRING_ATTRIB(owner, name, text_for(name, value));
       }},
      {"NAMED_VEC_ATTRIB", sizeof(NAMED_VEC_ATTRIB), true, false,
       [](ENTITY* owner, const char* name, int value, ENTITY*) -> ATTRIB* {
         return new NAMED_VEC_ATTRIB(owner, name, vector_for(value));
       }},
  };
}

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

}  // namespace

const std::vector<bench_class>& bench_classes() {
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
  give_up("unknown settable kind");
}

void change_settable(settable_kind kind, ATTRIB_GEN_NAME* attrib, int round, ENTITY* target) {
  switch (kind) {
    case settable_kind::integer:
      static_cast<ATTRIB_GEN_INTEGER*>(attrib)->set_value(round);
      return;
    case settable_kind::real:
      static_cast<ATTRIB_GEN_REAL*>(attrib)->set_value(0.5 * round);
      return;
    case settable_kind::string:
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
  const int point_count = (attributes + per_point - 1) / per_point;
  for (int p = 0; p < point_count; ++p) model.points.push_back(make_point(p));
  char name[32];
  for (int i = 0; i < attributes; ++i) {
    POINT* owner = model.points[static_cast<size_t>(i / per_point)];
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
    if (entities[i]->owner() == nullptr) top_level.push_back(entities[i]);
  }
  for (ENTITY* e : top_level) require_ok(api_delete_entity(e), "delete");
}

void delete_entities(const std::vector<POINT*>& entities) {
  for (POINT* p : entities) require_ok(api_delete_entity(p), "delete");
}

void delete_model(mixed_model& model) {
  delete_entities(model.points);
  model.points.clear();
  model.attributes = 0;
}

void require_ok(const outcome& result, const char* what) {
  if (result.ok()) return;
  std::fprintf(stderr, "bench: %s failed: %s\n", what, find_err_mess(result.error_number));
  std::abort();
}

history_mode::history_mode(bool on) {
  api_clear_history();
  history_set_enabled(on);
}

history_mode::~history_mode() {
  api_clear_history();
  history_set_enabled(false);
}

benchmark::Counter per_item(double items_per_iteration) {
  return benchmark::Counter(items_per_iteration, benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

benchmark::internal::Benchmark* with_min_statistic(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& runs) {
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
  });
}

void add_sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }
