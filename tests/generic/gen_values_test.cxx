// The seven value classes through everything the kernel does to them:
// save and restore at both format versions, copy with the owner, backup and
// undo of set_value, split with SPLIT_COPY, transform with TRANS_APPLY and
// its undo, plus the corner cases of texts and entity references, and
// allocation failures part way through.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "gen_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

using GenValueTest = GenericTest;

// Finds a row of value_kinds by its name and returns null when there is none. The tests use the
// result without a check, so the names in their case tables must match the rows exactly.
const value_kind* kind_named(const char* name) {
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    if (std::strcmp(k.name, name) == 0) return &k;
  }
  return nullptr;
}

// True for the class whose copies and split pieces get a referenced entity of their own, and whose
// transform moves the referenced entity too.
bool refers_to_copy(const value_kind& k) { return std::strcmp(k.name, "entity") == 0; }
// True for the class that only holds an address: copies and pieces share the entity, and a
// transform of the owner leaves it where it is.
bool refers_to_same(const value_kind& k) { return std::strcmp(k.name, "pointer") == 0; }

TEST_F(GenValueTest, DefaultConstructedValues) {
  const std::string zeros = coords_text(0, 0, 0);
  const struct {
    const char* name;
    ATTRIB_GEN_NAME* (*make)();
    // A std::string and not a literal, because the expected zeros are formatted at run time by
    // coords_text.
    std::string expected;
  } cases[] = {
      {"entity", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_ENTITY(); }, "entity null"},
      {"integer", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_INTEGER(); }, "integer 0"},
      {"pointer", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_POINTER(); },
       "pointer null"},
      {"position", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_POSITION(); },
       "position " + zeros},
      {"real", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_REAL(); }, "real " + zeros},
      {"string", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_STRING(); }, "string null"},
      {"vector", []() -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_VECTOR(); },
       "vector " + zeros},
  };
  // One point takes in all seven attributes, which are made without an owner and would otherwise
  // not be deleted with any model.
  POINT* p = make_point(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const value_kind* k = kind_named(c.name);
    ATTRIB_GEN_NAME* a = c.make();
    EXPECT_EQ(k->describe(a), c.expected) << c.name;
    EXPECT_EQ(a->name(), nullptr) << c.name;
    EXPECT_EQ(a->entity(), nullptr) << c.name;
    EXPECT_EQ(a->split_action(), SPLIT_KEEP) << c.name;
    EXPECT_EQ(a->merge_action(), MERGE_KEEP_KEPT) << c.name;
    EXPECT_EQ(a->trans_action(), TRANS_IGNORE) << c.name;
    a->move(p);  // so that deleting the model disposes of it
  }
}

// ---------------------------------------------------------------------------
// Save and restore.

TEST_F(GenValueTest, SaveRestoreResaveEveryKind) {
  // Each kind goes through a full round trip at each version: save, restore, compare field by
  // field, then save again and compare the text.
  for (int version : {199, 200}) {
    for (const value_kind& k : value_kinds) {
      SCOPED_TRACE(table_row(value_kinds, k));
      POINT* p = make_point(1, 2, 3);
      POINT* q = make_point(4, 5, 6);
      // All three actions differ from the defaults checked in DefaultConstructedValues, so a
      // restore that dropped them would show. The point q is passed for every kind, but only the
      // two reference kinds use it.
      ATTRIB_GEN_NAME* a = k.make(p, "val", SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY, q);
      // Only p is handed over. The point q has to get into the text through the attribute that
      // refers to it.
      std::string text = save_text({p}, version);
      std::vector<ENTITY*> restored = restore_text(text);
      ENTITY* top = first_top_level(restored);
      ASSERT_NE(top, nullptr) << k.name << " " << version;
      EXPECT_EQ(point_text(top), point_text(p)) << k.name << " " << version;
      ATTRIB_GEN_NAME* back = find_named_attrib(top, "val");
      ASSERT_NE(back, nullptr) << k.name << " " << version << "\n" << text;
      EXPECT_TRUE(k.is_kind(back)) << k.name << " " << version;
      EXPECT_EQ(back->identity(), a->identity()) << k.name << " " << version;
      EXPECT_EQ(k.describe(back), k.describe(a)) << k.name << " " << version;
      EXPECT_EQ(back->split_action(), SPLIT_COPY) << k.name << " " << version;
      EXPECT_EQ(back->merge_action(), MERGE_KEEP_ALL) << k.name << " " << version;
      EXPECT_EQ(back->trans_action(), TRANS_APPLY) << k.name << " " << version;
      // The condition looks at the original and not at the restored attribute, so a reference lost
      // on the way fails the search below instead of skipping it.
      if (k.referenced(a) != nullptr) {
        ENTITY* ref = k.referenced(back);
        EXPECT_NE(ref, q) << k.name << " " << version << ": refers to the restored entity";
        bool among_restored = false;
        for (ENTITY* e : restored) among_restored = among_restored || e == ref;
        EXPECT_TRUE(among_restored) << k.name << " " << version;
      }
      // The flag belongs to the class and not to one attribute, so it is read without an object,
      // and only after a pointer attribute has been restored.
      if (refers_to_same(k)) {
        EXPECT_TRUE(ATTRIB_GEN_POINTER::value_needs_fix()) << version;
      }
      // Saving the restored model again must give the same text byte for byte, which also covers
      // parts of the record that no check above names.
      EXPECT_EQ(save_text({top}, version), text) << k.name << " " << version;
    }
  }
}

