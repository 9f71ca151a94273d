// The component's attach and detach sequence, driven by hand with the
// platform's library functions replaced by doubles that log their calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ga_dll.hxx"
#include "frame/ga_loader.hxx"
#include "frame/ga_runtime.hxx"
#include "generic/generic_attributes_generic.hxx"
#include "named/named_attributes.hxx"

namespace {

// Shared log of the doubles below: each appends one line per call, so a test can check both what
// was called and in which order. SetUp empties it before each test.
std::vector<std::string> calls;
int fake_module;  // its address is the module handle the double hands out
bool load_fails = false;
bool release_fails = false;

// Logs the request before choosing the result, so a failed load still leaves its entry.
void* fake_load(const char* file_name) {
  calls.push_back(std::string("load ") + file_name);
  return load_fails ? nullptr : &fake_module;
}

// Comparing the handle shows whether the code under test passes back the one fake_load gave it.
// Zero means failure, as with FreeLibrary.
int fake_release(void* handle) {
  calls.push_back(handle == &fake_module ? "release module" : "release other");
  return release_fails ? 0 : 1;
}

void logging_error_hook(int code) { calls.push_back("error " + std::to_string(code)); }

void first_callback(void* module) {
  calls.push_back(module == &fake_module ? "first module" : "first other");
}
void second_callback(void* module) {
  calls.push_back(module == &fake_module ? "second module" : "second other");
}

int failing_hook() {
  calls.push_back("hook");
  return 0;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset first, then install the doubles, so that the test runs with the doubles in place.
    ga_loader_reset();
    ga_loader.load_library = fake_load;
    ga_loader.release_library = fake_release;
    ga_loader.error_hook = logging_error_hook;
    calls.clear();
    load_fails = false;
    release_fails = false;
    GAmessageInitList = nullptr;
  }
  void TearDown() override {
    // Leave no class registered behind a test that attached.
    if (!ga_loader.attach_pending && ga_loader.detach_pending) {
      // The flags read 0 and 1 only between a successful attach and its detach. A test that never
      // attached, or has already detached, skips this call.
      GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr);
    }
    // The list entries are locals of the test body and are gone by now, so the global head must
    // not keep pointing at them.
    GAmessageInitList = nullptr;
    ga_loader_reset();
  }
};

TEST_F(LoaderTest, EmptyListLoadsAndReleasesTheLibrary) {
  ASSERT_EQ(GAinitialize_err_mess(), 1);
  ASSERT_EQ(calls.size(), 2u);
  // rfind with position 0 is a prefix test. The file name is searched for separately because a
  // path may stand before it.
  EXPECT_EQ(calls[0].rfind("load ", 0), 0u);
  EXPECT_NE(calls[0].find("msgzub2.dll"), std::string::npos);
  EXPECT_EQ(calls[1], "release module");
  EXPECT_EQ(ga_loader.messages_initialised, 1);
}

