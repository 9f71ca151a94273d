// Where a named attribute keeps its name and a string its value: a text of
// up to the inline capacity lives inside the attribute, a longer one in a
// kora_new block of its own. Both sides of the boundary through adding, backups, copies and
// save and restore, for a plain, an integer and a string attribute.
#include <cstring>
#include <string>
#include <vector>

#include "generic_attributes.hxx"
#include "named_support.hxx"
#include "tests/support/name_storage.hxx"
#include "tests/support/save_restore.hxx"
#include "tests/support/table_row.hxx"

namespace {

using NamedNameStorageTest = NamedTest;

constexpr size_t capacity = inline_name_capacity;

struct storage_case {
  const char* name;
  size_t name_length;
  int kind;           // 0: NAMED_ATTRIB, 1: NAMED_INT_ATTRIB, 2: NAMED_STRING_ATTRIB
  const char* value;  // a string attribute's value
};

const char value_of_capacity[] = "value, capacity";
const char value_one_more[] = "value, one more!";
static_assert(sizeof value_of_capacity - 1 == capacity, "a value of the capacity");
static_assert(sizeof value_one_more - 1 == capacity + 1, "a value one longer");

const storage_case storage_cases[] = {
    {"plain, exactly the capacity", capacity, 0, nullptr},
    {"plain, one more", capacity + 1, 0, nullptr},
    {"int, exactly the capacity", capacity, 1, nullptr},
    {"int, one more", capacity + 1, 1, nullptr},
    {"string, both of the capacity", capacity, 2, value_of_capacity},
    {"string, name one more", capacity + 1, 2, value_of_capacity},
    {"string, value one more", capacity, 2, value_one_more},
    {"string, both one more", capacity + 1, 2, value_one_more},
};

model_attr model_of(const storage_case& c, const std::string& name) {
  if (c.kind == 1) return int_attr(name.c_str(), 7);
  if (c.kind == 2) return text_attr(name.c_str(), c.value);
  return plain_attr(name.c_str());
}

// Adding takes no block of its own for a text that fits inside the
// attribute and one for each that does not; a backup copies the texts the
// same way, and every allocation it makes is made to fail in turn without
// harm to the attribute.
TEST_F(NamedNameStorageTest, AddingAndBackingUpTakeABlockOnlyForALongText) {
  for (const storage_case& c : storage_cases) {
    SCOPED_TRACE(table_row(storage_cases, c));
    const std::string name = name_of_length(c.name_length);
    const model_attr m = model_of(c, name);
    const bool inline_name = c.name_length <= capacity;
    const int value_blocks = c.kind == 2 && std::strlen(c.value) > capacity ? 1 : 0;

    const long blocks_before = kora_live_blocks();
    ASSERT_TRUE(add_model(owner_, m).ok()) << c.name;
    EXPECT_EQ(kora_live_blocks() - blocks_before, (inline_name ? 0 : 1) + value_blocks) << c.name;
    NAMED_ATTRIB* a = find_named_attribute(owner_, name.c_str());
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(std::string(a->name()), name) << c.name;
    EXPECT_EQ(inside(a, a->name()), inline_name) << c.name;
    const std::string label = describe(m);
    EXPECT_EQ(describe(a), label) << c.name;

    ASSERT_TRUE(api_note_state().ok()) << c.name;
    const int failures = backup_failures(
        a, [&](long n) { EXPECT_EQ(describe(a), label) << c.name << " n=" << n; });
    EXPECT_EQ(failures, 1 + (inline_name ? 0 : 1) + value_blocks) << c.name;
    // Undoing the step that holds the backup exchanges the attribute with
    // it: the name is the same, and still where it was kept.
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    ASSERT_TRUE(api_undo().ok()) << c.name;
    EXPECT_EQ(describe(a), label) << c.name;
    EXPECT_EQ(inside(a, a->name()), inline_name) << c.name;
    ASSERT_TRUE(api_redo().ok()) << c.name;
    EXPECT_EQ(describe(a), label) << c.name;
    a->lose();
  }
}

// A copy of the owner and a restored one carry every name and value whole,
// kept on the same side of the boundary as the original's.
TEST_F(NamedNameStorageTest, CopiesAndRestoresKeepTextsOfEachSide) {
  for (const storage_case& c : storage_cases)
    ASSERT_TRUE(add_model(owner_, model_of(c, name_of_length(c.name_length))).ok());
  const std::vector<std::string> original = describe_chain(owner_);

  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  adopt(copy);
  const std::string saved = save_text({owner_}, 200);
  ENTITY_LIST restored;
  ASSERT_TRUE(api_restore_entity_list_text(saved.data(), saved.size(), restored).ok());
  ENTITY* back = nullptr;
  for (int i = 0; i < restored.count(); ++i) {
    if (is_POINT(restored[i])) back = restored[i];
  }
  ASSERT_NE(back, nullptr);
  adopt(back);

  for (ENTITY* e : {copy, back}) {
    EXPECT_EQ(describe_chain(e), original);
    for (const ATTRIB* a : chain_of(e)) {
      const char* name = static_cast<const NAMED_ATTRIB*>(a)->name();
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(inside(a, name), std::strlen(name) <= capacity) << name;
      if (!is_NAMED_STRING_ATTRIB(a)) continue;
      const char* value = static_cast<const NAMED_STRING_ATTRIB*>(a)->value();
      ASSERT_NE(value, nullptr) << name;
      EXPECT_EQ(inside(a, value), std::strlen(value) <= capacity) << name;
    }
  }
}

}  // namespace
