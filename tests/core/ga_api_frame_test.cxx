// Tests of the API entry frame: the order of its kernel calls on every path,
// the kernel state it leaves behind, roll-back of failed calls, and nesting.
#include "core/ga_api_frame.hxx"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "generic/attrib_generic.hxx"
#include "standin/standin.hxx"
#include "tests/support/save_restore.hxx"
#include "tests/support/table_row.hxx"

namespace {

const char* const kThisFile = "ga_api_frame_test.cxx";
const int kBodyError = KERNEL_BAD_ARGUMENT;
const int kLateError = KERNEL_NULL_ENTITY;
const unsigned int kPlatformCode = 0xC0000094u;

// Installed as the caller's translator, so that reinstating the kept
// translator can be told apart from leaving none. A platform exception is
// never raised while it is current.
void caller_translator(unsigned int, void*) {}

// The bodies, one per path through the frame. Each notes "body" in the
// kernel trace where it starts.
void body_succeeds(outcome&) { kernel_trace_note("body"); }
void body_sets_error(outcome& result) {
  kernel_trace_note("body");
  result = outcome(kBodyError, 0);
}
void body_raises(outcome&) {
  kernel_trace_note("body");
  sys_error(kBodyError);
}
void body_sets_both_words_then_raises(outcome& result) {
  kernel_trace_note("body");
  result = outcome(kLateError, 9);
  sys_error(kBodyError);
}
void body_platform_exception(outcome&) {
  kernel_trace_note("body");
  platform_raise_exception(kPlatformCode);
}
void body_sets_error_then_platform_exception(outcome& result) {
  kernel_trace_note("body");
  result = outcome(kBodyError, 0);
  platform_raise_exception(kPlatformCode);
}
void body_throws_foreign(outcome&) {
  kernel_trace_note("body");
  throw std::runtime_error("foreign");
}

#define ENTRY                                                                  \
  "error_begin api_bb_begin error_harden error_begin checker_begin error_soften " \
  "KORAExceptionCheck set_translator body "
#define EXIT "checker_end error_end api_bb_end error_end"

struct path_case {
  const char* name;
  void (*body)(outcome&);
  bool platform_exception_returns;  // processMSVCException returns instead of raising
  const char* trace;                // the frame's kernel calls, in order
  int error;                        // error number the caller gets
  bool throws;                      // the foreign exception reaches the caller
};

const path_case paths[] = {
    {"success", body_succeeds, false,
     ENTRY "set_translator update_from_bb " EXIT, 0, false},
    {"body sets error", body_sets_error, false,
     ENTRY "set_translator " EXIT, kBodyError, false},
    {"kernel error", body_raises, false,
     ENTRY "error_soften set_translator " EXIT, kBodyError, false},
    {"kernel error after both words set", body_sets_both_words_then_raises, false,
     ENTRY "error_soften set_translator " EXIT, kBodyError, false},
    {"platform exception, processed", body_platform_exception, true,
     ENTRY "set_translator processMSVCException set_translator update_from_bb " EXIT, 0,
     false},
    {"platform exception after error set, processed", body_sets_error_then_platform_exception,
     true, ENTRY "set_translator processMSVCException set_translator " EXIT, kBodyError, false},
    {"platform exception, raised as kernel error", body_platform_exception, false,
     ENTRY "set_translator processMSVCException error_soften set_translator " EXIT,
     KERNEL_PLATFORM_EXCEPTION, false},
    {"foreign exception", body_throws_foreign, false, ENTRY "set_translator " EXIT, 0, true},
};

// The kernel state that a frame changes and must put back.
struct frame_state {
  long nesting;
  long global;
  unsigned long stackbase;
  int flag;
  const char* file;
  int line;
  int kernel_depth;
  void* kernel_state;
  platform_translator translator;
};

frame_state current_state() {
  return {_api_nesting_level, _global_api_level, _stklim_stackbase, error_mark.flag,
          error_mark.file, error_mark.line, error_mark.kernel_depth, error_mark.kernel_state,
          platform_current_translator()};
}

void expect_same_state(const frame_state& before, const frame_state& after, const char* name) {
  EXPECT_EQ(before.nesting, after.nesting) << name;
  EXPECT_EQ(before.global, after.global) << name;
  EXPECT_EQ(before.stackbase, after.stackbase) << name;
  EXPECT_EQ(before.flag, after.flag) << name;
  EXPECT_EQ(before.file, after.file) << name;
  EXPECT_EQ(before.line, after.line) << name;
  EXPECT_EQ(before.kernel_depth, after.kernel_depth) << name;
  EXPECT_EQ(before.kernel_state, after.kernel_state) << name;
  EXPECT_EQ(before.translator, after.translator) << name;
}

// Runs the case's body in a frame. `inside` receives the state the body saw
// on entry; `threw` tells whether the foreign exception came out.
outcome call_path(const path_case& c, frame_state& inside, bool& threw) {
  threw = false;
  try {
    return GA_API_FRAME([&](outcome& result) {
      inside = current_state();
      c.body(result);
    });
  } catch (const std::runtime_error& e) {
    threw = true;
    EXPECT_STREQ("foreign", e.what()) << c.name;
  }
  return outcome(-1, -1);
}

// A slot is destroyed only while it holds an object: a debug build stops
// at a slot that was never built or is destroyed twice.
TEST(SlotDeathTest, DestroyingAnEmptySlotStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "preconditions are checked in debug builds";
#else
  EXPECT_DEATH(
      {
        ga_slot<std::string> slot;
        slot.destroy();
      },
      "live_");
  EXPECT_DEATH(
      {
        ga_slot<std::string> slot;
        slot.construct("built");
        slot.destroy();
        slot.destroy();
      },
      "live_");
#endif
}

// Gives the test's top level a translator and an error mark of its own, so
// that a frame which fails to put back the caller's ones is seen.
class ApiFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_translator_ = platform_set_translator(caller_translator);
    previous_mark_ = error_mark;
    error_mark.file = "caller";
    error_mark.line = -1;
    kernel_set_platform_exception_returns(false);
  }
  void TearDown() override {
    kernel_trace_stop();
    kernel_set_platform_exception_returns(false);
    error_mark = previous_mark_;
    platform_set_translator(previous_translator_);
  }

 private:
  platform_translator previous_translator_ = nullptr;
  error_save previous_mark_{};
};

