// What an application can do wrong, or unusually, without breaking the
// kernel or the model: custom actions that throw or raise, attributes for
// an entity that has left the model, reals that are not finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// ---------------------------------------------------------------------------
// Custom actions that fail.

// How the custom actions of attributes named "failing" end.
enum class failure { none, std_exception, other_exception, kernel_error, platform_exception };
failure failing_mode = failure::none;

void fail_now() {
  switch (failing_mode) {
    case failure::none:
      return;
    case failure::std_exception:
      throw std::runtime_error("the custom action failed");
    case failure::other_exception:
      throw 42;
    case failure::kernel_error:
      sys_error(KERNEL_BAD_ARGUMENT);
    case failure::platform_exception:
      // What a fault becomes on a thread with the kernel's translator.
      platform_raise_exception(0xC0000005u);
      return;
  }
}

// Each changes the model first (the attribute's value, a new attribute on
// the piece, a move), so that a roll-back has something to undo.
void failing_split(ATTRIB_GEN_NAME* a, ENTITY* piece) {
  static_cast<ATTRIB_GEN_INTEGER*>(a)->set_value(99);
  new ATTRIB_GEN_INTEGER(piece, "made by the split", 1);
  fail_now();
}

void failing_merge(ATTRIB_GEN_NAME* a, ENTITY* other, int owner_lost) {
  static_cast<ATTRIB_GEN_INTEGER*>(a)->set_value(98);
  if (owner_lost) a->move(other);
  fail_now();
}

void failing_transform(ATTRIB_GEN_NAME* a, const transf&) {
  static_cast<ATTRIB_GEN_INTEGER*>(a)->set_value(97);
  fail_now();
}

class FailingCustomActionTest : public reliability_test {
 protected:
  // The registry keeps its entries until the library is unloaded: the
  // first registration's block is there before the fixture counts.
  void SetUp() override {
    set_split_method("failing", failing_split);
    set_merge_method("failing", failing_merge);
    set_trans_method("failing", failing_transform);
    reliability_test::SetUp();
  }
  void TearDown() override {
    failing_mode = failure::none;
    reliability_test::TearDown();
  }