TEST_F(LoaderTest, CallbacksRunOnceInListOrderAndAreCleared) {
  // Built back to front because each entry needs the address of the next. The walk runs first,
  // empty, second: the null callback in the middle must be skipped without ending it.
  koraMessageInit second = {nullptr, second_callback};
  koraMessageInit empty = {&second, nullptr};
  koraMessageInit first = {&empty, first_callback};
  GAmessageInitList = &first;

  ASSERT_EQ(GAinitialize_err_mess(), 1);
  // calls[0] is copied from the log itself, so this comparison pins the order and number of the
  // calls but not the path loaded.
  std::vector<std::string> expected = {calls[0], "first module", "second module", "release module"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(first.callback, nullptr);
  EXPECT_EQ(empty.callback, nullptr);
  EXPECT_EQ(second.callback, nullptr);

  // Once initialised, nothing is loaded and no callback runs again.
  first.callback = first_callback;
  calls.clear();
  EXPECT_EQ(GAinitialize_err_mess(), 1);
  EXPECT_TRUE(calls.empty());
  // The callback put back by hand is still set, so the second call did not even walk the list.
  EXPECT_EQ(first.callback, first_callback);
}

TEST_F(LoaderTest, MissingLibraryTellsTheErrorHookAndFails) {
  koraMessageInit entry = {nullptr, first_callback};
  GAmessageInitList = &entry;
  load_fails = true;
  EXPECT_EQ(GAinitialize_err_mess(), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "error 1");
  // The callback is cleared only once it has run, so a failed load leaves it available for a later
  // attempt.
  EXPECT_EQ(entry.callback, first_callback);
  EXPECT_EQ(ga_loader.messages_initialised, 0);
}

TEST_F(LoaderTest, UnreleasableLibraryFailsAfterTheCallbacksAndStaysUninitialised) {
  koraMessageInit entry = {nullptr, first_callback};
  GAmessageInitList = &entry;
  release_fails = true;
  EXPECT_EQ(GAinitialize_err_mess(), 0);
  // The callback has already run when the release fails, so the failure does not undo it.
  std::vector<std::string> expected = {calls[0], "first module", "release module", "error 3"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(ga_loader.messages_initialised, 0);

  // A later call loads the library again and walks a list of cleared entries.
  release_fails = false;
  calls.clear();
  EXPECT_EQ(GAinitialize_err_mess(), 1);
  // Two entries are the load and the release. A third would mean that the callback ran again.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(LoaderTest, ThreadNotificationsTouchNothing) {
  // On Windows these are the DLL_THREAD_ATTACH and DLL_THREAD_DETACH reasons.
  for (unsigned long reason : {2ul, 3ul}) {
    EXPECT_EQ(GADllEntryPoint(nullptr, reason, nullptr), 1) << reason;
    EXPECT_TRUE(calls.empty()) << reason;
    EXPECT_EQ(ga_loader.attach_pending, 1) << reason;
    EXPECT_EQ(ga_loader.detach_pending, 1) << reason;
  }
}

TEST_F(LoaderTest, DetachWithoutAttachFailsAndStaysPending) {
  EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), 0);
  // The attach flag is untouched too, so TearDown does not try a second detach.
  EXPECT_EQ(ga_loader.detach_pending, 1);
}

TEST_F(LoaderTest, AHookReturningZeroEndsTheAttachThere) {
  ga_loader.pre_attach = failing_hook;
  EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 0);
  // The hook is the sole entry: the attach stopped before any library was loaded.
  EXPECT_EQ(calls, std::vector<std::string>{"hook"});
  EXPECT_EQ(ga_loader.attach_pending, 1);
  EXPECT_EQ(ATTRIB_GENERIC_TYPE, 0) << "the runtime start-up must not have run";
}

TEST_F(LoaderTest, AttachRegistersEveryClassAndDetachTearsDownInReverse) {
  ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 1);
  EXPECT_EQ(ga_loader.attach_pending, 0);
  EXPECT_NE(ATTRIB_GENERIC_TYPE, 0);
  EXPECT_NE(NAMED_VEC_ATTRIB_TYPE, 0);
  // A repeated attach does nothing.
  calls.clear();
  EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 1);
  EXPECT_TRUE(calls.empty());

  ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), 1);
  EXPECT_EQ(ga_loader.detach_pending, 0);
  ASSERT_NE(ga_teardown_log_entry(0), nullptr);
  EXPECT_STREQ(ga_teardown_log_entry(0), "NAMED_VEC_ATTRIB free list");
  // Ends on the index of the last entry before the terminating null, so the count is last + 1:
  // here 48 + 1 = 49. Entry 0 was checked above, which lets the search start at 1.
  int last = 0;
  while (ga_teardown_log_entry(last + 1) != nullptr) ++last;
  EXPECT_STREQ(ga_teardown_log_entry(last), "ATTRIB_GENERIC registration");
  // Three objects for each of the sixteen classes, and the action registry.
  EXPECT_EQ(last + 1, 16 * 3 + 1);
}

}  // namespace