TEST_F(ApiFrameTest, KernelCallsInOrderOnEveryPath) {
  for (const path_case& c : paths) {
    SCOPED_TRACE(table_row(paths, c));
    kernel_set_platform_exception_returns(c.platform_exception_returns);
    frame_state inside{};
    bool threw = false;
    kernel_trace_start();
    outcome result = call_path(c, inside, threw);
    kernel_trace_stop();

    EXPECT_STREQ(c.trace, kernel_trace_text()) << c.name;
    EXPECT_EQ(c.throws, threw) << c.name;
    if (c.throws) continue;
    EXPECT_EQ(c.error, result.error_number) << c.name;
    EXPECT_EQ(0, result.second_word) << c.name;
  }
}

TEST_F(ApiFrameTest, OutermostCallPutsKernelStateBack) {
  for (const path_case& c : paths) {
    SCOPED_TRACE(table_row(paths, c));
    kernel_set_platform_exception_returns(c.platform_exception_returns);
    frame_state before = current_state();
    frame_state inside{};
    bool threw = false;
    call_path(c, inside, threw);
    expect_same_state(before, current_state(), c.name);

    EXPECT_EQ(before.nesting + 1, inside.nesting) << c.name;
    EXPECT_EQ(before.global + 1, inside.global) << c.name;
    EXPECT_EQ(0u, before.stackbase) << c.name;
    EXPECT_NE(0u, inside.stackbase) << c.name;
    EXPECT_EQ(1, inside.flag) << c.name;
    EXPECT_STREQ(kThisFile, inside.file) << c.name;
    EXPECT_EQ(kora_exception_translator, inside.translator) << c.name;
  }
}

// After an inner call returns, on whatever path, the outer frame's state and
// return point are current again: a kernel error raised next reaches the
// outer frame and not the finished inner one.
TEST_F(ApiFrameTest, InnerCallHandsBackOuterFrameState) {
  for (const path_case& c : paths) {
    SCOPED_TRACE(table_row(paths, c));
    kernel_set_platform_exception_returns(c.platform_exception_returns);
    frame_state outer{};
    frame_state inner{};
    frame_state after_inner{};
    bool threw = false;
    outcome inner_result;
    bool outer_went_on = false;
    outcome outer_result = GA_API_FRAME([&](outcome&) {
      outer = current_state();
      inner_result = call_path(c, inner, threw);
      after_inner = current_state();
      // Raising through a mark that still points into the finished inner
      // frame would jump into a dead frame; the comparison below reports it.
      if (after_inner.file != outer.file || after_inner.line != outer.line) return;
      sys_error(kLateError);
      outer_went_on = true;
    });

    expect_same_state(outer, after_inner, c.name);
    EXPECT_EQ(outer.stackbase, inner.stackbase) << c.name;
    EXPECT_EQ(outer.nesting + 1, inner.nesting) << c.name;
    EXPECT_EQ(c.throws, threw) << c.name;
    if (!c.throws) {
      EXPECT_EQ(c.error, inner_result.error_number) << c.name;
    }
    EXPECT_EQ(kLateError, outer_result.error_number) << c.name;
    EXPECT_FALSE(outer_went_on) << c.name;
  }
}