// Values at the edges of what a record can carry.
TEST_F(GenValueTest, SaveRestoreEdgeValues) {
  // The kind column picks the row of value_kinds that describes the value. Only the null text has
  // an expected string of its own, because it comes back as an empty text and so no longer
  // describes like the original.
  static const struct {
    const char* name;
    ATTRIB_GEN_NAME* (*make)(ENTITY* owner);
    const char* kind;
    const char* restored;  // null: describes like the original
  } cases[] = {
      {"null text saved as empty",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_STRING(o, "edge", nullptr); },
       "string", "string ''"},
      {"empty text",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_STRING(o, "edge", ""); },
       "string", nullptr},
      {"text with every byte but NUL",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         // Holds the 255 values from 1 to 255 and the terminator, which fills the array exactly.
         // The array is gone when the lambda returns, so the attribute has to keep a copy of the
         // text.
         char text[256];
         int n = 0;
         for (int ch = 1; ch < 256; ++ch) text[n++] = static_cast<char>(ch);
         text[n] = '\0';
         return new ATTRIB_GEN_STRING(o, "edge", text);
       },
       "string", nullptr},
      {"null entity",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_ENTITY(o, "edge", nullptr); },
       "entity", nullptr},
      {"null pointer",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_POINTER(o, "edge", nullptr); },
       "pointer", nullptr},
      {"entity is its owner",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_ENTITY(o, "edge", o); },
       "entity", nullptr},
      {"negative zero",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_REAL(o, "edge", -0.0); },
       "real", nullptr},
      {"smallest subnormal",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         // This is the least double above zero, about 4.9e-324. A reader or writer that flushes
         // subnormals would turn it into 0.
         return new ATTRIB_GEN_REAL(o, "edge", std::nextafter(0.0, 1.0));
       },
       "real", nullptr},
      {"largest",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_REAL(o, "edge", -DBL_MAX); },
       "real", nullptr},
      {"position of awkward reals",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         // Neither 0.1 nor one third has a finite binary form, so their last bits are lost if too
         // few digits are written. The third number is subnormal.
         return new ATTRIB_GEN_POSITION(o, "edge", position(0.1, 1.0 / 3.0, -1e-310));
       },
       "position", nullptr},
      {"vector of awkward reals",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         // Combines the smallest normal double, a zero whose sign must survive, and a number that
         // needs about 17 significant digits.
         return new ATTRIB_GEN_VECTOR(o, "edge", vector(DBL_MIN, -0.0, 12345.678901234567));
       },
       "vector", nullptr},
      {"integer limits",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_INTEGER(o, "edge", 2147483647); },
       "integer", nullptr},
  };
  for (int version : {199, 200}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(table_row(cases, c));
      const value_kind* k = kind_named(c.kind);
      POINT* p = make_point(0, 0, 0);
      ATTRIB_GEN_NAME* a = c.make(p);
      std::string text = save_text({p}, version);
      // The returned vector is a temporary, but the restored entities live on because the fixture
      // has tracked them.
      ENTITY* top = first_top_level(restore_text(text));
      ASSERT_NE(top, nullptr) << c.name;
      ATTRIB_GEN_NAME* back = find_named_attrib(top, "edge");
      ASSERT_NE(back, nullptr) << c.name << " " << version << "\n" << text;
      // The expected text is the fixed one where the case gives it, otherwise the description of
      // the original, which is still alive on p.
      EXPECT_EQ(k->describe(back), c.restored ? c.restored : k->describe(a))
          << c.name << " " << version;
      // The description shows only coordinates, and any point at the origin would match. Comparing
      // addresses proves that the restored attribute refers to its restored owner and not to a
      // second point.
      if (std::strcmp(c.name, "entity is its owner") == 0) {
        EXPECT_EQ(k->referenced(back), top) << c.name << " " << version;
      }
      EXPECT_EQ(save_text({top}, version), text) << c.name << " " << version;
    }
  }
}

