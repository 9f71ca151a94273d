/*
 * Brings the kernel up before the first test and down after the last, creates and restores models
 * that the fixture will delete, and turns attributes and points into text for comparison. The
 * environment object registers itself during static initialization, so no main function has to
 * mention it. The table at the end has one row of plain function pointers per value class, which
 * lets a scenario make, change, describe and follow an attribute through its ATTRIB_GEN_NAME base.
 * The rows cast without a check, so a row must only be given attributes of its own class.
 */
#include "gen_support.hxx"

#include <cstdio>

void gen_kernel_environment::SetUp() {
  ASSERT_TRUE(api_initialize_generic_attributes().ok());
  // Undo and redo in the tests need recorded history. When start-up fails, ASSERT_TRUE returns
  // from SetUp and this line is not reached.
  history_set_enabled(true);
}

void gen_kernel_environment::TearDown() {
  EXPECT_TRUE(api_terminate_generic_attributes().ok());
}

namespace {
::testing::Environment* const kernel_environment =
    ::testing::AddGlobalTestEnvironment(new gen_kernel_environment);
}  // namespace

POINT* GenericTest::make_point(double x, double y, double z) {
  POINT* p = new POINT(position(x, y, z));
  track(p);
  return p;
}

// A failed restore is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller then gets whatever the list holds, so it must check before using an
// entity.
std::vector<ENTITY*> GenericTest::restore_text(const std::string& text) {
  ENTITY_LIST restored;
  // The leading :: is needed: without it the name finds this member, which takes one argument.
  outcome result = ::restore_text(text, restored);
  EXPECT_TRUE(result.ok()) << error_text(result);
  std::vector<ENTITY*> entities;
  for (int i = 0; i < restored.count(); ++i) entities.push_back(restored[i]);
  track_tops(restored);
  return entities;
}

// A referenced point has no owner either, so the result is the saved entity only because that
// comes earlier in the list. Returns null for an empty list.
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

// The %a format writes every bit of a double, so 0.0 and -0.0 give different texts. The longest
// number takes 24 characters, so three with punctuation need 78 of the 128 bytes.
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

// The names are also lookup keys for kind_named and the refers_to functions, and build_model uses
// them as attribute names. In each row the value set by the second function must differ from the
// one made by the first, or the undo test stops at its ASSERT_NE.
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
       // A null text and an empty one must describe differently ("string null" against "string
       // ''"), since the restore tests tell them apart.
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
