// The class protocol as the nine generic classes implement it: type
// numbers and identity levels, type tests, save identifiers, record
// framing, extension methods and the private copies of make_copy.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gen_support.hxx"
#include "named/named_attributes.hxx"
#include "tests/support/table_row.hxx"

namespace {

// One class of the family: how to make an instance, and what it must answer.
struct class_case {
  const char* name;
  ATTRIB* (*make)(ENTITY* owner);
  int (*is_class)(const ENTITY* e);
  const int* type;
  const int* base_type;
  int level;
  const char* identifier;
  unsigned size;
};

const class_case classes[] = {
    {"ATTRIB_GENERIC", [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GENERIC(o); },
     is_ATTRIB_GENERIC, &ATTRIB_GENERIC_TYPE, &ATTRIB_TYPE, 2, "gen",
     sizeof(ATTRIB_GENERIC)},
    {"ATTRIB_GEN_NAME", [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_NAME(o, "n"); },
     is_ATTRIB_GEN_NAME, &ATTRIB_GEN_NAME_TYPE, &ATTRIB_GENERIC_TYPE, 3, "name_attrib",
     sizeof(ATTRIB_GEN_NAME)},
    {"ATTRIB_GEN_ENTITY",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_ENTITY(o, "n", nullptr); },
     is_ATTRIB_GEN_ENTITY, &ATTRIB_GEN_ENTITY_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "entity_attrib", sizeof(ATTRIB_GEN_ENTITY)},
    {"ATTRIB_GEN_INTEGER",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_INTEGER(o, "n", 1); },
     is_ATTRIB_GEN_INTEGER, &ATTRIB_GEN_INTEGER_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "integer_attrib", sizeof(ATTRIB_GEN_INTEGER)},
    {"ATTRIB_GEN_POINTER",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_POINTER(o, "n", nullptr); },
     is_ATTRIB_GEN_POINTER, &ATTRIB_GEN_POINTER_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "pointer_attrib", sizeof(ATTRIB_GEN_POINTER)},
    {"ATTRIB_GEN_POSITION",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_POSITION(o, "n", position()); },
     is_ATTRIB_GEN_POSITION, &ATTRIB_GEN_POSITION_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "position_attrib", sizeof(ATTRIB_GEN_POSITION)},
    {"ATTRIB_GEN_REAL", [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_REAL(o, "n", 1.5); },
     is_ATTRIB_GEN_REAL, &ATTRIB_GEN_REAL_TYPE, &ATTRIB_GEN_NAME_TYPE, 4, "real_attrib",
     sizeof(ATTRIB_GEN_REAL)},
    {"ATTRIB_GEN_STRING",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_STRING(o, "n", "v"); },
     is_ATTRIB_GEN_STRING, &ATTRIB_GEN_STRING_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "string_attrib", sizeof(ATTRIB_GEN_STRING)},
    {"ATTRIB_GEN_VECTOR",
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_VECTOR(o, "n", vector()); },
     is_ATTRIB_GEN_VECTOR, &ATTRIB_GEN_VECTOR_TYPE, &ATTRIB_GEN_NAME_TYPE, 4,
     "vector_attrib", sizeof(ATTRIB_GEN_VECTOR)},
};

using GenProtocolTest = GenericTest;

