#include "gen_support.hxx"

#include <cstdio>

void gen_kernel_environment::SetUp() {
  ASSERT_TRUE(api_initialize_generic_attributes().ok());
  history_set_enabled(true);
}

void gen_kernel_environment::TearDown() {
  EXPECT_TRUE(api_terminate_generic_attributes().ok());
}

namespace {
::testing::Environment* const kernel_environment =
    ::testing::AddGlobalTestEnvironment(new gen_kernel_environment);
}  // namespace

// The tracking list is reserved before the baseline is taken and never
// grows: the allocator counts every block of the process, the test's own
// ones included.
const size_t tracked_capacity = 4096;

void GenericTest::SetUp() {
  tracked_.reserve(tracked_capacity);
  live_blocks_ = kora_live_blocks();
  free_list_blocks_ = free_list_blocks_in_use();
}

void GenericTest::TearDown() {
  for (ENTITY* e : tracked_) {
    if (e->is_alive()) {
      EXPECT_TRUE(api_delete_entity(e).ok());
    }
  }
  tracked_.clear();
  api_clear_history();
  EXPECT_EQ(kora_live_blocks(), live_blocks_) << "kora_new blocks leaked or freed twice";
  EXPECT_EQ(free_list_blocks_in_use(), free_list_blocks_) << "free-list blocks leaked";
}

void GenericTest::track(ENTITY* e) {
  ASSERT_LT(tracked_.size(), tracked_capacity);
  tracked_.push_back(e);
}

POINT* GenericTest::make_point(double x, double y, double z) {
  POINT* p = new POINT(position(x, y, z));
  track(p);
  return p;
}

std::string GenericTest::save_text(const std::vector<ENTITY*>& entities, int version) {
  ENTITY_LIST list;
  for (ENTITY* e : entities) list.add(e);
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_text(list, version, text, length);
  EXPECT_TRUE(result.ok()) << find_err_mess(result.error_number);
  std::string saved;
  if (text != nullptr) saved.assign(text, length);
  kora_delete(text);
  return saved;
}

std::vector<ENTITY*> GenericTest::restore_text(const std::string& text) {
  ENTITY_LIST restored;
  outcome result = api_restore_entity_list_text(text.data(), text.size(), restored);
  EXPECT_TRUE(result.ok()) << find_err_mess(result.error_number);
  std::vector<ENTITY*> entities;
  for (int i = 0; i < restored.count(); ++i) {
    ENTITY* e = restored[i];
    entities.push_back(e);
    if (e->owner() == nullptr) track(e);
  }
  return entities;
}

ENTITY* first_top_level(const std::vector<ENTITY*>& restored) {
  for (ENTITY* e : restored) {
    if (e->owner() == nullptr) return e;
  }
  return nullptr;
}

std::vector<ATTRIB_GEN_NAME*> named_attribs(const ENTITY* e, const char* name) {
  std::vector<ATTRIB_GEN_NAME*> found;
  for (ATTRIB_GEN_NAME* a = find_named_attrib(e, name); a != nullptr;
       a = find_next_named_attrib(a)) {
    found.push_back(a);
  }
  return found;
}

std::vector<ATTRIB*> all_attribs(const ENTITY* e) {
  std::vector<ATTRIB*> found;
  for (ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) found.push_back(a);
  return found;
}

std::string coords_text(double x, double y, double z) {
  char text[128];
  std::snprintf(text, sizeof text, "(%a, %a, %a)", x, y, z);
  return text;
}

std::string point_text(const ENTITY* e) {
  if (!is_POINT(e)) return "null";
  const position& p = static_cast<const POINT*>(e)->coords();
  return coords_text(p.x(), p.y(), p.z());
}

namespace {

template <class X>
const X* as(const ATTRIB_GEN_NAME* a) {
  return static_cast<const X*>(a);
}

template <class X>
X* as(ATTRIB_GEN_NAME* a) {
  return static_cast<X*>(a);
}

ENTITY* no_reference(const ATTRIB_GEN_NAME*) { return nullptr; }

}  // namespace

