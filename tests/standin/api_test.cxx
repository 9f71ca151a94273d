// Errors and messages, the trace seam, the platform layer, start and stop
// seams, the registry, method tables and the debug printers.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/standin/core_support.hxx"

namespace {

// The context goes unused; it is there because run_catching takes a function and a pointer to hand
// to it.
void raise_bad_argument(void*) { sys_error(KERNEL_BAD_ARGUMENT); }

// run_catching arms a mark, calls the function and gives back the number it raised. The flag is
// read on both sides, so a mark left armed by an earlier test fails the first check and one left
// by this call fails the last.
TEST(ErrorTest, ARaiseComesBackThroughTheCurrentMark) {
  EXPECT_EQ(error_mark.flag, 0) << "no mark is armed between calls";
  EXPECT_EQ(run_catching(raise_bad_argument, nullptr), KERNEL_BAD_ARGUMENT);
  EXPECT_EQ(error_mark.flag, 0);
}

// EXPECT_DEATH runs the statement in a child process, so the abort does not end the test program,
// and matches the text against what the child wrote to stderr.
TEST(ErrorDeathTest, ARaiseWithoutAMarkPrintsTheMessageAndAborts) {
  EXPECT_DEATH(sys_error(KERNEL_NULL_ENTITY), "an entity argument is null");
}

// Each message is compared with those before it, so nine codes make 36 comparisons. The list is
// kept by hand: a new error code is checked here once it is added to it.
TEST(ErrorTest, EveryErrorHasItsOwnMessage) {
  static const int codes[] = {KERNEL_NO_MEMORY,     KERNEL_NULL_ENTITY, KERNEL_BAD_SAVE_FILE,
                              KERNEL_SAVE_FAILED,   KERNEL_BAD_ARGUMENT, KERNEL_NO_HISTORY,
                              KERNEL_PLATFORM_EXCEPTION, KERNEL_FILE_ERROR, KERNEL_API_FAILED};
  std::vector<std::string> seen;
  for (int code : codes) {
    std::string text = find_err_mess(code);
    EXPECT_EQ(text.find("unknown"), std::string::npos) << code;
    for (const std::string& other : seen) EXPECT_NE(text, other) << code;
    seen.push_back(text);
  }
  // 42 is not among the codes above and gets the fallback text, which holds the very word the loop
  // requires to be absent.
  EXPECT_NE(std::string(find_err_mess(42)).find("unknown"), std::string::npos);
  // message_code turns a module's own message index into a kernel-wide number, which find_err_mess
  // must then resolve like any built-in code.
  int code = kernel_api_errmod.message_code(0);
  EXPECT_NE(code, 0);
  EXPECT_STREQ(find_err_mess(code), "the kernel API is not available");
}

// An application operation rolls back what it changed when a kernel error
// or a C++ exception leaves it, nested or not, and the exception goes on.
TEST(ApplicationCallTest, AFailedOperationIsRolledBack) {
  // Rolling back a failed operation has to work with history switched off as well.
  history_set_enabled(false);
  POINT* p = new POINT(position(1, 2, 3));
  // This change succeeds and becomes the new baseline: the failures below must bring the
  // coordinate back to 4, not to the 1 the point was made with.
  EXPECT_TRUE(api_application_call([&] { p->set_coords(position(4, 5, 6)); }).ok());
  EXPECT_EQ(p->coords().coordinate(0), 4);

  // A kernel error does not leave api_application_call as an exception; it arrives as the error
  // number of the outcome.
  outcome failed = api_application_call([&] {
    p->set_coords(position(7, 7, 7));
    sys_error(KERNEL_BAD_ARGUMENT);
  });
  EXPECT_EQ(failed.error_number, KERNEL_BAD_ARGUMENT);
  EXPECT_EQ(p->coords().coordinate(0), 4);

  // Without this flag the test would also pass if the exception were swallowed, since the catch
  // block would just not run.
  bool caught = false;
  try {
    api_application_call([&] {
      p->set_coords(position(8, 8, 8));
      throw std::runtime_error("application failure");
    });
  } catch (const std::runtime_error&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(p->coords().coordinate(0), 4);
  EXPECT_EQ(error_mark.flag, 0) << "the caller's mark is back";

  // The coordinate goes from 4 to 9 in the outer call, to 10 in the inner one, and back to 9 when
  // the inner one fails. The inner failure is just a returned outcome, so the outer body finishes
  // normally and its 9 is kept.
  outcome outer = api_application_call([&] {
    p->set_coords(position(9, 9, 9));
    outcome inner = api_application_call([&] {
      p->set_coords(position(10, 10, 10));
      sys_error(KERNEL_NO_MEMORY);
    });
    EXPECT_EQ(inner.error_number, KERNEL_NO_MEMORY);
    EXPECT_EQ(p->coords().coordinate(0), 9) << "only the inner change is rolled back";
  });
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ(p->coords().coordinate(0), 9);
  EXPECT_TRUE(api_delete_entity(p).ok());
}

TEST(TraceTest, RecordsTheFrameServicesInCallOrder) {
  // With this set, processMSVCException(5) below returns and the calls after it can run. Once it
  // is put back to false, the same function raises a kernel error, which the exception test
  // further on depends on.
  kernel_set_platform_exception_returns(true);
  long begins = kernel_service_calls("error_begin");
  kernel_trace_start();
  error_begin();
  api_bb_begin(1);
  error_harden();
  {
    // The checker writes checker_begin when constructed and checker_end when destroyed, so the
    // inner braces decide where the second one falls: after update_from_bb and before api_bb_end.
    venloApiMacroChecker checker;
    error_soften();
    KORAExceptionCheck("API");
    platform_translator previous = platform_set_translator(kora_exception_translator);
    // A note puts its own text into the trace, marking where the body ran between the services
    // around it.
    kernel_trace_note("body");
    processMSVCException(5);
    platform_set_translator(previous);
    update_from_bb();
  }
  outcome result;
  api_bb_end(result, 1);
  error_end();
  kernel_trace_stop();
  error_begin();  // not traced once stopped, still counted
  error_end();
  kernel_set_platform_exception_returns(false);
  EXPECT_STREQ(kernel_trace_text(),
               "error_begin api_bb_begin error_harden checker_begin error_soften "
               "KORAExceptionCheck set_translator body processMSVCException set_translator "
               "update_from_bb checker_end api_bb_end error_end");
  // Two calls since the count was taken: the traced one and the one made after the trace was
  // stopped.
  EXPECT_EQ(kernel_service_calls("error_begin"), begins + 2);
  kernel_trace_start();
  EXPECT_STREQ(kernel_trace_text(), "") << "starting clears the trace";
  kernel_trace_stop();
}

// Carries the exception code through the untyped context pointer of run_catching.
struct exception_job {
  unsigned code;
};

void raise_platform_exception(void* context) {
  processMSVCException(static_cast<exception_job*>(context)->code);
}

// A platform exception can take two routes. Through processMSVCException it becomes a kernel
// error, whose message carries the code in hexadecimal; through an installed
// kora_exception_translator it becomes a C++ exception holding the code.
TEST(PlatformTest, ExceptionsBecomeKernelErrors) {
  exception_job job{0xc0000005u};
  EXPECT_EQ(run_catching(raise_platform_exception, &job), KERNEL_PLATFORM_EXCEPTION);
  EXPECT_NE(std::string(find_err_mess(KERNEL_PLATFORM_EXCEPTION)).find("0xc0000005"),
            std::string::npos);
  platform_translator previous = platform_set_translator(kora_exception_translator);
  unsigned caught = 0;
  try {
    platform_raise_exception(0x17u);
  } catch (KORA_C_Exception e) {
    caught = e.code;
  }
  EXPECT_EQ(caught, 0x17u);
  // Installing returns the translator being replaced, so this line checks that the test's own one
  // was still current and restores the earlier one at the same time.
  EXPECT_EQ(platform_set_translator(previous), kora_exception_translator);
}

// Does nothing, because the tests just compare its address and raise no exception while it is
// installed.
void other_translator(unsigned int, void*) {}

TEST(PlatformTest, EachThreadHasItsOwnTranslator) {
  platform_translator previous = platform_set_translator(kora_exception_translator);
  // Both start out non-null, so the null checks below fail if the thread never writes them. They
  // are read after the join, when the thread's writes are complete.
  platform_translator seen_on_thread = kora_exception_translator;
  platform_translator replaced_on_thread = kora_exception_translator;
  std::thread other([&] {
    seen_on_thread = platform_current_translator();
    replaced_on_thread = platform_set_translator(other_translator);
  });
  other.join();
  EXPECT_EQ(seen_on_thread, nullptr);
  EXPECT_EQ(replaced_on_thread, nullptr);
  EXPECT_EQ(platform_current_translator(), kora_exception_translator);
  platform_set_translator(previous);
}

// Installing the translator that is already current is a call like any
// other (traced and counted), returns that translator and keeps it; a
// different one replaces it.
TEST(PlatformTest, InstallingTheCurrentTranslatorKeepsIt) {
  platform_translator const previous = platform_set_translator(kora_exception_translator);
  // Read after the first install, so the difference at the end covers just the three calls made
  // while tracing.
  long const sets = kernel_service_calls("set_translator");
  kernel_trace_start();
  EXPECT_EQ(platform_set_translator(kora_exception_translator), kora_exception_translator);
  EXPECT_EQ(platform_current_translator(), kora_exception_translator);
  EXPECT_EQ(platform_set_translator(other_translator), kora_exception_translator);
  EXPECT_EQ(platform_current_translator(), other_translator);
  EXPECT_EQ(platform_set_translator(kora_exception_translator), other_translator);
  kernel_trace_stop();
  EXPECT_STREQ(kernel_trace_text(), "set_translator set_translator set_translator");
  EXPECT_EQ(kernel_service_calls("set_translator"), sets + 3);
  unsigned caught = 0;
  try {
    platform_raise_exception(0x21u);
  } catch (KORA_C_Exception e) {
    caught = e.code;
  }
  EXPECT_EQ(caught, 0x21u) << "the kept translator is the one that runs";
  platform_set_translator(previous);
  EXPECT_EQ(platform_current_translator(), previous);
}

// A missing file and a null name both give a null handle instead of an error, and freeing a null
// handle reports 0 where a real one reports 1.
TEST(PlatformTest, LibrariesLoadByFileName) {
  void* handle = platform_load_library(GA_KERNEL_FILE_NAME);
  ASSERT_NE(handle, nullptr) << "the kernel itself is loaded already";
  EXPECT_EQ(platform_free_library(handle), 1);
  EXPECT_EQ(platform_load_library("no-such-library.so"), nullptr);
  EXPECT_EQ(platform_load_library(nullptr), nullptr);
  EXPECT_EQ(platform_free_library(nullptr), 0);
}

// The seams are global, so they are reset first to make the counts start at zero and again at the
// end to drop the forced results. A forced result still counts as a call: one normal and one
// forced initialize make 2.
TEST(StartSeamTest, ForcedResultsAndCounts) {
  kernel_reset_start_seams();
  // Just the lowest bit is tested, so the unforced result may carry other bits too.
  EXPECT_EQ(initialize_kernel() & 1, 1);
  kernel_set_initialize_result(0);
  kernel_set_terminate_result(2);
  EXPECT_EQ(initialize_kernel(), 0);
  EXPECT_EQ(terminate_kernel(), 2);
  EXPECT_EQ(kernel_initialize_calls(), 2);
  EXPECT_EQ(kernel_terminate_calls(), 1);
  kernel_reset_start_seams();
  EXPECT_EQ(kernel_initialize_calls(), 0);
  EXPECT_EQ(terminate_kernel(), 1);
}

TEST(StartSeamTest, MissingResourceMessageNamesTheFileAndThePlace) {
  // The counter runs on across tests, so the check is for one more than before. The detail is also
  // global and is cleared once the message is captured.
  int calls = kernel_missing_resource_calls();
  kernel_set_missing_resource_detail("/opt/app/lib");
  testing::internal::CaptureStderr();
  missingResourceFileMessageBox();
  std::string text = testing::internal::GetCapturedStderr();
  kernel_set_missing_resource_detail(nullptr);
  EXPECT_EQ(kernel_missing_resource_calls(), calls + 1);
  EXPECT_NE(text.find("msgzub2"), std::string::npos) << text;
  EXPECT_NE(text.find("/opt/app/lib"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// ---------------------------------------------------------------------------

const restore_def* child_named(const restore_def* first, const char* name) {
  // An empty list and a name that is not in it both give null, so the same call checks for
  // presence and for absence.
  for (const restore_def* d = first; d != nullptr; d = d->next_sibling())
    if (std::strcmp(d->identifier(), name) == 0) return d;
  return nullptr;
}

TEST(RegistryTest, ClassesFormATreeWhateverTheOrderTheyRegisterIn) {
  const restore_def* attrib = child_named(ENTITY_subclasses, "attrib");
  ASSERT_NE(attrib, nullptr);
  ASSERT_NE(child_named(ENTITY_subclasses, "point"), nullptr);
  EXPECT_EQ(attrib->type_number(), ATTRIB_TYPE);
  const restore_def* nuv = child_named(ATTRIB_subclasses, "attrib_nuv");
  ASSERT_NE(nuv, nullptr);
  EXPECT_EQ(nuv->base(), attrib);
  EXPECT_NE(child_named(ATTRIB_subclasses, "gen"), nullptr) << "the component's root class";

  // A subclass registered before its base is linked to it once the base is.
  restore_def* base_list = nullptr;
  // These locals are the list heads the definitions link themselves into, and deleting a
  // definition writes to them again. Both definitions must therefore be deleted before the
  // function returns.
  restore_def* sub_list = nullptr;
  int sub_type = 0, base_type = 0;
  // The first argument is the list to join and the last is the list for its own subclasses. Here
  // sub joins base_list before any definition has claimed that list, so it has no base yet.
  auto* sub = new restore_def(base_list, "test_sub", sub_type, nullptr, sub_list);
  EXPECT_EQ(sub->base(), nullptr);
  // Passing base_list as its own subclass list is what ties the two together: sub, already waiting
  // in it, now finds its base.
  auto* base = new restore_def(ATTRIB_subclasses, "test_base", base_type, nullptr, base_list);
  EXPECT_EQ(sub->base(), base);
  EXPECT_EQ(base->base(), attrib);
  EXPECT_EQ(base->first_subclass(), sub);
  EXPECT_NE(sub_type, base_type);
  EXPECT_NE(sub_type, 0);
  delete sub;
  EXPECT_EQ(base_list, nullptr);
  // Saved because registering again writes a new number into base_type.
  int first_number = base_type;
  delete base;
  EXPECT_EQ(child_named(ATTRIB_subclasses, "test_base"), nullptr);
  base = new restore_def(ATTRIB_subclasses, "test_base", base_type, nullptr, base_list);
  EXPECT_NE(base_type, first_number) << "registered again under a new number";
  delete base;
}

// Keeps the pointer and does not copy the text, so the string must outlive the object; the literal
// passed below does.
struct test_args : METHOD_ARGS {
  const char* type;
  explicit test_args(const char* t) : type(t) {}
  const char* id() const override { return type; }
};

// Neither method returns 0, the result call_method gives below when it finds no method.
int method_one(void*, const METHOD_ARGS&) { return 1; }
int method_two(void*, const METHOD_ARGS&) { return 2; }

// The key is the method name together with the argument type, compared with case. Adding under an
// existing key replaces the method.
TEST(MethodTableTest, FindsByNameAndArgumentType) {
  METHOD_TABLE table;
  EXPECT_EQ(table.add(METHOD_ID("scale", "real_args"), method_one), method_one);
  table.add(METHOD_ID("scale", "int_args"), method_two);
  EXPECT_EQ(table.find(METHOD_ID("scale", "real_args")), method_one);
  EXPECT_EQ(table.find(METHOD_ID("scale", "int_args")), method_two);
  EXPECT_EQ(table.find(METHOD_ID("scale", "other")), nullptr);
  EXPECT_EQ(table.find(METHOD_ID("Scale", "real_args")), nullptr);
  table.add(METHOD_ID("scale", "real_args"), method_two);
  EXPECT_EQ(table.find(METHOD_ID("scale", "real_args")), method_two) << "replaced";
  // The local table has no link to the entity, so the method just added there must not be found by
  // its call.
  POINT* p = new POINT(position());
  test_args args("real_args");
  EXPECT_EQ(p->call_method(METHOD_ID("scale", "real_args"), args), 0) << "the kernel has none";
  p->lose();
}

// The block count is compared after the inner scope has destroyed all three pointers. Equal counts
// show that adopt took over the block, that b freed its own copy when it was assigned the empty
// one, and that nothing was freed twice or left behind.
TEST(UnknownTextTest, AssignmentCopiesTheText) {
  long blocks = kora_live_blocks();
  {
    unknown_text_pointer a, b;
    // Five characters and the terminating zero.
    char* text = static_cast<char*>(kora_new(6));
    std::strcpy(text, "extra");
    a.adopt(text);
    b = a;
    EXPECT_STREQ(b.text(), "extra");
    EXPECT_NE(b.text(), a.text());
    unknown_text_pointer none;
    b = none;
    EXPECT_EQ(b.text(), nullptr);
  }
  EXPECT_EQ(kora_live_blocks(), blocks);
}

// ---------------------------------------------------------------------------

std::string printed(void (*print)(FILE*, void*), void* context) {
  // The printer is a plain function pointer, so the lambdas passed in cannot capture and get their
  // data through the context. A stream failure comes back as a bracketed text, which shows up in
  // the failed comparison.
  FILE* fp = kernel_text_stream_open();
  if (fp == nullptr) return "(no text stream)";
  print(fp, context);
  size_t length = 0;
  char* text = kernel_text_stream_close(fp, &length);
  if (text == nullptr) return "(the text stream cannot be read)";
  std::string result(text, length);
  // The closed stream hands its buffer to the caller, who must free it.
  std::free(text);
  return result;
}

TEST(DebugTest, PrintersWriteAlignedLines) {
  std::string text = printed(
      [](FILE* fp, void*) {
        debug_int("count", 3, fp);
        debug_real("length", 0.5, fp);
        debug_string("name", "left", fp);
        debug_string("nothing", nullptr, fp);
        debug_new_pointer("none", nullptr, fp);
        // A title is padded like the other names but does not end its line, hence the separate
        // newline after it.
        debug_title("value", fp);
        debug_newline(fp);
      },
      nullptr);
  EXPECT_EQ(text,
            "count                3\n"
            "length               0.5\n"
            "name                 left\n"
            "nothing              (null)\n"
            "none                 (null)\n"
            "value                \n");
  // These calls check no text; they just have to return when the stream, or the entity as well, is
  // null.
  debug_int("count", 3, nullptr);
  debug_entity(nullptr, nullptr);
}

TEST(DebugTest, AnEntityPrintsWithItsWholeAttributeTree) {
  history_set_enabled(false);
  POINT* p = new POINT(position(1, 2, 3));
  // The point owns the probe and one generic attribute, and the probe owns another. The probe's
  // own attribute must be printed before the point's second one, so the indents run 0, 2, 4, 2.
  ATTRIB* probe = new PROBE_ATTRIB(p, 1);
  new ATTRIB_GENERIC(probe);
  new ATTRIB_GENERIC(p);
  std::string text = printed([](FILE* fp, void* e) { debug_entity(static_cast<ENTITY*>(e), fp); }, p);
  std::string again = printed([](FILE* fp, void* e) { debug_entity(static_cast<ENTITY*>(e), fp); }, p);
  EXPECT_EQ(text, again) << "serial numbers are stable";
  // Lines: the point, then each attribute two spaces deeper than its owner.
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Two lines for the point (entity and position) and two for each of the three attributes (entity
  // and owner) make eight.
  ASSERT_EQ(lines.size(), 8u) << text;
  // rfind with position 0 tests for a prefix. The serial number after the # is not fixed, so it is
  // left out of the expected text.
  EXPECT_EQ(lines[0].rfind("entity               point #", 0), 0u) << text;
  EXPECT_EQ(lines[1], "position             (1, 2, 3)") << text;
  EXPECT_EQ(lines[2].rfind("  entity               probe #", 0), 0u) << text;
  EXPECT_EQ(lines[3].rfind("  owner                point #", 0), 0u) << text;
  EXPECT_EQ(lines[4].rfind("    entity               gen #", 0), 0u) << text;
  EXPECT_EQ(lines[5].rfind("    owner                probe #", 0), 0u) << text;
  EXPECT_EQ(lines[6].rfind("  entity               gen #", 0), 0u) << text;
  // Compares the two lines from the # to their ends, that is, the serial numbers.
  EXPECT_EQ(lines[0].substr(lines[0].find('#')), lines[3].substr(lines[3].find('#')))
      << "the owner line names the point";
  p->lose();
}

}  // namespace
