// Where a generic attribute keeps its name and a string its value: a text
// of up to the inline capacity lives inside the attribute, a longer one in
// a kora_new block of its own. Both sides of the boundary, set_name across it with undo and
// redo, backups of each, and a name read across the exchange of a value's
// undo.
#include <cstring>
#include <string>

#include "gen_support.hxx"
#include "tests/support/name_storage.hxx"
#include "tests/support/table_row.hxx"

namespace {

using GenNameStorageTest = GenericTest;

constexpr size_t capacity = inline_name_capacity;

// A name of the capacity and one of a character more: the first takes no
// block of its own, the second one; both read back whole and free no more
// than they took.
TEST_F(GenNameStorageTest, NamesUpToTheCapacityTakeNoBlock) {
  static const struct {
    const char* name;
    size_t length;
    bool inline_name;
  } cases[] = {
      {"empty", 0, true},
      {"one character", 1, true},
      {"one short of the capacity", capacity - 1, true},
      {"exactly the capacity", capacity, true},
      {"one more than the capacity", capacity + 1, false},
      {"long", 4 * capacity, false},
  };
  POINT* p = make_point(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const std::string text = name_of_length(c.length);
    const long blocks_before = kora_live_blocks();
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, text.c_str());
    EXPECT_EQ(kora_live_blocks() - blocks_before, c.inline_name ? 0 : 1) << c.name;
    ASSERT_NE(a->name(), nullptr) << c.name;
    EXPECT_EQ(a->name(), text) << c.name;
    EXPECT_EQ(inside(a, a->name()), c.inline_name) << c.name;
    EXPECT_EQ(find_named_attrib(p, text.c_str()), a) << c.name;
    a->lose();
  }
  ATTRIB_GEN_NAME* unnamed = new ATTRIB_GEN_NAME(p, nullptr);
  EXPECT_EQ(unnamed->name(), nullptr);
  EXPECT_EQ(find_named_attrib(p, ""), nullptr);
  EXPECT_EQ(find_named_attrib(p, nullptr), unnamed);
}

// set_name from each side of the boundary to the other, and within each
// side, from a separate text and from a pointer into the current name; undo
// gives back the old name and redo the new one, and every text is released
// once (the fixture counts the blocks at the end).
TEST_F(GenNameStorageTest, SetNameAcrossTheBoundaryIsUndoneAndRedone) {
  static const struct {
    const char* name;
    long from;    // length of the first name; -1: null
    long to;      // length of the new one; -1: null
    long offset;  // >= 0: the new name is the current one from this offset
  } cases[] = {
      {"inline to heap", static_cast<long>(capacity), static_cast<long>(capacity) + 1, -1},
      {"heap to inline", static_cast<long>(capacity) + 1, static_cast<long>(capacity), -1},
      {"inline to inline", 3, static_cast<long>(capacity), -1},
      {"heap to heap", static_cast<long>(capacity) + 1, 3 * static_cast<long>(capacity), -1},
      {"null to inline", -1, static_cast<long>(capacity), -1},
      {"null to heap", -1, static_cast<long>(capacity) + 1, -1},
      {"inline to null", static_cast<long>(capacity), -1, -1},
      {"heap to null", static_cast<long>(capacity) + 1, -1, -1},
      {"own heap tail, now inline", static_cast<long>(capacity) + 1, 0, 1},
      {"own heap tail, still heap", static_cast<long>(capacity) + 2, 0, 1},
      {"own inline tail", static_cast<long>(capacity), 0, 1},
      {"own whole heap name", static_cast<long>(capacity) + 1, 0, 0},
      {"own whole inline name", static_cast<long>(capacity), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = make_point(0, 0, 0);
    const std::string first = name_of_length(c.from < 0 ? 0 : static_cast<size_t>(c.from));
    const char* first_name = c.from < 0 ? nullptr : first.c_str();
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, first_name);
    ASSERT_TRUE(api_note_state().ok()) << c.name;

    std::string second;
    if (c.offset >= 0) {
      second = first.substr(static_cast<size_t>(c.offset));
      a->set_name(a->name() + c.offset);
    } else {
      second = name_of_length(c.to < 0 ? 0 : static_cast<size_t>(c.to));
      a->set_name(c.to < 0 ? nullptr : second.c_str());
    }
    const bool second_null = c.offset < 0 && c.to < 0;
    auto expect_name = [&](const char* expected, const char* when) {
      if (expected == nullptr) {
        EXPECT_EQ(a->name(), nullptr) << c.name << ", " << when;
      } else {
        ASSERT_NE(a->name(), nullptr) << c.name << ", " << when;
        EXPECT_EQ(std::string(a->name()), expected) << c.name << ", " << when;
        EXPECT_EQ(inside(a, a->name()), std::strlen(expected) <= capacity)
            << c.name << ", " << when;
      }
      EXPECT_EQ(find_named_attrib(p, expected), a) << c.name << ", " << when;
    };
    expect_name(second_null ? nullptr : second.c_str(), "after set_name");
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    ASSERT_TRUE(api_undo().ok()) << c.name;
    expect_name(first_name, "after undo");
    ASSERT_TRUE(api_redo().ok()) << c.name;
    expect_name(second_null ? nullptr : second.c_str(), "after redo");
    ASSERT_TRUE(api_undo().ok()) << c.name;
    expect_name(first_name, "after a second undo");
  }
}