TEST_F(ApiFrameTest, FailedCallLeavesModelAsBefore) {
  history_set_enabled(true);
  for (const path_case& c : paths) {
    SCOPED_TRACE(table_row(paths, c));
    kernel_set_platform_exception_returns(c.platform_exception_returns);
    POINT* point = new POINT(position(1.0, 2.0, 3.0));
    std::string before = save_text({point}, save_version_current());
    bool threw = false;
    try {
      GA_API_FRAME([&](outcome& result) {
        new ATTRIB_GENERIC(point);
        c.body(result);
      });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(c.throws, threw) << c.name;

    bool failed = c.error != 0 || c.throws;
    if (failed) {
      EXPECT_EQ(before, save_text({point}, save_version_current())) << c.name;
    } else {
      EXPECT_NE(before, save_text({point}, save_version_current())) << c.name;
    }
    EXPECT_EQ(0, api_delete_entity(point).error_number) << c.name;
  }
  api_clear_history();
}

const int kNeverRan = -1;

struct nesting_case {
  const char* name;
  int raise_depth;   // 0: no error
  bool after_inner;  // raise after that depth's inner call returned
  int returned[3];   // what the frame at depth 1, 2, 3 returned
  bool finished[3];  // the body at that depth ran to its end
};

// Frames three deep, each body calling the next depth's frame.
struct nested_frames {
  const nesting_case& test;
  int returned[3] = {kNeverRan, kNeverRan, kNeverRan};
  bool finished[3] = {false, false, false};
  long nesting_seen[3] = {0, 0, 0};
  unsigned long base_seen[3] = {0, 0, 0};

  outcome run(int depth) {
    return GA_API_FRAME([this, depth](outcome&) {
      nesting_seen[depth - 1] = _api_nesting_level;
      base_seen[depth - 1] = _stklim_stackbase;
      bool raises_here = test.raise_depth == depth;
      if (raises_here && !test.after_inner) sys_error(kBodyError + depth);
      if (depth < 3) returned[depth] = run(depth + 1).error_number;
      if (raises_here) sys_error(kBodyError + depth);
      finished[depth - 1] = true;
    });
  }
};

// A kernel error raised at one depth, before or after that depth's inner
// call, ends only the frame at that depth.
TEST_F(ApiFrameTest, ErrorAtEachDepthEndsOnlyItsFrame) {
  static const nesting_case cases[] = {
      {"no error", 0, false, {0, 0, 0}, {true, true, true}},
      {"depth 1 before inner", 1, false, {kBodyError + 1, kNeverRan, kNeverRan},
       {false, false, false}},
      {"depth 1 after inner", 1, true, {kBodyError + 1, 0, 0}, {false, true, true}},
      {"depth 2 before inner", 2, false, {0, kBodyError + 2, kNeverRan}, {true, false, false}},
      {"depth 2 after inner", 2, true, {0, kBodyError + 2, 0}, {true, false, true}},
      {"depth 3", 3, false, {0, 0, kBodyError + 3}, {true, true, false}},
  };

  for (const nesting_case& c : cases) {

    SCOPED_TRACE(table_row(cases, c));
    nested_frames frames{c};
    frame_state before = current_state();
    frames.returned[0] = frames.run(1).error_number;
    expect_same_state(before, current_state(), c.name);

    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(c.returned[d], frames.returned[d]) << c.name << " depth " << d + 1;
      EXPECT_EQ(c.finished[d], frames.finished[d]) << c.name << " depth " << d + 1;
      if (c.returned[d] == kNeverRan) continue;
      EXPECT_EQ(before.nesting + d + 1, frames.nesting_seen[d]) << c.name << " depth " << d + 1;
      EXPECT_EQ(frames.base_seen[0], frames.base_seen[d]) << c.name << " depth " << d + 1;
    }
  }
}

// The caller's mark comes back byte for byte on every path: each byte of it
// is set here to a pattern no frame writes.
TEST_F(ApiFrameTest, EveryPathPutsBackTheWholeMark) {
  for (const path_case& c : paths) {
    SCOPED_TRACE(table_row(paths, c));
    kernel_set_platform_exception_returns(c.platform_exception_returns);
    unsigned char* const mark = reinterpret_cast<unsigned char*>(&error_mark);
    for (size_t i = 0; i < sizeof error_mark; ++i) mark[i] = static_cast<unsigned char>(0xa5 ^ i);
    error_save const before = error_mark;
    frame_state inside{};
    bool threw = false;
    call_path(c, inside, threw);
    EXPECT_EQ(0, std::memcmp(&before, &error_mark, sizeof error_mark)) << c.name;
  }
}

TEST_F(ApiFrameTest, RecordsFileNameAndLineOfItsUse) {
  const char* file_seen = nullptr;
  int line_seen = 0;
  const int expected_line = __LINE__ + 1;
  outcome result = GA_API_FRAME([&](outcome&) {
    file_seen = error_mark.file;
    line_seen = error_mark.line;
  });
  EXPECT_EQ(0, result.error_number);
  EXPECT_STREQ(kThisFile, file_seen);
  EXPECT_EQ(expected_line, line_seen);
}

TEST(ApiFrameFileName, BaseNameOfPath) {
  static const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"named/nmi_attr.cxx", "nmi_attr.cxx"},
      {"/src/frame/ga_init.cxx", "ga_init.cxx"},
      {"ga_term.cxx", "ga_term.cxx"},
      {"c:\\src\\nm_attr.cxx", "nm_attr.cxx"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    EXPECT_STREQ(c.base, c.path + ga_base_name_offset(c.path)) << c.path;
  }
  static_assert(ga_base_name_offset("a/b.cxx") == 2, "the offset is a constant expression");
}

}  // namespace