// The table above holds every generic class of the class list, once.
TEST_F(GenProtocolTest, TheTableHoldsEveryGenericClassOfTheList) {
  std::vector<std::string> listed;
#define GA_CLASS(X, family, short_name, kind) \
  if (std::string(#family) == "generic") listed.push_back(#X);
#include "core/ga_classes.def"
  std::vector<std::string> rows;
  for (const class_case& c : classes) rows.push_back(c.name);
  std::sort(listed.begin(), listed.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, listed);
}

TEST_F(GenProtocolTest, IntegerIdentityByLevel) {
  POINT* p = make_point(0, 0, 0);
  ATTRIB* a = new ATTRIB_GEN_INTEGER(p, "n", 1);
  static const struct {
    int level;
    const int* expected;  // null: the value in `kernel_level` applies
    int kernel_level;     // ask the kernel's ATTRIB::identity at this level
  } cases[] = {
      {0, &ATTRIB_GEN_INTEGER_TYPE, 0},  {4, &ATTRIB_GEN_INTEGER_TYPE, 0},
      {3, &ATTRIB_GEN_NAME_TYPE, 0},     {-1, &ATTRIB_GEN_NAME_TYPE, 0},
      {2, &ATTRIB_GENERIC_TYPE, 0},      {-2, &ATTRIB_GENERIC_TYPE, 0},
      {1, nullptr, 1},                   {-3, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    int expected = c.expected != nullptr ? *c.expected : a->ATTRIB::identity(c.kernel_level);
    EXPECT_EQ(a->identity(c.level), expected) << "level " << c.level;
  }
  EXPECT_EQ(a->identity(5), -1);
  EXPECT_EQ(a->identity(1), ATTRIB_TYPE);
}

TEST_F(GenProtocolTest, EveryClassAnswersItsLevelsNameAndSize) {
  POINT* p = make_point(0, 0, 0);
  for (const class_case& c : classes) {
    SCOPED_TRACE(table_row(classes, c));
    ATTRIB* a = c.make(p);
    EXPECT_NE(*c.type, 0) << c.name;
    EXPECT_EQ(a->identity(), *c.type) << c.name;
    EXPECT_EQ(a->identity(c.level), *c.type) << c.name;
    EXPECT_EQ(a->identity(c.level + 1), -1) << c.name;
    EXPECT_EQ(a->identity(-1), *c.base_type) << c.name;
    EXPECT_EQ(a->identity(1), ATTRIB_TYPE) << c.name;
    EXPECT_STREQ(a->type_name(), c.identifier) << c.name;
    EXPECT_EQ(a->size(), c.size) << c.name;
    for (const class_case& other : classes) {
      if (&other != &c) {
        EXPECT_NE(*c.type, *other.type) << c.name << " vs " << other.name;
      }
    }
  }
}

TEST_F(GenProtocolTest, TypeTestsAcrossTheFamily) {
  POINT* p = make_point(0, 0, 0);
  std::vector<ATTRIB*> instances;
  for (const class_case& c : classes) instances.push_back(c.make(p));
  const size_t count = sizeof classes / sizeof classes[0];
  for (size_t test = 0; test < count; ++test) {
    const class_case& tester = classes[test];
    for (size_t i = 0; i < count; ++i) {
      // ATTRIB_GENERIC (row 0) is a base of all, ATTRIB_GEN_NAME (row 1)
      // of all but ATTRIB_GENERIC; the value classes only of themselves.
      int expected = test == 0 ? 1 : test == 1 ? (i != 0) : (i == test);
      EXPECT_EQ(tester.is_class(instances[i]), expected)
          << tester.name << " of " << classes[i].name;
    }
    EXPECT_EQ(is_NAMED_ATTRIB(instances[test]), 0) << "is_NAMED_ATTRIB of " << tester.name;
    EXPECT_EQ(tester.is_class(nullptr), 0) << tester.name << " of null";
    EXPECT_EQ(tester.is_class(p), 0) << tester.name << " of a point";
  }
}

// A saved record carries the identifiers of this library most derived
// first: the class's own, then "name_attrib", then "gen".
TEST_F(GenProtocolTest, RecordCarriesIdentifiersMostDerivedFirst) {
  for (const class_case& c : classes) {
    SCOPED_TRACE(table_row(classes, c));
    POINT* p = make_point(0, 0, 0);
    c.make(p);
    std::string text = save_text({p}, 200);
    std::vector<const char*> chain = {c.identifier};
    if (c.level >= 4) chain.push_back("name_attrib");
    if (c.level >= 3) chain.push_back("gen");
    size_t at = 0;
    for (const char* id : chain) {
      at = text.find(id, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << id << " in order\n" << text;
      at += std::strlen(id);
    }
  }
}

// The binary tokens of the three actions, record by record. An action is
// named in full the first time (0x08, its length, its name), which gives
// it the next enum number; while it is among the last four actions that
// were not there when written, it is named by 0x10 + its number; once it
// has left them, by 0x09 and its number, which brings it back among them.
TEST_F(GenProtocolTest, BinaryActionTokensFollowTheRecentFour) {
  // The token that names an action in full.
  auto full = [](const char* name) {
    return std::string(1, '\x08') + static_cast<char>(std::strlen(name)) + name;
  };
  auto by_number = [](std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
  };
  struct record_case {
    const char* name;
    ::split_action split;
    ::merge_action merge;
    ::trans_action trans;
    std::string tokens;  // the bytes of the three actions
  };
  const record_case records[] = {
      // numbers 0, 1, 2
      {"a1", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE, full("lose") + full("lose") + full("lose")},
      {"a2", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE, by_number({0x10, 0x11, 0x12})},
      // numbers 3, 4, 5; the last three leave 0 among the four
      {"a3", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE,
       full("keep") + full("keep_kept") + full("ignore")},
      {"a4", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE, by_number({0x09, 0, 0x09, 1, 0x09, 2})},
      {"a5", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE, by_number({0x09, 3, 0x09, 4, 0x09, 5})},
      {"a6", SPLIT_LOSE, MERGE_KEEP_KEPT, TRANS_IGNORE, by_number({0x09, 0, 0x14, 0x15})},
  };
  POINT* p = make_point(0, 0, 0);
  for (const record_case& r : records) new ATTRIB_GEN_NAME(p, r.name, r.split, r.merge, r.trans);
  const std::string data = save_data({p}, 200, SAVE_FORMAT_BINARY);
  for (const record_case& r : records) {
    SCOPED_TRACE(table_row(records, r));
    // The owner ($0), the actions, the name, the end of the record.
    std::string expected = '\x41' + r.tokens;
    expected += static_cast<char>(0xc0 + std::strlen(r.name));
    expected += r.name;
    expected += '\x0d';
    EXPECT_NE(data.find(expected), std::string::npos);
  }
}

// Every level of the destructor chain checks the destruction once: the
// class's own levels and the kernel's ATTRIB and ENTITY.
TEST_F(GenProtocolTest, DestructionIsCheckedOncePerLevel) {
  for (const class_case& c : classes) {
    SCOPED_TRACE(table_row(classes, c));
    POINT* p = make_point(0, 0, 0);
    c.make(p)->lose();
    long before = kernel_check_destroy_calls();
    api_clear_history();  // destroys the lost attribute
    EXPECT_EQ(kernel_check_destroy_calls() - before, c.level + 1) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Extension methods.

class probe_args : public METHOD_ARGS {
 public:
  explicit probe_args(const char* type) : type_(type) {}
  const char* id() const override { return type_; }

 private:
  const char* type_;
};

int method_answers_7(void*, const METHOD_ARGS&) { return 7; }
int method_answers_9(void*, const METHOD_ARGS&) { return 9; }

TEST_F(GenProtocolTest, CallMethodChecksThePackAndWalksTheChain) {
  // Method tables live until unload: every id here is used by this test only.
  const METHOD_ID on_integer("proto_on_integer", "probe_pack");
  const METHOD_ID on_name("proto_on_name", "probe_pack");
  const METHOD_ID on_both("proto_on_both", "probe_pack");
  const METHOD_ID nowhere("proto_nowhere", "probe_pack");
  keep([&] {
    ATTRIB_GEN_INTEGER::add_method(on_integer, method_answers_7);
    ATTRIB_GEN_NAME::add_method(on_name, method_answers_9);
    ATTRIB_GEN_NAME::add_method(on_both, method_answers_9);
    ATTRIB_GEN_INTEGER::add_method(on_both, method_answers_7);
  });

  POINT* p = make_point(0, 0, 0);
  ATTRIB* integer = new ATTRIB_GEN_INTEGER(p, "n", 1);
  ATTRIB* real = new ATTRIB_GEN_REAL(p, "n", 1.0);
  probe_args matching("probe_pack");
  probe_args other_type("probe_packs");
  probe_args upper_case("PROBE_PACK");
  static const struct {
    const char* name;
    const METHOD_ID* id;
    bool on_integer;  // else on the real
    const probe_args* args;
    int expected;  // -1: the kernel's own answer
  } cases[] = {
      {"own table", &on_integer, true, &matching, 7},
      {"base table", &on_name, true, &matching, 9},
      {"own table first", &on_both, true, &matching, 7},
      {"base table from a sibling", &on_both, false, &matching, 9},
      {"sibling's table not asked", &on_integer, false, &matching, -1},
      {"found nowhere", &nowhere, true, &matching, -1},
      {"longer pack type", &on_integer, true, &other_type, 0},
      {"pack type in other case", &on_integer, true, &upper_case, 0},
      {"mismatch with method in base", &on_name, true, &other_type, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB* a = c.on_integer ? integer : real;
    int expected = c.expected >= 0 ? c.expected : a->ATTRIB::call_method(*c.id, *c.args);
    EXPECT_EQ(a->call_method(*c.id, *c.args), expected) << c.name;
  }
}

TEST_F(GenProtocolTest, AddMethodPassesTheTablesAnswerBack) {
  const METHOD_ID id("proto_add_result", "probe_pack");
  keep([&] {
    EXPECT_EQ(ATTRIB_GEN_VECTOR::add_method(id, method_answers_7), method_answers_7);
    EXPECT_EQ(ATTRIB_GEN_VECTOR::add_method(id, method_answers_9), method_answers_9);
  });
  POINT* p = make_point(0, 0, 0);
  ATTRIB* a = new ATTRIB_GEN_VECTOR(p, "n", vector());
  EXPECT_EQ(a->call_method(id, probe_args("probe_pack")), 9);
}

// ---------------------------------------------------------------------------
// make_copy, through the history: the backup of set_name must own its own
// name, so that undo, redo and the final clean-up each see a live text and
// release it once (the sanitizer build and the fixture's block count catch
// sharing).
TEST_F(GenProtocolTest, BackupOwnsItsNameAndUndoKeepsIdentity) {
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, "alpha");
  ASSERT_TRUE(api_note_state().ok());
  a->set_name("beta");
  EXPECT_STREQ(a->name(), "beta");
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(find_named_attrib(p, "alpha"), a);
  EXPECT_STREQ(a->name(), "alpha");
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(find_named_attrib(p, "beta"), a);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_STREQ(a->name(), "alpha");
}

}  // namespace