// The record holds the name part (actions, then name) before the value.
TEST_F(GenValueTest, RecordHoldsActionsThenNameThenValue) {
  static const struct {
    const char* name;
    ATTRIB_GEN_NAME* (*make)(ENTITY* owner);
    // Empty for the plain name attribute, whose record is then checked for the actions and the
    // name only.
    std::vector<const char*> value_parts;  // in the order written
  } cases[] = {
      {"name only",
       [](ENTITY* o) { return new ATTRIB_GEN_NAME(o, "rec_name", SPLIT_COPY, MERGE_KEEP_ONE,
                                                  TRANS_APPLY); },
       {}},
      {"integer",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_INTEGER(o, "rec_name", 424242, SPLIT_COPY, MERGE_KEEP_ONE,
                                       TRANS_APPLY);
       },
       {"424242"}},
      {"real",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         // The reals in this table are sums of a few powers of two (0.625 is 5/8), so their short
         // decimal forms are exact and can be searched for as text.
         return new ATTRIB_GEN_REAL(o, "rec_name", 0.625, SPLIT_COPY, MERGE_KEEP_ONE,
                                    TRANS_APPLY);
       },
       {"0.625"}},
      {"string",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_STRING(o, "rec_name", "rec_text", SPLIT_COPY, MERGE_KEEP_ONE,
                                      TRANS_APPLY);
       },
       {"rec_text"}},
      {"position",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_POSITION(o, "rec_name", position(0.125, 0.375, 0.875),
                                        SPLIT_COPY, MERGE_KEEP_ONE, TRANS_APPLY);
       },
       {"0.125", "0.375", "0.875"}},
      {"vector",
       [](ENTITY* o) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_VECTOR(o, "rec_name", vector(5.5, 6.5, 7.5), SPLIT_COPY,
                                      MERGE_KEEP_ONE, TRANS_APPLY);
       },
       {"5.5", "6.5", "7.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = make_point(0, 0, 0);
    c.make(p);
    std::string text = save_text({p}, 200);
    size_t line = text.find("name_attrib");
    ASSERT_NE(line, std::string::npos) << c.name << "\n" << text;
    // Cuts the record from its type name to the end of that line, so that a match cannot come from
    // another record. If no newline follows, substr takes the rest of the text.
    std::string record = text.substr(line, text.find('\n', line) - line);
    // The first three words are the written forms of the actions SPLIT_COPY, MERGE_KEEP_ONE and
    // TRANS_APPLY, which every case passes.
    std::vector<const char*> parts = {"copy", "keep_one", "apply", "rec_name"};
    parts.insert(parts.end(), c.value_parts.begin(), c.value_parts.end());
    size_t at = 0;
    for (const char* part : parts) {
      // The search begins where the previous part ended, which is what checks the order. If
      // "keep_one" stood before "copy", the search for it would start behind "copy" and find
      // nothing.
      at = record.find(part, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << part << " in order\n" << record;
      at += std::strlen(part);
    }
  }
}

// ---------------------------------------------------------------------------
// Copy together with the owner.

TEST_F(GenValueTest, CopyWithOwner) {
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    POINT* p = make_point(1, 2, 3);
    POINT* q = make_point(4, 5, 6);
    // The split and transform actions are the passive ones here, which shows that copying the
    // owner carries the attribute along whatever they say.
    ATTRIB_GEN_NAME* a = k.make(p, "val", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE, q);
    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(p, copy).ok()) << k.name;
    ASSERT_NE(copy, nullptr) << k.name;
    track(copy);
    ATTRIB_GEN_NAME* c = find_named_attrib(copy, "val");
    ASSERT_NE(c, nullptr) << k.name;
    EXPECT_TRUE(k.is_kind(c)) << k.name;
    // Both sides are const char*, so this compares addresses and not letters. Each attribute must
    // own its name, or changing or deleting one would affect the other.
    EXPECT_NE(c->name(), a->name()) << k.name << ": separate name storage";
    EXPECT_EQ(k.describe(c), k.describe(a)) << k.name;
    if (refers_to_copy(k)) {
      ENTITY* ref = k.referenced(c);
      EXPECT_NE(ref, q) << "the copy refers to a copy";
      EXPECT_TRUE(is_POINT(ref));
      // The copied reference is a top-level entity that nothing else tracks, so the test must do
      // so for the final block check. The guard leaves out null and q, which make_point has
      // already tracked.
      if (ref != nullptr && ref != q) track(ref);
    }
    // The opposite of the restore case: the copy keeps the address of q, which is still valid, so
    // the flag must be clear.
    if (refers_to_same(k)) {
      EXPECT_EQ(k.referenced(c), q) << "the copy shares the entity";
      EXPECT_FALSE(ATTRIB_GEN_POINTER::value_needs_fix());
    }
    // The texts are equal by the description above, so what remains is that they lie at different
    // addresses.
    if (std::strcmp(k.name, "string") == 0) {
      EXPECT_NE(static_cast<ATTRIB_GEN_STRING*>(c)->value(),
                static_cast<ATTRIB_GEN_STRING*>(a)->value())
          << "separate text storage";
    }
  }
}

