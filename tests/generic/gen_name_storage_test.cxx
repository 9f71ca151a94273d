// How a generic attribute keeps its name and a string its value: each text
// that is not null is a kora_new block of its own, of its length plus one
// byte, which the attribute releases once (on set_name or set_value, or
// when it is destroyed). Construction, set_name and set_value with undo and
// redo, backups under failing allocations, and the texts of copies,
// duplicates and restored attributes.
#include <cstring>
#include <string>

#include "gen_support.hxx"
#include "tests/support/name_storage.hxx"
#include "tests/support/table_row.hxx"

namespace {

using GenNameStorageTest = GenericTest;

// Text lengths for the tables; -1 stands for a null text.
const long lengths[] = {-1, 0, 1, 15, 16, 40};

std::string text_of_length(long length) {
  return length < 0 ? std::string() : name_of_length(static_cast<size_t>(length));
}

const char* text_or_null(const std::string& text, long length) {
  return length < 0 ? nullptr : text.c_str();
}

// Each name and value takes one block of its length plus one, never the
// caller's text nor the instance's own bytes; set_name(nullptr) and
// set_value(nullptr) release it, and destroying the attribute releases
// what is left.
TEST_F(GenNameStorageTest, EachTextIsABlockOfItsLengthPlusOne) {
  POINT* p = make_point(0, 0, 0);
  history_set_enabled(false);
  for (long length : lengths) {
    for (bool string_kind : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (string_kind ? ", string" : ", name"));
      const std::string text = text_of_length(length);
      const char* name = text_or_null(text, length);
      const std::string value_text = "v" + text;
      const char* value = string_kind ? value_text.c_str() : nullptr;

      const live_blocks start = live_blocks::now();
      ATTRIB_GEN_NAME* a =
          string_kind ? new ATTRIB_GEN_STRING(p, name, value) : new ATTRIB_GEN_NAME(p, name);
      EXPECT_EQ(describe(kora_growth(start, live_blocks::now())),
                describe(text_blocks({name, value})));
      if (name == nullptr) {
        EXPECT_EQ(a->name(), nullptr);
      } else {
        ASSERT_NE(a->name(), nullptr);
        EXPECT_NE(a->name(), name);
        EXPECT_FALSE(inside(a, a->name()));
        EXPECT_EQ(std::string(a->name()), text);
      }
      EXPECT_EQ(find_named_attrib(p, name), a);

      // Counted from after the find, which may have built a name index.
      live_blocks mark = live_blocks::now();
      live_blocks released = text_blocks({name});
      a->set_name(nullptr);
      EXPECT_EQ(a->name(), nullptr);
      EXPECT_EQ(describe(kora_growth(live_blocks::now(), mark)), describe(released));
      if (string_kind) {
        ATTRIB_GEN_STRING* s = static_cast<ATTRIB_GEN_STRING*>(a);
        ASSERT_NE(s->value(), nullptr);
        EXPECT_NE(s->value(), value);
        EXPECT_FALSE(inside(a, s->value()));
        EXPECT_EQ(std::string(s->value()), value_text);
        mark = live_blocks::now();
        released = text_blocks({value});
        s->set_value(nullptr);
        EXPECT_EQ(s->value(), nullptr);
        EXPECT_EQ(describe(kora_growth(live_blocks::now(), mark)), describe(released));
        s->set_name(name);
        s->set_value(value);
      }
      a->lose();
      EXPECT_EQ(describe(live_blocks::now()), describe(start));
    }
  }
  history_set_enabled(true);
}

struct rename_case {
  const char* name;
  long from;    // length of the first name; -1: null
  long to;      // length of the new one; -1: null
  long offset;  // >= 0: the new name is the current one from this offset
};

const rename_case rename_cases[] = {
    {"null to empty", -1, 0, -1}, {"null to short", -1, 5, -1}, {"short to null", 5, -1, -1},
    {"long to null", 40, -1, -1}, {"short to long", 5, 40, -1}, {"long to short", 40, 5, -1},
    {"empty to empty", 0, 0, -1}, {"own tail", 16, 0, 1},       {"own terminator", 5, 0, 5},
    {"own whole name", 15, 0, 0},
};

