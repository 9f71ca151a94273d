// The custom action registry: registration results, what a custom action
// calls, name matching (exact, case-sensitive, null only with null), and
// that the key is the name alone, whatever the attribute's class.
//
// The registry lives until the library is unloaded, so every test uses
// names of its own, made fresh for each run of the test in the process.
#include <cstdio>

#include "gen_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// What the last custom function call saw.
struct call_record {
  const char* function;
  ATTRIB_GEN_NAME* attrib;
  ENTITY* entity;
  int owner_lost;
  double moved_x;
};
call_record last_call;

void reset_calls() { last_call = call_record{nullptr, nullptr, nullptr, -1, 0.0}; }

void split_f(ATTRIB_GEN_NAME* a, ENTITY* e) { last_call = {"split_f", a, e, -1, 0.0}; }
void split_g(ATTRIB_GEN_NAME* a, ENTITY* e) { last_call = {"split_g", a, e, -1, 0.0}; }
void merge_h(ATTRIB_GEN_NAME* a, ENTITY* e, int lost) { last_call = {"merge_h", a, e, lost, 0.0}; }
void trans_k(ATTRIB_GEN_NAME* a, const transf& t) {
  last_call = {"trans_k", a, nullptr, -1, t.translation().x()};
}

class GenRegistryTest : public GenericTest {
 protected:
  void SetUp() override {
    GenericTest::SetUp();
    ++run;
    names_used = 0;
  }

  // `base` made unique to this run of this test. Valid until the test ends.
  const char* fresh(const char* base) {
    char* name = names[names_used++ % 8];
    std::snprintf(name, sizeof names[0], "%s.%d", base, run);
    return name;
  }

  // Splits a fresh point carrying one ATTRIB_GEN_NAME of `name` with
  // SPLIT_CUSTOM; returns the name of the function called (null: none) and
  // checks the arguments it saw.
  const char* custom_split(const char* name) {
    reset_calls();
    POINT* p = make_point(0, 0, 0);
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, name, SPLIT_CUSTOM);
    ENTITY* piece = nullptr;
    EXPECT_TRUE(api_split_entity(p, piece).ok());
    track(piece);
    if (last_call.function != nullptr) {
      EXPECT_EQ(last_call.attrib, a) << (name ? name : "(null)");
      EXPECT_EQ(last_call.entity, piece) << (name ? name : "(null)");
    }
    return last_call.function;
  }

  const char* custom_merge(const char* name) {
    reset_calls();
    POINT* remaining = make_point(0, 0, 0);
    POINT* going = make_point(1, 0, 0);
    new ATTRIB_GEN_NAME(going, name, SPLIT_KEEP, MERGE_CUSTOM);
    EXPECT_TRUE(api_merge_entities(remaining, going).ok());
    return last_call.function;
  }

  const char* custom_transform(const char* name) {
    reset_calls();
    POINT* p = make_point(0, 0, 0);
    new ATTRIB_GEN_NAME(p, name, SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_CUSTOM);
    EXPECT_TRUE(api_apply_transf(p, translate_transf(vector(2.5, 0, 0))).ok());
    return last_call.function;
  }

 private:
  static int run;
  char names[8][48];
  int names_used = 0;
};

int GenRegistryTest::run = 0;

// Null-safe comparison of a function name with the expected one.
std::string called(const char* function) { return function ? function : "nothing"; }

TEST_F(GenRegistryTest, RegistrationReturnsThePreviousFunction) {
  const char* n = fresh("reg_N");
  const char* other_case = fresh("REG_n");
  keep([&] {
    long blocks = kora_live_blocks();
    EXPECT_EQ(set_split_method(n, split_f), nullptr);
    long entry_blocks = kora_live_blocks() - blocks;
    EXPECT_GT(entry_blocks, 0) << "the first registration of a name makes an entry";

    blocks = kora_live_blocks();
    EXPECT_EQ(set_split_method(n, split_g), split_f);
    EXPECT_EQ(set_merge_method(n, merge_h), nullptr);
    EXPECT_EQ(kora_live_blocks(), blocks) << "a known name makes no second entry";

    EXPECT_EQ(set_trans_method(other_case, trans_k), nullptr);
    EXPECT_EQ(kora_live_blocks(), blocks + entry_blocks) << "other letter case, other entry";
  });

  EXPECT_EQ(called(custom_split(n)), "split_g");
  EXPECT_EQ(called(custom_merge(n)), "merge_h");
  EXPECT_EQ(called(custom_transform(n)), "nothing") << "the transform is REG_n's only";
  EXPECT_EQ(called(custom_transform(other_case)), "trans_k");
  EXPECT_EQ(last_call.moved_x, 2.5);
}