// A restore sets the pointer flag, a copy clears it, and it stays between.
TEST_F(GenValueTest, PointerFlagFollowsRestoreAndCopy) {
  POINT* p = make_point(0, 0, 0);
  POINT* q = make_point(1, 1, 1);
  new ATTRIB_GEN_POINTER(p, "flag", q);
  std::string text = save_text({p}, 200);
  // The result is not needed. Reading the pointer attribute back is what sets the flag, and the
  // fixture deletes the restored entities.
  restore_text(text);
  EXPECT_TRUE(ATTRIB_GEN_POINTER::value_needs_fix());
  make_point(9, 9, 9);  // unrelated work leaves the flag alone
  EXPECT_TRUE(ATTRIB_GEN_POINTER::value_needs_fix());
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(p, copy).ok());
  track(copy);
  EXPECT_FALSE(ATTRIB_GEN_POINTER::value_needs_fix());
  // The original p is copied, not the restored point, so the copy must refer to q itself.
  EXPECT_EQ(static_cast<ATTRIB_GEN_POINTER*>(find_named_attrib(copy, "flag"))->value(), q);
}

// After the name part, each class prints its value under the label "value"
// with the kernel's printer for its kind.
TEST_F(GenValueTest, DebugPrintsTheValueAfterTheNamePart) {
  // Each case supplies the expected output of its value part by calling the kernel's printers
  // directly, so the test depends on no particular layout.
  static const struct {
    const char* name;
    ATTRIB_GEN_NAME* (*make)(ENTITY* owner, ENTITY* ref);
    void (*value_lines)(FILE* fp, const ENTITY* ref);
  } cases[] = {
      {"entity",
       [](ENTITY* o, ENTITY* r) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_ENTITY(o, "d", r); },
       [](FILE* fp, const ENTITY* r) { debug_new_pointer("value", r, fp); }},
      {"entity without a reference",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_ENTITY(o, "d", nullptr);
       },
       [](FILE* fp, const ENTITY*) { debug_new_pointer("value", nullptr, fp); }},
      {"integer",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_INTEGER(o, "d", -42); },
       [](FILE* fp, const ENTITY*) { debug_int("value", -42, fp); }},
      {"pointer",
       [](ENTITY* o, ENTITY* r) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_POINTER(o, "d", r); },
       [](FILE* fp, const ENTITY* r) { debug_new_pointer("value", r, fp); }},
      {"position",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_POSITION(o, "d", position(0.5, -1, 1e-3));
       },
       [](FILE* fp, const ENTITY*) {
         // The expected output for a position is put together from a title, the position's own
         // debug output and a line end. The vector case below does the same.
         debug_title("value", fp);
         position(0.5, -1, 1e-3).debug(fp);
         debug_newline(fp);
       }},
      {"real",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* { return new ATTRIB_GEN_REAL(o, "d", 0.1); },
       [](FILE* fp, const ENTITY*) { debug_real("value", 0.1, fp); }},
      {"string",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_STRING(o, "d", "text");
       },
       [](FILE* fp, const ENTITY*) { debug_string("value", "text", fp); }},
      {"string without a text",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_STRING(o, "d", nullptr);
       },
       [](FILE* fp, const ENTITY*) { debug_string("value", nullptr, fp); }},
      {"vector",
       [](ENTITY* o, ENTITY*) -> ATTRIB_GEN_NAME* {
         return new ATTRIB_GEN_VECTOR(o, "d", vector(2, 0, -0.25));
       },
       [](FILE* fp, const ENTITY*) {
         debug_title("value", fp);
         vector(2, 0, -0.25).debug(fp);
         debug_newline(fp);
       }},
  };
  POINT* p = make_point(0, 0, 0);
  POINT* q = make_point(1, 1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // The attributes gather on p under the same name. That does no harm, because each case works
    // through the pointer it gets here and not through a finder.
    ATTRIB_GEN_NAME* a = c.make(p, q);
    std::string expected = printed([&](FILE* fp) {
      // The qualified call bypasses virtual dispatch and prints the name part alone. The expected
      // value lines follow it into the same stream, while the call below goes to the override of
      // the class.
      a->ATTRIB_GEN_NAME::debug_ent(fp);
      c.value_lines(fp, q);
    });
    EXPECT_EQ(printed([&](FILE* fp) { a->debug_ent(fp); }), expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// set_value and the history.

TEST_F(GenValueTest, SetValueIsUndoneAndRedone) {
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    POINT* p = make_point(0, 0, 0);
    POINT* q = make_point(1, 1, 1);
    POINT* r = make_point(2, 2, 2);
    ATTRIB_GEN_NAME* a = k.make(p, "undo", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE, q);
    std::string before = k.describe(a);
    // Closes the state that holds the creation of the points and the attribute. Without it the
    // undo would take back the creation as well and not just set_value.
    ASSERT_TRUE(api_note_state().ok()) << k.name;
    k.change(a, r);
    std::string after = k.describe(a);
    // If both descriptions were equal, the undo and redo checks below would pass without proving
    // anything, so the test stops here.
    ASSERT_NE(after, before) << k.name;
    ASSERT_TRUE(api_undo().ok()) << k.name;
    // Undo must restore the value inside the existing object, since the test and other holders
    // keep using the old address.
    EXPECT_EQ(find_named_attrib(p, "undo"), a) << k.name << ": same object after undo";
    EXPECT_EQ(k.describe(a), before) << k.name;
    // The description gives only the place of the referenced entity, so its identity is checked
    // separately.
    if (refers_to_copy(k) || refers_to_same(k)) {
      EXPECT_EQ(k.referenced(a), q) << k.name;
    }
    ASSERT_TRUE(api_redo().ok()) << k.name;
    EXPECT_EQ(k.describe(a), after) << k.name;
    // Ends the state of this kind, so that the next kind's undo cannot reach back into it.
    ASSERT_TRUE(api_note_state().ok()) << k.name;
  }
}

// The new value may point into the text that set_value is about to release. It must be copied
// first, or the copy would read freed memory.
TEST_F(GenValueTest, StringSetValueCopiesBeforeReleasing) {
  static const struct {
    const char* name;
    // With offset 4 the pointer skips "own " in "own text here", and "text here" is expected.
    int offset;  // -1: nullptr; else a pointer into the current text
    const char* expected;
  } cases[] = {
      {"own text", 0, "own text here"},
      {"tail of own text", 4, "text here"},
      {"null releases", -1, nullptr},
  };
  POINT* p = make_point(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB_GEN_STRING* a = new ATTRIB_GEN_STRING(p, "s", "own text here");
    a->set_value(c.offset < 0 ? nullptr : a->value() + c.offset);
    if (c.expected == nullptr) {
      EXPECT_EQ(a->value(), nullptr) << c.name;
    } else {
      EXPECT_STREQ(a->value(), c.expected) << c.name;
    }
    // Removes the attribute again, so each case starts with a single string on the point.
    a->lose();
  }
}

// ---------------------------------------------------------------------------
// Split with SPLIT_COPY.

TEST_F(GenValueTest, SplitWithCopy) {
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    POINT* p = make_point(0, 0, 0);
    POINT* q = make_point(1, 1, 1);
    // The merge and transform actions differ from the defaults, so the checks on the piece can
    // tell whether they were carried over.
    ATTRIB_GEN_NAME* a = k.make(p, "split", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_APPLY, q);
    ENTITY* piece = nullptr;
    ASSERT_TRUE(api_split_entity(p, piece).ok()) << k.name;
    track(piece);
    // The original must stay on p as the same object, with no second attribute of that name beside
    // it.
    EXPECT_EQ(named_attribs(p, "split"), std::vector<ATTRIB_GEN_NAME*>{a}) << k.name;
    std::vector<ATTRIB_GEN_NAME*> on_piece = named_attribs(piece, "split");
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(on_piece.size(), 1u) << k.name;
    ATTRIB_GEN_NAME* d = on_piece[0];
    EXPECT_TRUE(k.is_kind(d)) << k.name;
    EXPECT_EQ(d->identity(), a->identity()) << k.name;
    EXPECT_NE(d->name(), a->name()) << k.name << ": separate name storage";
    EXPECT_EQ(d->merge_action(), MERGE_KEEP_ONE) << k.name;
    EXPECT_EQ(d->trans_action(), TRANS_APPLY) << k.name;
    EXPECT_EQ(k.describe(d), k.describe(a)) << k.name;
    if (refers_to_copy(k)) {
      EXPECT_NE(k.referenced(d), q) << "each piece refers to an entity of its own";
      // The entity made for the piece is not tracked by anyone else, and tracking the piece does
      // not include it.
      if (k.referenced(d) != nullptr) track(k.referenced(d));
    }
    if (refers_to_same(k)) {
      EXPECT_EQ(k.referenced(d), q) << "both pieces share one entity";
    }
  }
}

