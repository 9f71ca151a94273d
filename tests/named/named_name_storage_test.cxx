// How a named attribute keeps its name and a string its value: each text
// that is not null is a kora_new block of its own, of its length plus one
// byte, released once when the kernel destroys the attribute. Adding,
// backups under failing allocations, undo and redo, copies, and save and
// restore, for a plain, an integer and a string attribute.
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

const std::string long_name = name_of_length(40);

const model_attr storage_cases[] = {
    plain_attr("w"),
    plain_attr(nullptr),
    plain_attr(""),
    int_attr("width", 7),
    int_attr(long_name.c_str(), 7),
    text_attr("material", "steel"),
    text_attr(nullptr, ""),
    text_attr("finish", nullptr),
    text_attr(long_name.c_str(), long_name.c_str()),
};

// The texts an attribute of the model owns.
live_blocks texts_of(const model_attr& m) {
  return text_blocks({m.name, m.kind == named_kind::text ? m.text : nullptr});
}

// Adding takes one block per text, outside the instance; a backup copies
// each text into a block of its own, and every allocation it makes is
// made to fail in turn without harm to the attribute; undo and redo
// exchange the attribute with its backup and keep its texts.
TEST_F(NamedNameStorageTest, AddingAndBackingUpTakeOneBlockPerText) {
  for (const model_attr& c : storage_cases) {
    SCOPED_TRACE(table_row(storage_cases, c));
    const std::string label = describe(c);
    const live_blocks before = live_blocks::now();
    ASSERT_TRUE(add_model(owner_, c).ok()) << label;
    EXPECT_EQ(describe(kora_growth(before, live_blocks::now())), describe(texts_of(c))) << label;
    const std::vector<const ATTRIB*> chain = chain_of(owner_);
    ASSERT_FALSE(chain.empty()) << label;
    const NAMED_ATTRIB* a = static_cast<const NAMED_ATTRIB*>(chain.back());
    EXPECT_TRUE(same_text(a->name(), c.name)) << label;
    if (a->name() != nullptr) {
      EXPECT_NE(a->name(), c.name) << label;
      EXPECT_FALSE(inside(a, a->name())) << label;
    }
    if (is_NAMED_STRING_ATTRIB(a)) {
      const char* value = static_cast<const NAMED_STRING_ATTRIB*>(a)->value();
      EXPECT_TRUE(same_text(value, c.text)) << label;
      if (value != nullptr) {
        EXPECT_FALSE(inside(a, value)) << label;
      }
    }
    EXPECT_EQ(describe(a), label);

    ATTRIB* writable = const_cast<ATTRIB*>(chain.back());
    ASSERT_TRUE(api_note_state().ok()) << label;
    const int failures = backup_failures(
        writable, [&](long n) { EXPECT_EQ(describe(a), label) << label << " n=" << n; });
    EXPECT_EQ(failures, 1 + texts_of(c).kora_blocks) << label;
    ASSERT_TRUE(api_note_state().ok()) << label;
    ASSERT_TRUE(api_undo().ok()) << label;
    EXPECT_EQ(describe(a), label);
    ASSERT_TRUE(api_redo().ok()) << label;
    EXPECT_EQ(describe(a), label);
    writable->lose();
  }
}

// A copy of the owner takes one block per text of the chain; it and a
// restored owner carry every name and value whole, and both stay readable
// once the original is gone.
TEST_F(NamedNameStorageTest, CopiesAndRestoresOwnTheirTexts) {
  live_blocks texts;
  for (const model_attr& c : storage_cases) {
    ASSERT_TRUE(add_model(owner_, c).ok());
    texts.kora_blocks += texts_of(c).kora_blocks;
    texts.kora_bytes += texts_of(c).kora_bytes;
  }
  const std::vector<std::string> original = describe_chain(owner_);

  const live_blocks before = live_blocks::now();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  adopt(copy);
  EXPECT_EQ(describe(kora_growth(before, live_blocks::now())), describe(texts));
  const std::string saved = save_text({owner_}, 200);
  ENTITY_LIST restored;
  ASSERT_TRUE(api_restore_entity_list_text(saved.data(), saved.size(), restored).ok());
  ENTITY* back = nullptr;
  for (int i = 0; i < restored.count(); ++i) {
    if (is_POINT(restored[i])) back = restored[i];
  }
  ASSERT_NE(back, nullptr);
  adopt(back);

  delete_now(owner_);
  owner_ = nullptr;
  api_clear_history();
  for (ENTITY* e : {copy, back}) EXPECT_EQ(describe_chain(e), original);
}

}  // namespace