// The new name of `c` on `a`, set through set_name; returns it.
std::string rename(ATTRIB_GEN_NAME* a, const rename_case& c, const std::string& first) {
  if (c.offset >= 0) {
    a->set_name(a->name() + c.offset);
    return first.substr(static_cast<size_t>(c.offset));
  }
  const std::string second = text_of_length(c.to);
  a->set_name(text_or_null(second, c.to));
  return second;
}

// set_name leaves exactly the new name's block: the old one is released,
// also when the new name is the old one or a part of it.
TEST_F(GenNameStorageTest, SetNameKeepsOneBlockForTheNewName) {
  POINT* p = make_point(0, 0, 0);
  history_set_enabled(false);
  for (const rename_case& c : rename_cases) {
    SCOPED_TRACE(table_row(rename_cases, c));
    const std::string first = text_of_length(c.from);
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, text_or_null(first, c.from));
    const live_blocks before = live_blocks::now();
    const live_blocks old_name = text_blocks({a->name()});
    // When the copy of the new name fails, the old name stays, and nothing
    // is allocated or released. The failing call keeps no object with a
    // destructor in its frame: the kernel error jumps over it.
    const bool second_null = c.offset < 0 && c.to < 0;
    const std::string second =
        c.offset >= 0 ? first.substr(static_cast<size_t>(c.offset)) : text_of_length(c.to);
    const char* new_name = c.offset >= 0 ? a->name() + c.offset : text_or_null(second, c.to);
    if (!second_null) {
      const outcome failed = api_application_call([&] {
        kernel_fail_allocation(1, KERNEL_NO_MEMORY, false);
        a->set_name(new_name);
      });
      kernel_fail_allocation(0, 0, false);
      EXPECT_EQ(failed.error_number, KERNEL_NO_MEMORY) << c.name;
      EXPECT_TRUE(same_text(a->name(), text_or_null(first, c.from))) << c.name;
      EXPECT_EQ(describe(live_blocks::now()), describe(before)) << c.name;
    }

    a->set_name(new_name);
    live_blocks expected = text_blocks({second_null ? nullptr : second.c_str()});
    expected.kora_blocks -= old_name.kora_blocks;
    expected.kora_bytes -= old_name.kora_bytes;
    EXPECT_EQ(describe(kora_growth(before, live_blocks::now())), describe(expected)) << c.name;
    if (second_null) {
      EXPECT_EQ(a->name(), nullptr) << c.name;
    } else {
      ASSERT_NE(a->name(), nullptr) << c.name;
      EXPECT_EQ(std::string(a->name()), second) << c.name;
    }
    a->lose();
  }
  history_set_enabled(true);
}