// When the referenced entity cannot be copied (there is none), the new
// piece's attribute refers to nothing.
TEST_F(GenValueTest, SplitOfEntityReferenceWithoutACopy) {
  POINT* p = make_point(0, 0, 0);
  new ATTRIB_GEN_ENTITY(p, "none", nullptr, SPLIT_COPY);
  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(p, piece).ok());
  track(piece);
  // The piece still gets the attribute. It is not dropped for want of an entity to refer to.
  ATTRIB_GEN_NAME* d = find_named_attrib(piece, "none");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<ATTRIB_GEN_ENTITY*>(d)->value(), nullptr);
}

// ---------------------------------------------------------------------------
// Transform with TRANS_APPLY.

TEST_F(GenValueTest, TransformAppliesAndIsUndone) {
  // This is the double nearest to pi/2, so the cosine in the rotation need not come out as exactly
  // zero. The expected values are therefore computed with the same operators and not written by
  // hand, as the texts are compared to the last bit.
  const double quarter_turn = std::acos(0.0);
  const transf t = rotate_transf(quarter_turn, vector(0, 0, 1)) *
                   translate_transf(vector(10, 20, 30));
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    POINT* p = make_point(0, 0, 0);
    POINT* q = make_point(1, 0, 0);
    ATTRIB_GEN_NAME* a = k.make(p, "move", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_APPLY, q);
    std::string before = k.describe(a);
    std::string q_before = point_text(q);
    // Stays as it is for integer, real, string and pointer. For the pointer kind this also means
    // that q must not move, since q_expected keeps its old place.
    std::string expected = before;
    std::string q_expected = q_before;
    if (is_ATTRIB_GEN_POSITION(a)) {
      position moved = static_cast<ATTRIB_GEN_POSITION*>(a)->value();
      moved *= t;
      expected = "position " + coords_text(moved.x(), moved.y(), moved.z());
    } else if (is_ATTRIB_GEN_VECTOR(a)) {
      vector turned = static_cast<ATTRIB_GEN_VECTOR*>(a)->value();
      turned *= t;
      expected = "vector " + coords_text(turned.x(), turned.y(), turned.z());
    } else if (refers_to_copy(k)) {
      // For an entity reference the point q itself is moved, and the attribute's description
      // changes only because it shows the place of q.
      position moved = q->coords();
      moved *= t;
      q_expected = coords_text(moved.x(), moved.y(), moved.z());
      expected = "entity " + q_expected;
    }
    // Makes the transform a state of its own, so that one undo takes back the attribute's value
    // and the move of q together.
    ASSERT_TRUE(api_note_state().ok()) << k.name;
    ASSERT_TRUE(api_apply_transf(p, t).ok()) << k.name;
    EXPECT_EQ(find_named_attrib(p, "move"), a) << k.name;
    EXPECT_EQ(k.describe(a), expected) << k.name;
    EXPECT_EQ(point_text(q), q_expected) << k.name;
    ASSERT_TRUE(api_undo().ok()) << k.name;
    EXPECT_EQ(k.describe(a), before) << k.name << " after undo";
    EXPECT_EQ(point_text(q), q_before) << k.name << " after undo";
  }
}