// A backup copies the name and a string's value; the copy of a text of the
// capacity needs no block, the copy of a longer one a block of its own.
// Every allocation the backup makes is made to fail in turn: the attribute
// keeps its texts and nothing stays allocated; the number of allocations
// tells where the texts are kept.
TEST_F(GenNameStorageTest, BackupsOfEachSideCopyTheTexts) {
  static const struct {
    const char* name;
    size_t name_length;
    long value_length;  // a string attribute's value; -1: a plain attribute
    int allocations;    // the copy's block, plus one per heap text
  } cases[] = {
      {"inline name", capacity, -1, 1},
      {"heap name", capacity + 1, -1, 2},
      {"string, inline name and value", capacity, static_cast<long>(capacity), 1},
      {"string, heap name, inline value", capacity + 1, static_cast<long>(capacity), 2},
      {"string, inline name, heap value", capacity, static_cast<long>(capacity) + 1, 2},
      {"string, heap name and value", capacity + 1, static_cast<long>(capacity) + 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = make_point(0, 0, 0);
    const std::string text = name_of_length(c.name_length);
    const std::string value =
        c.value_length < 0 ? std::string() : name_of_length(static_cast<size_t>(c.value_length));
    ATTRIB_GEN_NAME* a = c.value_length < 0 ? new ATTRIB_GEN_NAME(p, text.c_str())
                                            : new ATTRIB_GEN_STRING(p, text.c_str(), value.c_str());
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    const int failures = backup_failures(a, [&](long n) {
      ASSERT_NE(a->name(), nullptr) << c.name << " n=" << n;
      EXPECT_EQ(std::string(a->name()), text) << c.name << " n=" << n;
      if (c.value_length >= 0) {
        EXPECT_EQ(std::string(static_cast<ATTRIB_GEN_STRING*>(a)->value()), value)
            << c.name << " n=" << n;
      }
    });
    EXPECT_EQ(failures, c.allocations) << c.name;

    // The backup that succeeded holds the old name; a new one, then undo.
    ASSERT_TRUE(api_application_call([&] { a->set_name("renamed"); }).ok()) << c.name;
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    ASSERT_TRUE(api_undo().ok()) << c.name;
    EXPECT_EQ(std::string(a->name()), text) << c.name;
    if (c.value_length >= 0) {
      EXPECT_EQ(std::string(static_cast<ATTRIB_GEN_STRING*>(a)->value()), value) << c.name;
      EXPECT_EQ(inside(a, static_cast<ATTRIB_GEN_STRING*>(a)->value()),
                static_cast<size_t>(c.value_length) <= capacity)
          << c.name;
    }
  }
}

// Undoing a value change exchanges the attribute's bytes with its backup's,
// an inline name with them: the name read before still reads the same, and
// the attribute's name is still inside it.
TEST_F(GenNameStorageTest, AnInlineNameSurvivesTheExchangeOfAValueUndo) {
  POINT* p = make_point(0, 0, 0);
  const std::string text = name_of_length(capacity);
  ATTRIB_GEN_INTEGER* a = new ATTRIB_GEN_INTEGER(p, text.c_str(), 1);
  const char* before = a->name();
  ASSERT_TRUE(api_note_state().ok());
  a->set_value(2);
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(a->value(), 1);
  EXPECT_EQ(a->name(), before);
  EXPECT_EQ(std::string(a->name()), text);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(a->value(), 2);
  EXPECT_EQ(std::string(a->name()), text);
  EXPECT_TRUE(inside(a, a->name()));
}

// Copy, split with a duplicate, and save and restore give each name and
// value to the new attribute whole, on either side of the boundary.
TEST_F(GenNameStorageTest, CopiesAndRestoresKeepTextsOfEachSide) {
  for (size_t length : {capacity, capacity + 1}) {
    SCOPED_TRACE(length);
    const std::string text = name_of_length(length);
    POINT* p = make_point(0, 0, 0);
    new ATTRIB_GEN_STRING(p, text.c_str(), text.c_str(), SPLIT_COPY);
    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(p, copy).ok());
    track(copy);
    ENTITY* piece = nullptr;
    ASSERT_TRUE(api_split_entity(p, piece).ok());
    track(piece);
    ENTITY* restored = first_top_level(restore_text(save_text({p}, 200)));
    for (ENTITY* e : {copy, piece, restored}) {
      ASSERT_NE(e, nullptr);
      ATTRIB_GEN_NAME* a = find_named_attrib(e, text.c_str());
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(std::string(a->name()), text);
      EXPECT_EQ(inside(a, a->name()), length <= capacity);
      ASSERT_TRUE(is_ATTRIB_GEN_STRING(a));
      EXPECT_EQ(std::string(static_cast<ATTRIB_GEN_STRING*>(a)->value()), text);
      EXPECT_EQ(inside(a, static_cast<ATTRIB_GEN_STRING*>(a)->value()), length <= capacity);
    }
  }
}

}  // namespace
