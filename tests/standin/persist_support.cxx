#include "tests/standin/persist_support.hxx"

#include <algorithm>
#include <climits>
#include <cstring>

int PROBE_ATTRIB_TYPE = 0;
restore_def* PROBE_ATTRIB_subclasses = nullptr;

namespace {

const enum_entry choice_entries[] = {
    {1, "one"}, {2, "two"}, {3, "two"}, {4, "has space"}, {-9999, nullptr}};

ENTITY* probe_restore() {
  PROBE_ATTRIB* p = new PROBE_ATTRIB(nullptr);
  p->restore_common();
  return p;
}

int NUV_PROBE_ATTRIB_TYPE = 0;
restore_def* NUV_PROBE_ATTRIB_subclasses = nullptr;

ENTITY* nuv_probe_restore() {
  NUV_PROBE_ATTRIB* p = new NUV_PROBE_ATTRIB(nullptr);
  p->restore_common();
  return p;
}

restore_def nuv_probe_registration(ATTRIB_NUV_subclasses, "nuv_probe", NUV_PROBE_ATTRIB_TYPE,
                                   nuv_probe_restore, NUV_PROBE_ATTRIB_subclasses);

restore_def probe_registration(ATTRIB_subclasses, "probe", PROBE_ATTRIB_TYPE, probe_restore,
                               PROBE_ATTRIB_subclasses);

}  // namespace

const enum_table probe_choices(choice_entries);

PROBE_ATTRIB::misuse PROBE_ATTRIB::save_misuse = PROBE_ATTRIB::no_misuse;

PROBE_ATTRIB::PROBE_ATTRIB(ENTITY* owner) : ATTRIB(owner) {}

PROBE_ATTRIB::~PROBE_ATTRIB() {
  check_destroy();
  kora_delete(text);
}

void PROBE_ATTRIB::set_text(const char* value) {
  kora_delete(text);
  text = nullptr;
  if (value == nullptr) return;
  size_t n = std::strlen(value);
  text = static_cast<char*>(kora_new(n + 1));
  std::memcpy(text, value, n + 1);
}

int PROBE_ATTRIB::identity(int level) const {
  if (level == 0 || level == 2) return PROBE_ATTRIB_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > 2) return -1;
  return ATTRIB::identity(level);
}

const char* PROBE_ATTRIB::type_name() const { return "probe"; }

void PROBE_ATTRIB::save(ENTITY_LIST& list) const {
  save_begin(0);
  if (save_misuse == field_before_entity_part) write_int(integer);
  write_id_level("probe", save_misuse == level_gap ? 3 : 2);
  ATTRIB::save_common(list);
  write_int(integer);
  write_real(real);
  if (text != nullptr) {
    write_string(text);
  } else {
    write_int(0);
  }
  write_enum(choice, probe_choices);
  write_ptr(ref, list);
  write_position(where);
  write_vector(direction);
  if (save_misuse != no_save_end) save_end(list);
}

void PROBE_ATTRIB::restore_common() {
  ATTRIB::restore_common();
  integer = read_int();
  real = read_real();
  int length = 0;
  text = read_string(length);
  choice = read_enum(probe_choices);
  ref = read_ptr();
  where = read_position();
  direction = read_vector();
}

void PROBE_ATTRIB::fix_pointers(ENTITY** array) {
  ATTRIB::fix_common(array);
  ref = read_array(array, ref);
}

NUV_PROBE_ATTRIB::NUV_PROBE_ATTRIB(ENTITY* owner) : ATTRIB_NUV(owner) {}

NUV_PROBE_ATTRIB::~NUV_PROBE_ATTRIB() { check_destroy(); }

const char* NUV_PROBE_ATTRIB::type_name() const { return "nuv_probe"; }

void NUV_PROBE_ATTRIB::save(ENTITY_LIST& list) const {
  save_begin(0);
  write_id_level("nuv_probe", 3);
  ATTRIB_NUV::save_common(list);
  save_end(list);
}

// ---------------------------------------------------------------------------

void persist_test::SetUp() {
  blocks_ = kora_live_blocks();
  list_blocks_ = free_list_blocks_in_use();
}

void persist_test::TearDown() {
  for (ENTITY* e : owned_) {
    if (!e->is_alive()) continue;
    EXPECT_TRUE(api_delete_entity(e).ok());
  }
  // Give the vector's storage back too: while the component's allocator
  // serves the whole process, it is counted with the kernel's blocks.
  std::vector<ENTITY*>().swap(owned_);
  EXPECT_EQ(kora_live_blocks(), blocks_) << "kora_new blocks leaked or freed twice";
  EXPECT_EQ(free_list_blocks_in_use(), list_blocks_) << "free-list blocks leaked";
}

POINT* persist_test::point(double x, double y, double z) {
  POINT* p = new POINT(position(x, y, z));
  owned_.push_back(p);
  return p;
}

void persist_test::adopt(const ENTITY_LIST& entities) {
  for (int i = 0; i < entities.count(); ++i) {
    ENTITY* e = entities[i];
    if (e->owner() != nullptr) continue;
    if (std::find(owned_.begin(), owned_.end(), e) == owned_.end()) owned_.push_back(e);
  }
}

void persist_test::sample_model(ENTITY_LIST& tops) {
  POINT* first = point(1, 2, 3);
  POINT* second = point(-0.0, 1e-310, 1.7976931348623157e308);
  ATTRIB_GENERIC* carrier = new ATTRIB_GENERIC(first);
  PROBE_ATTRIB* inner = new PROBE_ATTRIB(carrier);
  inner->integer = -7;
  inner->real = 0.1;
  inner->set_text("two words\nand a line");
  inner->choice = 2;
  new ATTRIB_GENERIC(carrier);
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

std::string save_text(const ENTITY_LIST& entities, int version) {
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_text(entities, version, text, length);
  EXPECT_TRUE(result.ok()) << error_text(result);
  if (text == nullptr) return std::string();
  EXPECT_EQ(text[length], '\0');
  std::string copy(text, length);
  kora_delete(text);
  return copy;
}

outcome restore_text(const std::string& text, ENTITY_LIST& restored) {
  return api_restore_entity_list_text(text.data(), text.size(), restored);
}

std::string error_text(const outcome& result) {
  if (result.ok()) return "no error";
  return find_err_mess(result.error_num());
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
    EXPECT_EQ(std::memcmp(&a->real, &b->real, sizeof(double)), 0) << where;
    EXPECT_EQ(a->text == nullptr, b->text == nullptr) << where;
    if (a->text != nullptr && b->text != nullptr) {
      EXPECT_STREQ(a->text, b->text) << where;
    }
    EXPECT_EQ(a->choice, b->choice) << where;
    EXPECT_EQ(a->ref == nullptr, b->ref == nullptr) << where;
  }
  const ATTRIB* a = expected->attrib();
  const ATTRIB* b = actual->attrib();
  int k = 0;
  for (; a != nullptr && b != nullptr; a = a->next(), b = b->next(), ++k) {
    EXPECT_EQ(b->entity(), actual) << where << " attribute " << k;
    expect_same_model(a, b, where + "/" + std::to_string(k));
  }
  EXPECT_EQ(a == nullptr, b == nullptr) << where << ": chains of different length";
}