  // p carries attributes before and after the failing one, so that the
  // operation has changed something when the custom action fails; q, the
  // entity merged into p, carries one that moves over and a failing one.
  void build() {
    p = new POINT(position(1, 2, 3));
    q = new POINT(position(4, 5, 6));
    track(p);
    track(q);
    new ATTRIB_GEN_POSITION(p, "anchor", position(1, 0, 0), SPLIT_COPY, MERGE_KEEP_ALL,
                            TRANS_APPLY);
    new ATTRIB_GEN_INTEGER(p, "failing", 1, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
    new ATTRIB_GEN_STRING(p, "material", "steel", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_IGNORE);
    add_named_attribute(p, "id", 7);
    new ATTRIB_GEN_STRING(q, "finish", "matt", SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
    new ATTRIB_GEN_INTEGER(q, "failing", 2, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
  }

  outcome run(const std::string& operation) {
    if (operation == "split") {
      ENTITY* piece = p;
      outcome result = api_split_entity(p, piece);
      track(piece);
      EXPECT_EQ(result.ok(), piece != nullptr) << operation;
      return result;
    }
    if (operation == "merge") return api_merge_entities(p, q);
    return api_apply_transf(p, translate_transf(vector(0, 0, 1)));
  }

  // p, and q while it is part of the model.
  std::vector<ENTITY*> live() const {
    std::vector<ENTITY*> entities{p};
    if (q != nullptr && q->is_alive()) entities.push_back(q);
    return entities;
  }

  POINT* p = nullptr;
  POINT* q = nullptr;
};

// A custom action that throws, of any type, or raises a kernel error fails
// the kernel operation: the outcome tells the error (KERNEL_API_FAILED for
// an exception), the error mark is the caller's again, the model saves to
// the text it had before, no block is left behind, and noting states, undo
// and redo work on. With the history on, what can be undone and redone is
// what it was, and the failed call is no state of its own.
TEST_F(FailingCustomActionTest, FailsTheOperationAndRollsItBack) {
  static const struct {
    const char* name;
    failure mode;
    int error;
  } faults[] = {
      {"std::runtime_error", failure::std_exception, KERNEL_API_FAILED},
      {"an int", failure::other_exception, KERNEL_API_FAILED},
      {"a kernel error", failure::kernel_error, KERNEL_BAD_ARGUMENT},
      {"a platform exception", failure::platform_exception, KERNEL_PLATFORM_EXCEPTION},
  };
  static const char* const operations[] = {"split", "merge", "transform"};
  for (bool history : {false, true}) {
    for (const auto& fault : faults) {
      for (const char* operation : operations) {
        const std::string name = std::string(operation) + ", " + fault.name +
                                 (history ? ", history on" : ", history off");
        history_set_enabled(history);
        build();
        if (history) {
          ASSERT_TRUE(api_note_state().ok());
          ASSERT_TRUE(add_named_attribute(p, "undone", 1).ok());
          ASSERT_TRUE(api_note_state().ok());
          ASSERT_TRUE(api_undo().ok());
        }
        const std::string before = saved_text({p, q});
        const live_blocks counters = live_blocks::now();
        const int undo_count = history_undo_count();
        const int redo_count = history_redo_count();
        const int mark_flag = error_mark.flag;

        failing_mode = fault.mode;
        const platform_translator kept = platform_set_translator(kora_exception_translator);
        outcome result = run(operation);
        platform_set_translator(kept);
        failing_mode = failure::none;

        EXPECT_EQ(result.error_number, fault.error) << name;
        EXPECT_EQ(error_mark.flag, mark_flag) << name;
        EXPECT_TRUE(p->is_alive() && q->is_alive()) << name;
        EXPECT_EQ(saved_text({p, q}), before) << name;
        EXPECT_EQ(describe(live_blocks::now()), describe(counters)) << name;
        EXPECT_EQ(history_undo_count(), undo_count) << name;
        EXPECT_EQ(history_redo_count(), redo_count) << name;

        // The kernel works on: a kernel error reaches the caller's mark,
        // states are noted, undone and redone, and the operation that
        // failed succeeds now.
        EXPECT_EQ(api_delete_entity(nullptr).error_number, KERNEL_NULL_ENTITY) << name;
        EXPECT_EQ(api_application_call([] { sys_error(KERNEL_NO_MEMORY); }).error_number,
                  KERNEL_NO_MEMORY)
            << name;
        EXPECT_TRUE(api_note_state().ok()) << name;
        if (history) {
          EXPECT_TRUE(api_redo().ok()) << name;
          EXPECT_TRUE(api_undo().ok()) << name;
          EXPECT_EQ(saved_text({p, q}), before) << name;
        } else {
          EXPECT_EQ(api_undo().error_number, KERNEL_NO_HISTORY) << name;
        }
        ASSERT_TRUE(run(operation).ok()) << name;
        if (operation == std::string("merge") && !history) {
          // The merge destroyed q.
          untrack(q);
          q = nullptr;
        }
        const std::string after = saved_text(live());
        EXPECT_NE(after, before) << name;
        if (history) {
          ASSERT_TRUE(api_note_state().ok()) << name;
          EXPECT_TRUE(api_undo().ok()) << name;
          EXPECT_EQ(saved_text(live()), before) << name;
          EXPECT_TRUE(api_redo().ok()) << name;
          EXPECT_EQ(saved_text(live()), after) << name;
        }
        delete_tracked();
      }
    }
  }
}

// The custom action fails inside an outer call of the application's own:
// the kernel operation's outcome tells the error and the outer call goes on
// with the model as it was.
TEST_F(FailingCustomActionTest, FailsInsideAnOuterCall) {
  history_set_enabled(true);
  build();
  ASSERT_TRUE(api_note_state().ok());
  const std::string before = saved_text({p, q});
  outcome inner;
  outcome outer = api_application_call([&] {
    failing_mode = failure::std_exception;
    inner = api_apply_transf(p, translate_transf(vector(0, 0, 1)));
    failing_mode = failure::none;
    add_named_attribute(p, "after", 1);
  });
  ASSERT_TRUE(outer.ok()) << error_text(outer);
  EXPECT_EQ(inner.error_number, KERNEL_API_FAILED);
  EXPECT_NE(find_named_attribute(p, "after"), nullptr);
  EXPECT_TRUE(is_equal(p->coords(), position(1, 2, 3)));
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(saved_text({p, q}), before);
}

// The application installs no translator of its own: a platform exception
// in a custom action run by the kernel's split, merge or transform, or in
// the body of api_application_call, still fails the call with
// KERNEL_PLATFORM_EXCEPTION and rolls it back, and the thread is left with
// no translator, as before the call.
TEST_F(FailingCustomActionTest, APlatformExceptionFailsAKernelCallWithoutSetUp) {
  static const char* const operations[] = {"split", "merge", "transform", "application call"};
  for (bool history : {false, true}) {
    for (const char* operation : operations) {
      SCOPED_TRACE(operation);
      SCOPED_TRACE(history ? "history on" : "history off");
      history_set_enabled(history);
      build();
      const std::string before = saved_text({p, q});
      const live_blocks counters = live_blocks::now();
      ASSERT_EQ(platform_current_translator(), nullptr);

      failing_mode = failure::platform_exception;
      outcome result;
      if (operation == std::string("application call")) {
        result = api_application_call([&] {
          add_named_attribute(p, "made by the call", 1);
          fail_now();
        });
      } else {
        result = run(operation);
      }
      failing_mode = failure::none;

      EXPECT_EQ(result.error_number, KERNEL_PLATFORM_EXCEPTION) << error_text(result);
      EXPECT_NE(error_text(result).find("0xc0000005"), std::string::npos) << error_text(result);
      EXPECT_EQ(platform_current_translator(), nullptr);
      EXPECT_EQ(error_mark.flag, 0);
      EXPECT_TRUE(p->is_alive() && q->is_alive());
      EXPECT_EQ(saved_text({p, q}), before);
      EXPECT_EQ(describe(live_blocks::now()), describe(counters));
      delete_tracked();
    }
  }
}

// Called by the application itself, outside any kernel call, the
// owner-change operation lets the exception through to it.
TEST_F(FailingCustomActionTest, ReachesAnApplicationThatCallsTheOperationItself) {
  build();
  ATTRIB_GEN_NAME* a = find_named_attrib(p, "failing");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(error_mark.flag, 0);
  failing_mode = failure::std_exception;
  EXPECT_THROW(a->trans_owner(translate_transf(vector(1, 0, 0))), std::runtime_error);
  failing_mode = failure::none;
  EXPECT_EQ(error_mark.flag, 0);
}

// ---------------------------------------------------------------------------
// Attributes for an entity that has left the model.

class LostOwnerTest : public reliability_test {};

struct lost_owner_case {
  const char* name;
  // An add function, which reports through its outcome ...
  outcome (*add)(ENTITY* owner);
  // ... or a constructor, called outside any API call.
  ATTRIB* (*make)(ENTITY* owner);
};

const lost_owner_case lost_owner_cases[] = {
    {"add_named_attribute (name)", [](ENTITY* o) { return add_named_attribute(o, "n"); }, nullptr},
    {"add_named_attribute (int)", [](ENTITY* o) { return add_named_attribute(o, "n", 1); },
     nullptr},
    {"add_named_logical_attribute",
     [](ENTITY* o) { return add_named_logical_attribute(o, "n", 1); }, nullptr},
    {"add_named_attribute (real)", [](ENTITY* o) { return add_named_attribute(o, "n", 1.5); },
     nullptr},
    {"add_named_attribute (string)", [](ENTITY* o) { return add_named_attribute(o, "n", "text"); },
     nullptr},
    {"add_named_attribute (position)",
     [](ENTITY* o) { return add_named_attribute(o, "n", position(1, 2, 3)); }, nullptr},
    {"add_named_attribute (vector)",
     [](ENTITY* o) { return add_named_attribute(o, "n", vector(0, 0, 1)); }, nullptr},
    {"new NAMED_ATTRIB", nullptr, [](ENTITY* o) -> ATTRIB* { return new NAMED_ATTRIB(o, "n"); }},
    {"new NAMED_INT_ATTRIB", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new NAMED_INT_ATTRIB(o, "n", 1); }},
    {"new NAMED_STRING_ATTRIB", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new NAMED_STRING_ATTRIB(o, "n", "text"); }},
    {"new NAMED_VEC_ATTRIB", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new NAMED_VEC_ATTRIB(o, "n", vector(1, 0, 0)); }},
    {"new ATTRIB_GENERIC", nullptr, [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GENERIC(o); }},
    {"new ATTRIB_GEN_NAME", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_NAME(o, "n"); }},
    {"new ATTRIB_GEN_INTEGER", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_INTEGER(o, "n", 1); }},
    {"new ATTRIB_GEN_REAL", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_REAL(o, "n", 1.5); }},
    {"new ATTRIB_GEN_STRING", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_STRING(o, "n", "text"); }},
    {"new ATTRIB_GEN_POSITION", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_POSITION(o, "n", position(1, 2, 3)); }},
    {"new ATTRIB_GEN_VECTOR", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_VECTOR(o, "n", vector(1, 0, 0)); }},
    {"new ATTRIB_GEN_ENTITY", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_ENTITY(o, "n", nullptr); }},
    {"new ATTRIB_GEN_POINTER", nullptr,
     [](ENTITY* o) -> ATTRIB* { return new ATTRIB_GEN_POINTER(o, "n", nullptr); }},
};