// With the history on, undo gives back the old name and redo the new one;
// every text is released once (the fixture counts the blocks at the end).
TEST_F(GenNameStorageTest, SetNameIsUndoneAndRedone) {
  for (const rename_case& c : rename_cases) {
    SCOPED_TRACE(table_row(rename_cases, c));
    POINT* p = make_point(0, 0, 0);
    const std::string first = text_of_length(c.from);
    const char* first_name = text_or_null(first, c.from);
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, first_name);
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    const std::string second = rename(a, c, first);
    const bool second_null = c.offset < 0 && c.to < 0;
    auto expect_name = [&](const char* expected, const char* when) {
      if (expected == nullptr) {
        EXPECT_EQ(a->name(), nullptr) << c.name << ", " << when;
      } else {
        ASSERT_NE(a->name(), nullptr) << c.name << ", " << when;
        EXPECT_EQ(std::string(a->name()), expected) << c.name << ", " << when;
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

// A backup copies the name and a string's value into blocks of their own:
// every allocation it makes is made to fail in turn, the attribute keeps
// its texts and nothing stays allocated; there is one allocation for the
// copy and one for each text that is not null.
TEST_F(GenNameStorageTest, BackupsCopyEachText) {
  static const struct {
    const char* name;
    const char* text;   // the name; may be null
    bool string_kind;   // an ATTRIB_GEN_STRING with `value`
    const char* value;  // may be null
  } cases[] = {
      {"unnamed", nullptr, false, nullptr},
      {"empty name", "", false, nullptr},
      {"short name", "w", false, nullptr},
      {"string, null value", "w", true, nullptr},
      {"string, unnamed", nullptr, true, "steel"},
      {"string, name and value", "material", true, "steel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = make_point(0, 0, 0);
    ATTRIB_GEN_NAME* a =
        c.string_kind ? new ATTRIB_GEN_STRING(p, c.text, c.value) : new ATTRIB_GEN_NAME(p, c.text);
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    auto expect_texts = [&](const char* when) {
      EXPECT_TRUE(same_text(a->name(), c.text)) << c.name << ", " << when;
      if (c.string_kind) {
        EXPECT_TRUE(same_text(static_cast<ATTRIB_GEN_STRING*>(a)->value(), c.value))
            << c.name << ", " << when;
      }
    };
    const int failures = backup_failures(a, [&](long) { expect_texts("after a backup"); });
    EXPECT_EQ(failures, 1 + static_cast<int>(text_blocks({c.text, c.value}).kora_blocks)) << c.name;

    // The backup that succeeded holds the old texts; new ones, then undo.
    ASSERT_TRUE(api_application_call([&] {
                  a->set_name("renamed");
                  if (c.string_kind) static_cast<ATTRIB_GEN_STRING*>(a)->set_value("oak");
                }).ok())
        << c.name;
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    ASSERT_TRUE(api_undo().ok()) << c.name;
    expect_texts("after undo");
    ASSERT_TRUE(api_redo().ok()) << c.name;
    EXPECT_STREQ(a->name(), "renamed") << c.name;
  }
}

// A copy of the owner, a duplicate on a split piece and a restored
// attribute each own their texts: one block per text, not the source's,
// and still readable once the source is gone. A null value is saved as the
// empty text and restores as one.
TEST_F(GenNameStorageTest, CopiesDuplicatesAndRestoresOwnTheirTexts) {
  for (const char* value : {"steel", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "null value" : value);
    POINT* p = make_point(0, 0, 0);
    ATTRIB_GEN_STRING* source = new ATTRIB_GEN_STRING(p, "material", value, SPLIT_COPY);
    const std::string saved = save_text({p}, 200);

    live_blocks before = live_blocks::now();
    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(p, copy).ok());
    track(copy);
    EXPECT_EQ(describe(kora_growth(before, live_blocks::now())),
              describe(text_blocks({"material", value})));
    before = live_blocks::now();
    ENTITY* piece = nullptr;
    ASSERT_TRUE(api_split_entity(p, piece).ok());
    track(piece);
    EXPECT_EQ(describe(kora_growth(before, live_blocks::now())),
              describe(text_blocks({"material", value})));
    ENTITY* restored = first_top_level(restore_text(saved));
    ASSERT_NE(restored, nullptr);

    ASSERT_TRUE(api_delete_entity(p).ok());
    untrack(p);
    api_clear_history();
    for (ENTITY* e : {copy, piece, restored}) {
      ATTRIB_GEN_NAME* a = find_named_attrib(e, "material");
      ASSERT_NE(a, nullptr);
      EXPECT_NE(a, source);
      EXPECT_STREQ(a->name(), "material");
      ASSERT_TRUE(is_ATTRIB_GEN_STRING(a));
      const char* held = static_cast<ATTRIB_GEN_STRING*>(a)->value();
      if (e == restored) {
        EXPECT_STREQ(held, value == nullptr ? "" : value);
      } else {
        EXPECT_TRUE(same_text(held, value));
      }
    }
  }
}

}  // namespace