// The point and vector operators differ (a translation moves a point, not a
// vector), so each value must go through its own.
TEST_F(GenValueTest, TranslationMovesPositionsNotVectors) {
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_POSITION* at = new ATTRIB_GEN_POSITION(p, "pos", position(1, 2, 3), SPLIT_KEEP,
                                                    MERGE_KEEP_KEPT, TRANS_APPLY);
  ATTRIB_GEN_VECTOR* dir = new ATTRIB_GEN_VECTOR(p, "dir", vector(1, 2, 3), SPLIT_KEEP,
                                                 MERGE_KEEP_KEPT, TRANS_APPLY);
  // The position goes from (1, 2, 3) to (2, 3, 4), while the vector must keep its numbers.
  ASSERT_TRUE(api_apply_transf(p, translate_transf(vector(1, 1, 1))).ok());
  EXPECT_EQ(coords_text(at->value().x(), at->value().y(), at->value().z()),
            coords_text(2, 3, 4));
  EXPECT_EQ(coords_text(dir->value().x(), dir->value().y(), dir->value().z()),
            coords_text(1, 2, 3));
  // Doubling turns the vector into (2, 4, 6). This proves that it is transformed at all and was
  // not merely skipped by the translation above.
  ASSERT_TRUE(api_apply_transf(p, scale_transf(2.0)).ok());
  EXPECT_EQ(coords_text(dir->value().x(), dir->value().y(), dir->value().z()),
            coords_text(2, 4, 6));
}