// How an owner leaves the model while the history still keeps it: deleted,
// its creation undone, or (an attribute as owner) lost with its own owner.
enum class leaving { deleted, creation_undone, owner_deleted };

// Each add is refused with KERNEL_BAD_ARGUMENT and leaves no block behind;
// each constructor, called outside any API call, raises nothing and gives
// an unattached attribute. Either way the owner's chain stays as it was,
// nothing is recorded, and bringing the owner back by undo brings no
// attribute with it.
TEST_F(LostOwnerTest, AddsRefuseItAndConstructorsLeaveTheAttributeUnattached) {
  static const struct {
    const char* name;
    leaving how;
  } ways[] = {
      {"deleted", leaving::deleted},
      {"creation undone", leaving::creation_undone},
      {"an attribute whose owner was deleted", leaving::owner_deleted},
  };
  history_set_enabled(true);
  for (const auto& way : ways) {
    for (const auto& c : lost_owner_cases) {
      SCOPED_TRACE(table_row(lost_owner_cases, c));
      const std::string name = std::string(c.name) + ", owner " + way.name;
      ASSERT_TRUE(api_note_state().ok());
      POINT* top = new POINT(position(1, 1, 1));
      track(top);
      ENTITY* owner = top;
      if (way.how == leaving::owner_deleted) owner = new ATTRIB_GEN_INTEGER(top, "holder", 3);
      ASSERT_TRUE(api_note_state().ok());
      if (way.how == leaving::creation_undone) {
        ASSERT_TRUE(api_undo().ok());
      } else {
        ASSERT_TRUE(api_delete_entity(top).ok());
        ASSERT_TRUE(api_note_state().ok());
      }
      ASSERT_FALSE(owner->is_alive()) << name;
      const ATTRIB* chain = owner->attrib();
      const live_blocks counters = live_blocks::now();
      const int undo_count = history_undo_count();

      ATTRIB* made = nullptr;
      if (c.add != nullptr) {
        EXPECT_EQ(c.add(owner).error_number, KERNEL_BAD_ARGUMENT) << name;
        EXPECT_EQ(describe(live_blocks::now()), describe(counters)) << name;
      } else {
        made = c.make(owner);
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->owner(), nullptr) << name << ": left unattached";
        EXPECT_TRUE(made->is_alive()) << name;
      }
      EXPECT_EQ(owner->attrib(), chain) << name << ": nothing attached";
      EXPECT_EQ(history_undo_count(), undo_count) << name;
      // Back in the model, the owner has no attribute "n", and takes one.
      if (way.how == leaving::creation_undone) {
        ASSERT_TRUE(api_redo().ok()) << name;
      } else {
        ASSERT_TRUE(api_undo().ok()) << name;
      }
      ASSERT_TRUE(owner->is_alive()) << name;
      EXPECT_EQ(find_named_attribute(owner, "n"), nullptr) << name;
      EXPECT_EQ(find_named_attrib(owner, "n"), nullptr) << name;
      if (c.add != nullptr) {
        EXPECT_TRUE(c.add(owner).ok()) << name;
      } else {
        EXPECT_EQ(c.make(owner)->owner(), owner) << name;
      }
      // The unattached attribute is its maker's to lose; the fixture checks
      // that its blocks come back.
      if (made != nullptr) made->lose();
      delete_tracked();
    }
  }
}