TEST_F(GenRegistryTest, NamesMatchExactly) {
  const char* n = fresh("reg_exact");
  keep([&] { set_split_method(n, split_f); });
  std::string name = n;
  const struct {
    const char* name;
    std::string attribute_name;
    const char* expected;
  } cases[] = {
      {"equal", name, "split_f"},
      {"longer", name + "y", "nothing"},
      {"shorter", name.substr(0, name.size() - 1), "nothing"},
      {"other case", "R" + name.substr(1), "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    EXPECT_EQ(called(custom_split(c.attribute_name.c_str())), c.expected) << c.name;
  }
}

TEST_F(GenRegistryTest, NullFunctionSwitchesOneActionOff) {
  const char* n = fresh("reg_off");
  keep([&] {
    set_split_method(n, split_g);
    set_merge_method(n, merge_h);
  });
  EXPECT_EQ(set_split_method(n, nullptr), split_g);
  EXPECT_EQ(called(custom_split(n)), "nothing");
  EXPECT_EQ(called(custom_merge(n)), "merge_h");
  EXPECT_EQ(set_split_method(n, nullptr), nullptr);
}

// A null name is a key of its own: it matches only attributes without a
// name, and the empty name is a different key.
TEST_F(GenRegistryTest, NullNameIsAKeyOfItsOwn) {
  static const struct {
    const char* attribute_name;
    const char* before_empty;  // with only the null key registered
    const char* after_empty;   // with "" registered as well
  } cases[] = {
      {nullptr, "split_f", "split_f"},
      {"", "nothing", "split_g"},
      {"reg_null", "nothing", "nothing"},
  };
  // The null and empty keys cannot be made fresh for each run: switch them
  // off first.
  keep([] {
    set_split_method(nullptr, nullptr);
    set_merge_method(nullptr, nullptr);
    set_split_method("", nullptr);
  });
  EXPECT_EQ(set_split_method(nullptr, split_f), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    EXPECT_EQ(called(custom_split(c.attribute_name)), c.before_empty)
        << (c.attribute_name ? c.attribute_name : "(null)");
  }
  EXPECT_EQ(set_split_method("", split_g), nullptr) << "\"\" is not the null key";
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    EXPECT_EQ(called(custom_split(c.attribute_name)), c.after_empty)
        << (c.attribute_name ? c.attribute_name : "(null)");
  }
  EXPECT_EQ(set_split_method(nullptr, split_g), split_f);
  EXPECT_EQ(set_merge_method(nullptr, merge_h), nullptr);
  EXPECT_EQ(called(custom_merge(nullptr)), "merge_h");
}

// The key is the name alone: one registration serves every class.
TEST_F(GenRegistryTest, OneNameServesEveryClass) {
  const char* n = fresh("reg_any_class");
  keep([&] { set_split_method(n, split_f); });
  POINT* ref = make_point(5, 5, 5);
  for (const value_kind& k : value_kinds) {
    SCOPED_TRACE(table_row(value_kinds, k));
    reset_calls();
    POINT* p = make_point(0, 0, 0);
    ATTRIB_GEN_NAME* a = k.make(p, n, SPLIT_CUSTOM, MERGE_KEEP_KEPT, TRANS_IGNORE, ref);
    ENTITY* piece = nullptr;
    ASSERT_TRUE(api_split_entity(p, piece).ok()) << k.name;
    track(piece);
    EXPECT_EQ(called(last_call.function), "split_f") << k.name;
    EXPECT_EQ(last_call.attrib, a) << k.name;
    EXPECT_TRUE(named_attribs(piece, n).empty()) << k.name;
  }
}

}  // namespace
