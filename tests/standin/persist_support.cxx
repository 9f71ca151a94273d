/*
 * Builds, deletes and compares the small models that save and restore tests work on, and registers
 * a second attribute class whose records carry a longer identifier chain. Points made through the
 * fixture are tracked for deletion, and their attributes go with them. The comparison walks two
 * entities side by side and calls itself for their attributes, so one call per top-level entity
 * covers everything below it.
 */
#include "tests/standin/persist_support.hxx"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

int NUV_PROBE_ATTRIB_TYPE = 0;
restore_def* NUV_PROBE_ATTRIB_subclasses = nullptr;

ENTITY* nuv_probe_restore() {
  NUV_PROBE_ATTRIB* p = new NUV_PROBE_ATTRIB(nullptr);
  // Made with no owner, the attribute gets its state from the record being read. The class adds no
  // fields, so the inherited restore_common is enough.
  p->restore_common();
  return p;
}

restore_def nuv_probe_registration(ATTRIB_NUV_subclasses, "nuv_probe", NUV_PROBE_ATTRIB_TYPE,
                                   nuv_probe_restore, NUV_PROBE_ATTRIB_subclasses);

}  // namespace

NUV_PROBE_ATTRIB::NUV_PROBE_ATTRIB(ENTITY* owner) : ATTRIB_NUV(owner) {}

NUV_PROBE_ATTRIB::~NUV_PROBE_ATTRIB() { check_destroy(); }

const char* NUV_PROBE_ATTRIB::type_name() const { return "nuv_probe"; }

void NUV_PROBE_ATTRIB::save(ENTITY_LIST& list) const {
  save_begin(0);
  // Level 3, one more than PROBE_ATTRIB writes, because ATTRIB_NUV stands between this class and
  // ATTRIB.
  write_id_level("nuv_probe", 3);
  ATTRIB_NUV::save_common(list);
  save_end(list);
}

// ---------------------------------------------------------------------------

POINT* persist_test::point(double x, double y, double z) {
  POINT* p = new POINT(position(x, y, z));
  track(p);
  return p;
}

void persist_test::sample_model(ENTITY_LIST& tops) {
  POINT* first = point(1, 2, 3);
  // Negative zero, a denormal and the largest finite double.
  POINT* second = point(-0.0, 1e-310, 1.7976931348623157e308);
  ATTRIB_GENERIC* carrier = new ATTRIB_GENERIC(first);
  PROBE_ATTRIB* inner = new PROBE_ATTRIB(carrier);
  inner->integer = -7;
  inner->real = 0.1;
  inner->set_text("two words\nand a line");
  inner->choice = 2;
  new ATTRIB_GENERIC(carrier);
  // Must stay the second attribute of `first`: the round-trip test finds it through
  // attrib()->next().
  PROBE_ATTRIB* referring = new PROBE_ATTRIB(first);
  referring->ref = second;
  referring->choice = 77;
  referring->where = position(1e-300, -1, 0.5);
  referring->direction = vector(0, 0, 1);
  new ATTRIB_GENERIC(first);
  PROBE_ATTRIB* bare = new PROBE_ATTRIB(second);
  bare->integer = INT_MIN;
  new NUV_PROBE_ATTRIB(second);
  tops.add(first);
  tops.add(second);
}

void delete_top_level(const ENTITY_LIST& entities) {
  // Deleting an entity destroys its attributes, so pick the tops first.
  std::vector<ENTITY*> tops;
  for (int i = 0; i < entities.count(); ++i) {
    if (entities[i]->owner() == nullptr) tops.push_back(entities[i]);
  }
  for (ENTITY* e : tops) {
    if (!e->is_alive()) continue;
    EXPECT_TRUE(api_delete_entity(e).ok());
  }
}

void expect_same_model(const ENTITY* expected, const ENTITY* actual, const std::string& where) {
  ASSERT_NE(actual, nullptr) << where;
  ASSERT_STREQ(actual->type_name(), expected->type_name()) << where;
  if (is_POINT(expected)) {
    const position& a = static_cast<const POINT*>(expected)->coords();
    const position& b = static_cast<const POINT*>(actual)->coords();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(a.coordinate(i), b.coordinate(i)) << where;
    }
  }
  if (expected->identity(2) == PROBE_ATTRIB_TYPE) {
    const PROBE_ATTRIB* a = static_cast<const PROBE_ATTRIB*>(expected);
    const PROBE_ATTRIB* b = static_cast<const PROBE_ATTRIB*>(actual);
    EXPECT_EQ(a->integer, b->integer) << where;
    // Comparing bytes tells -0.0 from 0.0 and lets a NaN equal itself.
    EXPECT_EQ(std::memcmp(&a->real, &b->real, sizeof(double)), 0) << where;
    EXPECT_EQ(a->text == nullptr, b->text == nullptr) << where;
    if (a->text != nullptr && b->text != nullptr) {
      EXPECT_STREQ(a->text, b->text) << where;
    }
    EXPECT_EQ(a->choice, b->choice) << where;
    // The twins lie at different addresses, so only null or not null can be compared here.
    EXPECT_EQ(a->ref == nullptr, b->ref == nullptr) << where;
  }
  const ATTRIB* a = expected->attrib();
  const ATTRIB* b = actual->attrib();
  int k = 0;
  for (; a != nullptr && b != nullptr; a = a->next(), b = b->next(), ++k) {
    EXPECT_EQ(b->entity(), actual) << where << " attribute " << k;
    expect_same_model(a, b, where + "/" + std::to_string(k));
  }
  // The loop stops at the end of the shorter chain; both pointers are null only for equal lengths.
  EXPECT_EQ(a == nullptr, b == nullptr) << where << ": chains of different length";
}