// The owner is refused before the add allocates anything: even with every
// allocation failing, the error is the owner's.
TEST_F(LostOwnerTest, TheAddFunctionsRefuseItBeforeAllocating) {
  history_set_enabled(true);
  POINT* top = new POINT(position(1, 1, 1));
  track(top);
  ASSERT_TRUE(api_delete_entity(top).ok());
  for (const auto& c : lost_owner_cases) {
    SCOPED_TRACE(table_row(lost_owner_cases, c));
    if (c.add == nullptr) continue;
    kernel_fail_allocation(1, KERNEL_NO_MEMORY, true);
    outcome result = c.add(top);
    const long allocations = kernel_allocations_since_arming();
    kernel_fail_allocation(0, 0, false);
    EXPECT_EQ(result.error_number, KERNEL_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(allocations, 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Reals that are not finite.

class NonFiniteRealTest : public reliability_test {};

std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double from_bits(std::uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A NaN or an infinity stored anywhere a real goes (named and generic reals,
// positions, vectors, a point's coordinates) leaves the model saveable, and
// a restore gives back the same bits, NaN sign and payload included; the
// restored model saves to the same text.
TEST_F(NonFiniteRealTest, TheModelSavesAndRestoresThemExactly) {
  static const struct {
    const char* name;
    std::uint64_t bits;
  } values[] = {
      {"infinity", 0x7ff0000000000000ull},
      {"minus infinity", 0xfff0000000000000ull},
      {"quiet nan", 0x7ff8000000000000ull},
      {"negative nan with a payload", 0xfff8000000c0ffeeull},
      {"signalling nan", 0x7ff4000000000001ull},
  };
  for (const auto& v : values) {
    const double x = from_bits(v.bits);
    POINT* p = new POINT(position(x, 0, 1));
    track(p);
    ASSERT_TRUE(add_named_attribute(p, "weight", x).ok()) << v.name;
    ASSERT_TRUE(add_named_attribute(p, "origin", position(0, x, 0)).ok()) << v.name;
    ASSERT_TRUE(add_named_attribute(p, "axis", vector(0, 0, x)).ok()) << v.name;
    new ATTRIB_GEN_REAL(p, "mass", x);
    new ATTRIB_GEN_POSITION(p, "anchor", position(x, x, x));
    new ATTRIB_GEN_VECTOR(p, "normal", vector(x, 1, 0));
    const std::string text = saved_text({p});
    ASSERT_EQ(text.find("save failed"), std::string::npos) << v.name << ": " << text;

    char* saved = nullptr;
    size_t length = 0;
    ENTITY_LIST list;
    list.add(p);
    ASSERT_TRUE(api_save_entity_list_text(list, save_version_current(), saved, length).ok());
    ENTITY_LIST restored;
    outcome back = api_restore_entity_list_text(saved, length, restored);
    kora_delete(saved);
    ASSERT_TRUE(back.ok()) << v.name << ": " << error_text(back);
    track_tops(restored);
    ASSERT_TRUE(is_POINT(restored[0])) << v.name;
    const POINT* q = static_cast<const POINT*>(restored[0]);
    EXPECT_EQ(saved_text({restored[0]}), text) << v.name;

    const NAMED_ATTRIB* weight = find_named_attribute(q, "weight");
    const NAMED_ATTRIB* origin = find_named_attribute(q, "origin");
    const NAMED_ATTRIB* axis = find_named_attribute(q, "axis");
    const ATTRIB_GEN_NAME* mass = find_named_attrib(q, "mass");
    const ATTRIB_GEN_NAME* anchor = find_named_attrib(q, "anchor");
    const ATTRIB_GEN_NAME* normal = find_named_attrib(q, "normal");
    ASSERT_TRUE(is_NAMED_REAL_ATTRIB(weight) && is_NAMED_POS_ATTRIB(origin) &&
                is_NAMED_VEC_ATTRIB(axis) && is_ATTRIB_GEN_REAL(mass) &&
                is_ATTRIB_GEN_POSITION(anchor) && is_ATTRIB_GEN_VECTOR(normal))
        << v.name;
    EXPECT_EQ(bits_of(q->coords().coordinate(0)), v.bits) << v.name << ": point";
    EXPECT_EQ(bits_of(static_cast<const NAMED_REAL_ATTRIB*>(weight)->value()), v.bits) << v.name;
    EXPECT_EQ(bits_of(static_cast<const NAMED_POS_ATTRIB*>(origin)->value().coordinate(1)), v.bits)
        << v.name;
    EXPECT_EQ(bits_of(static_cast<const NAMED_VEC_ATTRIB*>(axis)->value().component(2)), v.bits)
        << v.name;
    EXPECT_EQ(bits_of(static_cast<const ATTRIB_GEN_REAL*>(mass)->value()), v.bits) << v.name;
    EXPECT_EQ(bits_of(static_cast<const ATTRIB_GEN_POSITION*>(anchor)->value().coordinate(2)),
              v.bits)
        << v.name;
    EXPECT_EQ(bits_of(static_cast<const ATTRIB_GEN_VECTOR*>(normal)->value().component(0)), v.bits)
        << v.name;
  }
}

// A transform that pushes finite values to infinity leaves the model
// saveable, and the text restores.
TEST_F(NonFiniteRealTest, ATransformToInfinityLeavesTheModelSaveable) {
  POINT* p = new POINT(position(1e300, -1e300, 0));
  track(p);
  new ATTRIB_GEN_POSITION(p, "anchor", position(1e300, 0, 0), SPLIT_COPY, MERGE_KEEP_ALL,
                          TRANS_APPLY);
  ASSERT_TRUE(add_named_attribute(p, "origin", position(0, 1e300, 0)).ok());
  ASSERT_TRUE(api_apply_transf(p, scale_transf(1e10)).ok());
  ASSERT_TRUE(std::isinf(p->coords().coordinate(0)));
  const std::string text = saved_text({p});
  ASSERT_EQ(text.find("save failed"), std::string::npos) << text;
  EXPECT_NE(text.find(" r#7ff0000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find(" r#fff0000000000000"), std::string::npos) << text;
  ENTITY_LIST restored;
  outcome back = api_restore_entity_list_text(text.data(), text.size(), restored);
  ASSERT_TRUE(back.ok()) << error_text(back);
  track_tops(restored);
  EXPECT_EQ(saved_text({restored[0]}), text);
}

// A value that is not finite is found and removed by itself: an infinity by
// the same infinity, a NaN by any NaN. A finite value keeps the tolerance:
// a real matches one strictly closer than get_resmch(), a position or a
// vector one that is_equal finds equal (closer than get_resabs()), and at
// exactly that distance nothing matches. Each row is asked of a find and of
// a remove, on an entity that carries the stored value and nothing else.
TEST_F(NonFiniteRealTest, ValuedFindsAndRemovesMatchThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double other_nan = from_bits(0xfff8000000c0ffeeull);  // negative, with a payload
  const double resmch = get_resmch();
  const double resabs = get_resabs();
  const double under_resmch = std::nextafter(resmch, 0.0);
  const double under_resabs = std::nextafter(resabs, 0.0);

  const struct {
    const char* name;
    double stored;
    double given;
    bool matches;
  } reals[] = {
      {"infinity", inf, inf, true},
      {"minus infinity", -inf, -inf, true},
      {"infinity and minus infinity", inf, -inf, false},
      {"nan", nan, nan, true},
      {"two different nans", other_nan, nan, true},
      {"nan and infinity", nan, inf, false},
      {"infinity and the largest real", inf, std::numeric_limits<double>::max(), false},
      {"nan and zero", nan, 0.0, false},
      {"zero and nan", 0.0, nan, false},
      {"the same finite value", 2.5, 2.5, true},
      {"finite, resmch apart", 0.0, resmch, false},
      {"finite, just under resmch apart", 0.0, under_resmch, true},
      {"finite, just under resmch apart the other way", under_resmch, 0.0, true},
      {"finite, whose difference overflows", 1e308, -1e308, false},
  };
  for (const auto& r : reals) {
    SCOPED_TRACE(table_row(reals, r));
    POINT* p = new POINT(position(0, 0, 0));
    track(p);
    ASSERT_TRUE(add_named_attribute(p, "r", r.stored).ok());
    const NAMED_ATTRIB* stored = find_named_attribute(p, "r");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(find_named_attribute(p, "r", r.given), r.matches ? stored : nullptr);
    ASSERT_TRUE(remove_named_attribute(p, "r", r.given).ok());
    EXPECT_EQ(find_named_attribute(p, "r") == nullptr, r.matches);
  }

  const struct {
    const char* name;
    double stored[3];
    double given[3];
    bool matches;
  } triples[] = {
      {"infinity", {inf, 0, 0}, {inf, 0, 0}, true},
      {"minus infinity", {0, -inf, 1}, {0, -inf, 1}, true},
      {"infinity and minus infinity", {inf, 0, 0}, {-inf, 0, 0}, false},
      {"nan", {nan, 1, 2}, {nan, 1, 2}, true},
      {"two different nans", {1, other_nan, 2}, {1, nan, 2}, true},
      {"all nan", {nan, nan, nan}, {nan, nan, nan}, true},
      {"nan and infinity", {nan, 0, 0}, {inf, 0, 0}, false},
      {"infinity and zero", {inf, 0, 0}, {0, 0, 0}, false},
      {"nan, the rest resabs apart", {nan, 0, 0}, {nan, resabs, 0}, false},
      {"infinity, the rest just under resabs apart", {inf, 0, 0}, {inf, 0, under_resabs}, true},
      {"the same finite value", {1, 2, 3}, {1, 2, 3}, true},
      {"finite, resabs apart", {0, 0, 0}, {resabs, 0, 0}, false},
      {"finite, just under resabs apart", {0, 0, 0}, {0, under_resabs, 0}, true},
  };
  for (const auto& t : triples) {
    SCOPED_TRACE(table_row(triples, t));
    POINT* p = new POINT(position(0, 0, 0));
    track(p);
    const position stored_position(t.stored[0], t.stored[1], t.stored[2]);
    const position given_position(t.given[0], t.given[1], t.given[2]);
    const vector stored_vector(t.stored[0], t.stored[1], t.stored[2]);
    const vector given_vector(t.given[0], t.given[1], t.given[2]);
    ASSERT_TRUE(add_named_attribute(p, "p", stored_position).ok());
    ASSERT_TRUE(add_named_attribute(p, "v", stored_vector).ok());
    const NAMED_ATTRIB* stored_p = find_named_attribute(p, "p");
    const NAMED_ATTRIB* stored_v = find_named_attribute(p, "v");
    ASSERT_TRUE(stored_p != nullptr && stored_v != nullptr);
    EXPECT_EQ(find_named_attribute(p, "p", given_position), t.matches ? stored_p : nullptr);
    EXPECT_EQ(find_named_attribute(p, "v", given_vector), t.matches ? stored_v : nullptr);
    ASSERT_TRUE(remove_named_attribute(p, "p", given_position).ok());
    ASSERT_TRUE(remove_named_attribute(p, "v", given_vector).ok());
    EXPECT_EQ(find_named_attribute(p, "p") == nullptr, t.matches);
    EXPECT_EQ(find_named_attribute(p, "v") == nullptr, t.matches);
  }
}

}  // namespace