const value_kind value_kinds[7] = {
    {"entity",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY* ref) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_ENTITY(o, n, ref, s, m, t); },
     [](ATTRIB_GEN_NAME* a, ENTITY* other) { as<ATTRIB_GEN_ENTITY>(a)->set_value(other); },
     is_ATTRIB_GEN_ENTITY,
     [](const ATTRIB_GEN_NAME* a) {
       return "entity " + point_text(as<ATTRIB_GEN_ENTITY>(a)->value());
     },
     [](const ATTRIB_GEN_NAME* a) { return as<ATTRIB_GEN_ENTITY>(a)->value(); }},
    {"integer",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY*) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_INTEGER(o, n, -2147483647 - 1, s, m, t); },
     [](ATTRIB_GEN_NAME* a, ENTITY*) { as<ATTRIB_GEN_INTEGER>(a)->set_value(2147483647); },
     is_ATTRIB_GEN_INTEGER,
     [](const ATTRIB_GEN_NAME* a) {
       return "integer " + std::to_string(as<ATTRIB_GEN_INTEGER>(a)->value());
     },
     no_reference},
    {"pointer",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY* ref) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_POINTER(o, n, ref, s, m, t); },
     [](ATTRIB_GEN_NAME* a, ENTITY* other) { as<ATTRIB_GEN_POINTER>(a)->set_value(other); },
     is_ATTRIB_GEN_POINTER,
     [](const ATTRIB_GEN_NAME* a) {
       return "pointer " + point_text(as<ATTRIB_GEN_POINTER>(a)->value());
     },
     [](const ATTRIB_GEN_NAME* a) { return as<ATTRIB_GEN_POINTER>(a)->value(); }},
    {"position",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY*) -> ATTRIB_GEN_NAME* {
       return new ATTRIB_GEN_POSITION(o, n, position(1.0, 0.1, -3.5), s, m, t);
     },
     [](ATTRIB_GEN_NAME* a, ENTITY*) {
       as<ATTRIB_GEN_POSITION>(a)->set_value(position(-7.0, 1e-300, 2.0));
     },
     is_ATTRIB_GEN_POSITION,
     [](const ATTRIB_GEN_NAME* a) {
       const position& p = as<ATTRIB_GEN_POSITION>(a)->value();
       return "position " + coords_text(p.x(), p.y(), p.z());
     },
     no_reference},
    {"real",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY*) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_REAL(o, n, 0.1, s, m, t); },
     [](ATTRIB_GEN_NAME* a, ENTITY*) { as<ATTRIB_GEN_REAL>(a)->set_value(-1.0 / 3.0); },
     is_ATTRIB_GEN_REAL,
     [](const ATTRIB_GEN_NAME* a) {
       double v = as<ATTRIB_GEN_REAL>(a)->value();
       return "real " + coords_text(v, 0, 0);
     },
     no_reference},
    {"string",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY*) -> ATTRIB_GEN_NAME* {
       return new ATTRIB_GEN_STRING(o, n, "two words\nand a \"quote\" 7", s, m, t);
     },
     [](ATTRIB_GEN_NAME* a, ENTITY*) { as<ATTRIB_GEN_STRING>(a)->set_value("other"); },
     is_ATTRIB_GEN_STRING,
     [](const ATTRIB_GEN_NAME* a) {
       const char* v = as<ATTRIB_GEN_STRING>(a)->value();
       return v == nullptr ? std::string("string null") : "string '" + std::string(v) + "'";
     },
     no_reference},
    {"vector",
     [](ENTITY* o, const char* n, split_action s, merge_action m, trans_action t,
        ENTITY*) -> ATTRIB_GEN_NAME* {
       return new ATTRIB_GEN_VECTOR(o, n, vector(1.0, 0.0, 0.25), s, m, t);
     },
     [](ATTRIB_GEN_NAME* a, ENTITY*) {
       as<ATTRIB_GEN_VECTOR>(a)->set_value(vector(0.0, -2.0, 5.0));
     },
     is_ATTRIB_GEN_VECTOR,
     [](const ATTRIB_GEN_NAME* a) {
       const vector& v = as<ATTRIB_GEN_VECTOR>(a)->value();
       return "vector " + coords_text(v.x(), v.y(), v.z());
     },
     no_reference},
};
