// Regression cases for faults that the reliability sweeps, the fuzzers and
// the soak found, each reduced to the smallest setting that shows it.
#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

class RegressionTest : public reliability_test {};

// The texts an attribute owns, as the application sees them.
std::string texts_of(const ATTRIB* a) {
  auto shown = [](const char* text) { return text == nullptr ? std::string("-") : text; };
  if (is_NAMED_STRING_ATTRIB(a)) {
    const NAMED_STRING_ATTRIB* s = static_cast<const NAMED_STRING_ATTRIB*>(a);
    return shown(s->name()) + "=" + shown(s->value());
  }
  if (is_NAMED_ATTRIB(a)) return shown(static_cast<const NAMED_ATTRIB*>(a)->name());
  if (is_ATTRIB_GEN_STRING(a)) {
    const ATTRIB_GEN_STRING* s = static_cast<const ATTRIB_GEN_STRING*>(a);
    return shown(s->name()) + "=" + shown(s->value());
  }
  return shown(static_cast<const ATTRIB_GEN_NAME*>(a)->name());
}

// A backup copies the attribute through make_copy, whose member-wise copy
// first shares the source's texts. When giving the copy its own text ran
// out of memory, the discarded copy released the source's texts with it.
TEST_F(RegressionTest, BackupOutOfMemoryKeepsTheSourceTexts) {
  static const char name[] = "name";
  static const char value[] = "value";
  static const struct {
    const char* name;
    ATTRIB* (*make)(ENTITY* owner);
  } cases[] = {
      {"NAMED_ATTRIB", [](ENTITY* owner) -> ATTRIB* { return new NAMED_ATTRIB(owner, name); }},
      {"NAMED_STRING_ATTRIB",
       [](ENTITY* owner) -> ATTRIB* { return new NAMED_STRING_ATTRIB(owner, name, value); }},
      {"NAMED_POS_ATTRIB",
       [](ENTITY* owner) -> ATTRIB* {
         return new NAMED_POS_ATTRIB(owner, name, position(1, 2, 3));
       }},
      {"ATTRIB_GEN_NAME",
       [](ENTITY* owner) -> ATTRIB* { return new ATTRIB_GEN_NAME(owner, name); }},
      {"ATTRIB_GEN_STRING",
       [](ENTITY* owner) -> ATTRIB* { return new ATTRIB_GEN_STRING(owner, name, value); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* owner = new POINT(position(0, 0, 0));
    track(owner);
    ATTRIB* a = c.make(owner);
    const std::string texts = texts_of(a);
    int failures = 0;
    for (long n = 1; n < 10; ++n) {
      const live_blocks before = live_blocks::now();
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      outcome result = api_application_call([&] { a->backup(); });
      kernel_fail_allocation(0, 0, false);
      if (result.ok()) break;
      ++failures;
      ASSERT_EQ(describe(live_blocks::now()), describe(before)) << c.name << " n=" << n;
      EXPECT_EQ(texts_of(a), texts) << c.name << " n=" << n;
    }
    EXPECT_GE(failures, 2) << c.name << ": the block and the name";
  }
}

// Every record a call made forgot what could be redone, even when the call
// then failed and rolled its records back: the failed call changed the
// history after all.
TEST_F(RegressionTest, AFailedCallKeepsWhatCanBeRedone) {
  history_set_enabled(true);
  POINT* p = new POINT(position(0, 0, 0));
  track(p);
  ATTRIB_GEN_INTEGER* counter = new ATTRIB_GEN_INTEGER(p, "counter", 1);
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(add_named_attribute(p, "undone", 1).ok());
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  ASSERT_EQ(history_redo_count(), 1);
  const std::string before = saved_text({p});

  static const struct {
    const char* name;
    long n;  // the allocation that fails
  } cases[] = {{"the attribute's block", 1}, {"its name", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    kernel_fail_allocation(c.n, KERNEL_NO_MEMORY, false);
    outcome result = add_named_attribute(p, "failing", 2);
    kernel_fail_allocation(0, 0, false);
    EXPECT_EQ(result.error_number, KERNEL_NO_MEMORY) << c.name;
    EXPECT_EQ(history_redo_count(), 1) << c.name;
    EXPECT_EQ(saved_text({p}), before) << c.name;
  }
  // A backup inside a failing call is rolled back too.
  outcome failed = api_application_call([&] {
    counter->set_value(2);
    sys_error(KERNEL_BAD_ARGUMENT);
  });
  EXPECT_EQ(failed.error_number, KERNEL_BAD_ARGUMENT);
  EXPECT_EQ(history_redo_count(), 1);
  EXPECT_EQ(counter->value(), 1);

  ASSERT_TRUE(api_redo().ok());
  EXPECT_NE(find_named_attribute(p, "undone", 1), nullptr);
  // A call that succeeds still forgets it.
  ASSERT_TRUE(api_undo().ok());
  ASSERT_TRUE(add_named_attribute(p, "new", 3).ok());
  EXPECT_EQ(history_redo_count(), 0);
}

}  // namespace
