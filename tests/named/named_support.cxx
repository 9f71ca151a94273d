/*
 * Turns one description of a named attribute into the matching call or text, so a test can state a
 * model once and use it both to act on an entity and to check it. The builders fill a model_attr,
 * and add_model, remove_model and find_model switch on its kind to pick the overload. The two
 * describe functions render an entry and a live attribute in the same form, and describe_chain
 * applies the second along an entity's chain, so equal strings mean equal class, name and value.
 * The fixture brackets each test: the component starts before the block counters are taken and
 * stops after they are compared.
 */
#include "named_support.hxx"

#include <cstdio>

namespace {

// The empty braces zero every field, so the values that the kind does not use are 0 or null, not
// indeterminate. The name is kept as a pointer, so the caller's text must outlive the entry.
model_attr make_entry(named_kind kind, const char* name) {
  model_attr entry{};
  entry.kind = kind;
  entry.name = name;
  return entry;
}

// The null check must come first, since building a std::string from null is undefined. An empty
// text gives two quotes and a text of one dash gives a quoted dash, so neither is mistaken for
// null.
std::string quoted(const char* text) {
  if (text == nullptr) return "-";
  return std::string("\"") + text + "\"";
}

std::string triple(double x, double y, double z) {
  // Seventeen significant digits tell any two different finite doubles apart. The longest such
  // number takes 24 characters, so three with two spaces, two brackets and the final zero need 77
  // of the 96.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "(%.17g %.17g %.17g)", x, y, z);
  return buffer;
}

std::string real_text(double value) {
  char buffer[32];
  // Shows the stored double, not its shortest form: 0.25 stays 0.25, but 0.1 becomes
  // 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

}  // namespace

model_attr plain_attr(const char* name) { return make_entry(named_kind::plain, name); }

model_attr int_attr(const char* name, int value) {
  model_attr entry = make_entry(named_kind::integer, name);
  entry.integer = value;
  return entry;
}

// Shares the integer field with int_attr; only the kind keeps the two apart.
model_attr logical_attr(const char* name, int value) {
  model_attr entry = make_entry(named_kind::logical, name);
  entry.integer = value;
  return entry;
}

model_attr pos_attr(const char* name, double x, double y, double z) {
  model_attr entry = make_entry(named_kind::pos, name);
  entry.xyz[0] = x;
  entry.xyz[1] = y;
  entry.xyz[2] = z;
  return entry;
}

model_attr real_attr(const char* name, double value) {
  model_attr entry = make_entry(named_kind::real, name);
  entry.real = value;
  return entry;
}

model_attr text_attr(const char* name, const char* value) {
  model_attr entry = make_entry(named_kind::text, name);
  entry.text = value;
  return entry;
}

model_attr vec_attr(const char* name, double x, double y, double z) {
  model_attr entry = make_entry(named_kind::vec, name);
  entry.xyz[0] = x;
  entry.xyz[1] = y;
  entry.xyz[2] = z;
  return entry;
}

outcome add_model(ENTITY* entity, const model_attr& s) {
  switch (s.kind) {
    case named_kind::plain:
      return add_named_attribute(entity, s.name);
    case named_kind::integer:
      return add_named_attribute(entity, s.name, s.integer);
    // A logical value is an int too, so overloading could not separate it from the integer case;
    // it has a function of its own name.
    case named_kind::logical:
      return add_named_logical_attribute(entity, s.name, s.integer);
    case named_kind::pos:
      return add_named_attribute(entity, s.name, position(s.xyz[0], s.xyz[1], s.xyz[2]));
    case named_kind::real:
      return add_named_attribute(entity, s.name, s.real);
    case named_kind::text:
      return add_named_attribute(entity, s.name, s.text);
    case named_kind::vec:
      return add_named_attribute(entity, s.name, vector(s.xyz[0], s.xyz[1], s.xyz[2]));
  }
  // Reached only by a kind outside the enumeration, which gives a failed result and leaves the
  // entity untouched.
  return outcome(-1);
}

outcome remove_model(ENTITY* entity, const model_attr& s) {
  switch (s.kind) {
    case named_kind::plain:
      return remove_named_attribute(entity, s.name);
    case named_kind::integer:
      return remove_named_attribute(entity, s.name, s.integer);
    case named_kind::logical:
      return remove_named_logical_attribute(entity, s.name, s.integer);
    case named_kind::pos:
      return remove_named_attribute(entity, s.name, position(s.xyz[0], s.xyz[1], s.xyz[2]));
    case named_kind::real:
      return remove_named_attribute(entity, s.name, s.real);
    case named_kind::text:
      return remove_named_attribute(entity, s.name, s.text);
    case named_kind::vec:
      return remove_named_attribute(entity, s.name, vector(s.xyz[0], s.xyz[1], s.xyz[2]));
  }
  return outcome(-1);
}

NAMED_ATTRIB* find_model(ENTITY* entity, const model_attr& s) {
  switch (s.kind) {
    case named_kind::plain:
      // The cast makes overload resolution see a const ENTITY*, unlike the cases below.
      return find_named_attribute(static_cast<const ENTITY*>(entity), s.name);
    case named_kind::integer:
      return find_named_attribute(entity, s.name, s.integer);
    case named_kind::logical:
      return find_named_logical_attribute(entity, s.name, s.integer);
    case named_kind::pos:
      return find_named_attribute(entity, s.name, position(s.xyz[0], s.xyz[1], s.xyz[2]));
    case named_kind::real:
      return find_named_attribute(entity, s.name, s.real);
    case named_kind::text:
      return find_named_attribute(entity, s.name, s.text);
    case named_kind::vec:
      return find_named_attribute(entity, s.name, vector(s.xyz[0], s.xyz[1], s.xyz[2]));
  }
  return nullptr;
}

// The words and spacing must match the overload for a live attribute, as tests compare the two
// strings: int_attr("a", 7) gives int "a" 7 from both.
std::string describe(const model_attr& s) {
  std::string head = quoted(s.name);
  switch (s.kind) {
    case named_kind::plain:
      return "named " + head;
    case named_kind::integer:
      return "int " + head + " " + std::to_string(s.integer);
    case named_kind::logical:
      return "logical " + head + " " + std::to_string(s.integer);
    case named_kind::pos:
      return "pos " + head + " " + triple(s.xyz[0], s.xyz[1], s.xyz[2]);
    case named_kind::real:
      return "real " + head + " " + real_text(s.real);
    case named_kind::text:
      return "string " + head + " " + quoted(s.text);
    case named_kind::vec:
      return "vec " + head + " " + triple(s.xyz[0], s.xyz[1], s.xyz[2]);
  }
  return "?";
}

std::string describe(const ATTRIB* a) {
  // This test guards the static casts below; an attribute outside the family shows only its type
  // name.
  if (!is_NAMED_ATTRIB(a)) return std::string("other ") + a->type_name();
  std::string head = quoted(static_cast<const NAMED_ATTRIB*>(a)->name());
  if (is_NAMED_INT_ATTRIB(a)) {
    return "int " + head + " " + std::to_string(static_cast<const NAMED_INT_ATTRIB*>(a)->value());
  }
  if (is_NAMED_LOGICAL_ATTRIB(a)) {
    return "logical " + head + " " +
           std::to_string(static_cast<const NAMED_LOGICAL_ATTRIB*>(a)->value());
  }
  if (is_NAMED_POS_ATTRIB(a)) {
    const position& p = static_cast<const NAMED_POS_ATTRIB*>(a)->value();
    return "pos " + head + " " + triple(p.x(), p.y(), p.z());
  }
  if (is_NAMED_REAL_ATTRIB(a)) {
    return "real " + head + " " + real_text(static_cast<const NAMED_REAL_ATTRIB*>(a)->value());
  }
  if (is_NAMED_STRING_ATTRIB(a)) {
    return "string " + head + " " + quoted(static_cast<const NAMED_STRING_ATTRIB*>(a)->value());
  }
  if (is_NAMED_VEC_ATTRIB(a)) {
    const vector& v = static_cast<const NAMED_VEC_ATTRIB*>(a)->value();
    return "vec " + head + " " + triple(v.x(), v.y(), v.z());
  }
  // The plain class is the fallback, after the value classes have been ruled out, because they
  // pass the NAMED_ATTRIB test as well.
  return "named " + head;
}

// The entity must not be null; one without attributes gives an empty vector.
std::vector<std::string> describe_chain(const ENTITY* entity) {
  std::vector<std::string> chain;
  for (const ATTRIB* a = entity->attrib(); a != nullptr; a = a->next()) {
    chain.push_back(describe(a));
  }
  return chain;
}

// The pointers are borrowed from the entity and go stale once an attribute is destroyed.
std::vector<const ATTRIB*> chain_of(const ENTITY* entity) {
  std::vector<const ATTRIB*> chain;
  for (const ATTRIB* a = entity->attrib(); a != nullptr; a = a->next()) chain.push_back(a);
  return chain;
}

ATTRIB* last_attrib(const ENTITY* entity) {
  ATTRIB* last = nullptr;
  for (ATTRIB* a = entity->attrib(); a != nullptr; a = a->next()) last = a;
  return last;
}

void NamedTest::SetUp() {
  // A failed start returns from here at once, leaving owner_ null.
  ASSERT_TRUE(api_initialize_generic_attributes().ok());
  history_set_enabled(true);
  api_clear_history();
  // The counters are taken after the start and the clearing of the history, so blocks from those
  // steps are not charged to the test. The owner is made afterwards and therefore has to be
  // released by the end.
  live_blocks_test::SetUp();
  owner_ = make_point();
}

void NamedTest::TearDown() {
  // A test may end with an allocation failure still armed; it is disarmed first so that it cannot
  // strike during the cleanup.
  kernel_fail_allocation(0, 0, false);
  live_blocks_test::TearDown();
  EXPECT_TRUE(api_terminate_generic_attributes().ok());
}

POINT* NamedTest::make_point() {
  POINT* point = new POINT(position(0.0, 0.0, 0.0));
  // The fixture now deletes the point, so a test that wants it gone earlier goes through
  // delete_now.
  adopt(point);
  return point;
}

void NamedTest::delete_now(ENTITY* entity) {
  EXPECT_TRUE(api_delete_entity(entity).ok());
  // Without this the fixture would delete the entity a second time at the end. It runs even when
  // the deletion failed, since EXPECT_TRUE does not stop the function.
  untrack(entity);
}