// Entity references that lead back to the owner: every entity is moved
// exactly once by one transform, and the transform ends.
TEST_F(GenValueTest, TransformOfReferenceCyclesMovesEachEntityOnce) {
  static const struct {
    const char* name;
    int cycle_length;  // 1: the attribute refers to its own owner
  } cases[] = {{"refers to its owner", 1}, {"two entities", 2}, {"three entities", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<POINT*> points;
    for (int i = 0; i < c.cycle_length; ++i) points.push_back(make_point(i, 0, 0));
    for (int i = 0; i < c.cycle_length; ++i) {
      // The remainder closes the ring: with three points the references run 0 to 1, 1 to 2 and 2
      // back to 0, and with one point the attribute refers to its owner.
      new ATTRIB_GEN_ENTITY(points[i], "cycle", points[(i + 1) % c.cycle_length], SPLIT_KEEP,
                            MERGE_KEEP_KEPT, TRANS_APPLY);
    }
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    // Only the first point is passed in, and the others are reached through the references. The
    // shift of 1 in z counts the moves: a point moved twice would end at z = 2.
    ASSERT_TRUE(api_apply_transf(points[0], translate_transf(vector(0, 0, 1))).ok())
        << c.name;
    for (int i = 0; i < c.cycle_length; ++i) {
      EXPECT_EQ(point_text(points[i]), coords_text(i, 0, 1)) << c.name << " point " << i;
    }
    ASSERT_TRUE(api_undo().ok()) << c.name;
    for (int i = 0; i < c.cycle_length; ++i) {
      EXPECT_EQ(point_text(points[i]), coords_text(i, 0, 0)) << c.name << " point " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Allocation failures part way through: after each failure the model is as
// it was (same saved text) and nothing is left over.

class GenFaultTest : public GenericTest {
 protected:
  // Builds a point carrying one attribute of every kind, with SPLIT_COPY.
  POINT* build_model() {
    POINT* p = make_point(1, 2, 3);
    POINT* q = make_point(4, 5, 6);
    for (const value_kind& k : value_kinds) {
      SCOPED_TRACE(table_row(value_kinds, k));
      // Each attribute is named after its kind, so the tests below can look one up by that name.
      // Both reference kinds refer to the same q.
      k.make(p, k.name, SPLIT_COPY, MERGE_KEEP_KEPT, TRANS_APPLY, q);
    }
    return p;
  }

  // Runs `operation` with the n-th allocation failing, n = 1, 2, ... until
  // it succeeds; returns the number of failed runs.
  template <class Operation>
  int fault_loop(POINT* p, Operation operation) {
    // The saved text stands for the whole model, and every failed run is compared with it. The
    // operation must therefore leave p unchanged when it fails.
    std::string model = save_text({p}, 200);
    int failures = 0;
    // The bound keeps an operation that never succeeds from looping without end.
    for (long n = 1; n < 10000; ++n) {
      const live_blocks blocks_before = live_blocks::now();
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      outcome result = operation();
      // The failure must be switched off before save_text runs below, because that may allocate
      // too and would then fail in place of the operation.
      kernel_fail_allocation(0, 0, false);
      // Once n is larger than the number of allocations the operation makes, nothing fails and it
      // succeeds. With five allocations that each end the call, runs 1 to 5 fail, run 6 succeeds
      // and 5 is returned.
      if (result.ok()) break;
      ++failures;
      EXPECT_EQ(result.error_number, KERNEL_NO_MEMORY) << "n = " << n;
      EXPECT_EQ(save_text({p}, 200), model) << "n = " << n;
      // Compares the block counts as text, so that a mismatch prints readable numbers. Anything a
      // failed run allocated must have been given back by now.
      EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << "n = " << n;
    }
    return failures;
  }
};

TEST_F(GenFaultTest, SplitWithCopiesUnderAllocationFailure) {
  POINT* p = build_model();
  ENTITY* piece = nullptr;
  int failures = fault_loop(p, [&] {
    // Cleared before each run, so that the value seen after the loop comes from the last one.
    piece = nullptr;
    return api_split_entity(p, piece);
  });
  // Without at least one failure the loop would have tested nothing.
  EXPECT_GT(failures, 0);
  ASSERT_NE(piece, nullptr);
  track(piece);
  ATTRIB_GEN_NAME* e = find_named_attrib(piece, "entity");
  ASSERT_NE(e, nullptr);
  // The test accepts a null reference on the piece. Any other value is an entity of its own that
  // must be tracked.
  if (static_cast<ATTRIB_GEN_ENTITY*>(e)->value() != nullptr) {
    track(static_cast<ATTRIB_GEN_ENTITY*>(e)->value());
  }
  // One attribute for each row of value_kinds. A class added to the table changes this number.
  EXPECT_EQ(all_attribs(piece).size(), 7u);
}

TEST_F(GenFaultTest, CopyUnderAllocationFailure) {
  POINT* p = build_model();
  ENTITY* copy = nullptr;
  int failures = fault_loop(p, [&] {
    // As in the split test, the pointer must hold the result of the final, successful run only.
    copy = nullptr;
    return api_copy_entity(p, copy);
  });
  EXPECT_GT(failures, 0);
  ASSERT_NE(copy, nullptr);
  track(copy);
  ATTRIB_GEN_NAME* e = find_named_attrib(copy, "entity");
  ASSERT_NE(e, nullptr);
  track(static_cast<ATTRIB_GEN_ENTITY*>(e)->value());
  EXPECT_EQ(all_attribs(copy).size(), 7u);
}

// A custom action that renames its attribute backs it up first, so the
// backup (make_copy) runs under each failure too: a copy cut short must
// not take the source's texts with it when the kernel destroys it.
void rename_on_transform(ATTRIB_GEN_NAME* a, const transf&) { a->set_name("fault_renamed"); }

TEST_F(GenFaultTest, BackupInACustomActionUnderAllocationFailure) {
  // The registered method outlives the test, so it is set inside keep(), which lets its memory
  // stay when the blocks are counted at the end.
  keep([] { set_trans_method("fault_rename", rename_on_transform); });
  for (const value_kind& k : value_kinds) {
    // A reference to nothing is backed up too: its backup makes the link
    // that a failed call must not leave behind.
    bool const reference_kind =
        k.is_kind == is_ATTRIB_GEN_ENTITY || k.is_kind == is_ATTRIB_GEN_POINTER;
    for (bool refers : {true, false}) {
      // The other kinds ignore the reference, so a second round would only repeat the first.
      if (!refers && !reference_kind) continue;
      SCOPED_TRACE(table_row(value_kinds, k) + (refers ? "" : ", referring to nothing"));
      POINT* p = make_point(1, 2, 3);
      POINT* q = make_point(4, 5, 6);
      // The name does double duty: it is the key under which the custom method was registered, and
      // it is the text that the method replaces.
      ATTRIB_GEN_NAME* a = k.make(p, "fault_rename", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_CUSTOM,
                                  refers ? q : nullptr);
      // A second one, so that a failure can come after the first backup.
      k.make(p, "fault_rename", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_CUSTOM, refers ? q : nullptr);
      std::string value = k.describe(a);
      // After a failure the saved text must show the old names and the old place of p, even when
      // the first attribute had already been renamed.
      int failures =
          fault_loop(p, [&] { return api_apply_transf(p, translate_transf(vector(0, 0, 1))); });
      EXPECT_GT(failures, 0) << k.name;
      // The last run succeeded, and the new name proves that the custom action really ran in it.
      EXPECT_STREQ(a->name(), "fault_renamed") << k.name;
      EXPECT_EQ(k.describe(a), value) << k.name;
    }
  }
}

TEST_F(GenFaultTest, RestoreUnderAllocationFailure) {
  POINT* p = build_model();
  std::string text = save_text({p}, 200);
  // Declared outside the lambda, so that the entities of the successful run are still at hand
  // after the loop.
  ENTITY_LIST restored;
  // Restoring does not touch p, so here the block count after each failure is the check that
  // matters: no half-built entity may stay behind.
  int failures = fault_loop(p, [&] {
    return api_restore_entity_list_text(text.data(), text.size(), restored);
  });
  EXPECT_GT(failures, 0);
  for (int i = 0; i < restored.count(); ++i) {
    // Tracks every entity without an owner, which takes in the referenced points as well as the
    // main one.
    if (restored[i]->owner() == nullptr) track(restored[i]);
  }
  ENTITY* top = nullptr;
  for (int i = 0; i < restored.count() && top == nullptr; ++i) {
    if (restored[i]->owner() == nullptr) top = restored[i];
  }
  ASSERT_NE(top, nullptr);
  // The failed attempts before it must not influence the final restore: its model saves to exactly
  // the text it was read from.
  EXPECT_EQ(save_text({top}, 200), text);
}

}  // namespace
