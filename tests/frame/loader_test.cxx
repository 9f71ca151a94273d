// The component's attach and detach sequence, driven by hand with the
// platform's library functions replaced by doubles that log their calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/ga_runtime.hxx"
#include "frame/ga_dll.hxx"
#include "frame/ga_init.hxx"
#include "frame/ga_loader.hxx"
#include "generic/generic_attributes_generic.hxx"
#include "named/named_attributes.hxx"
#include "standin/standin.hxx"
#include "tests/frame/registrations.hxx"
#include "tests/support/table_row.hxx"

namespace {

using ga_load_test::attribute_registrations;
using ga_load_test::expect_registered_once;

std::vector<std::string> calls;
int fake_module;  // its address is the module handle the double hands out
bool load_fails = false;
bool release_fails = false;

void* fake_load(const char* file_name) {
  calls.push_back(std::string("load ") + file_name);
  return load_fails ? nullptr : &fake_module;
}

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

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
      GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr);
    }
    GAmessageInitList = nullptr;
    ga_loader_reset();
  }
};

TEST_F(LoaderTest, EmptyListLoadsAndReleasesTheLibrary) {
  ASSERT_EQ(GAinitialize_err_mess(), 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("load ", 0), 0u);
  EXPECT_NE(calls[0].find("msgzub2"), std::string::npos);
  EXPECT_EQ(calls[1], "release module");
  EXPECT_EQ(ga_loader.messages_initialised, 1);
}

TEST_F(LoaderTest, CallbacksRunOnceInListOrderAndAreCleared) {
  koraMessageInit second = {nullptr, second_callback};
  koraMessageInit empty = {&second, nullptr};
  koraMessageInit first = {&empty, first_callback};
  GAmessageInitList = &first;

  ASSERT_EQ(GAinitialize_err_mess(), 1);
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
  EXPECT_EQ(first.callback, first_callback);
}

TEST_F(LoaderTest, MissingLibraryTellsTheErrorHookAndFails) {
  koraMessageInit entry = {nullptr, first_callback};
  GAmessageInitList = &entry;
  load_fails = true;
  EXPECT_EQ(GAinitialize_err_mess(), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "error 1");
  EXPECT_EQ(entry.callback, first_callback);
  EXPECT_EQ(ga_loader.messages_initialised, 0);
}

TEST_F(LoaderTest, UnreleasableLibraryFailsAfterTheCallbacksAndStaysUninitialised) {
  koraMessageInit entry = {nullptr, first_callback};
  GAmessageInitList = &entry;
  release_fails = true;
  EXPECT_EQ(GAinitialize_err_mess(), 0);
  std::vector<std::string> expected = {calls[0], "first module", "release module", "error 3"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(ga_loader.messages_initialised, 0);

  // A later call loads the library again and walks a list of cleared entries.
  release_fails = false;
  calls.clear();
  EXPECT_EQ(GAinitialize_err_mess(), 1);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(LoaderTest, ThreadNotificationsTouchNothing) {
  for (unsigned long reason : {2ul, 3ul}) {
    EXPECT_EQ(GADllEntryPoint(nullptr, reason, nullptr), 1) << reason;
    EXPECT_TRUE(calls.empty()) << reason;
    EXPECT_EQ(ga_loader.attach_pending, 1) << reason;
    EXPECT_EQ(ga_loader.detach_pending, 1) << reason;
  }
}

TEST_F(LoaderTest, DetachWithoutAttachFailsAndStaysPending) {
  EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), 0);
  EXPECT_EQ(ga_loader.detach_pending, 1);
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

  // Built unit by unit: the name index first, then each class unit's
  // registration, method table and free list in that order,
  // ATTRIB_GEN_NAME's action registry before its class objects, the
  // references' reader of former watch records, links and entity observer
  // after the generic family; torn down last first.
  const char* const units[] = {
      "name index",          "ATTRIB_GENERIC",       "ATTRIB_GEN_ENTITY",   "ATTRIB_GEN_INTEGER",
      "ATTRIB_GEN_NAME",     "ATTRIB_GEN_POINTER",   "ATTRIB_GEN_POSITION", "ATTRIB_GEN_REAL",
      "ATTRIB_GEN_STRING",   "ATTRIB_GEN_VECTOR",    "references",          "NAMED_ATTRIB",
      "NAMED_INT_ATTRIB",    "NAMED_LOGICAL_ATTRIB", "NAMED_POS_ATTRIB",    "NAMED_REAL_ATTRIB",
      "NAMED_STRING_ATTRIB", "NAMED_VEC_ATTRIB",
  };
  std::vector<std::string> expected;
  for (const char* unit : units) {
    const std::string name = unit;
    if (name == "name index") {
      expected.push_back(name + " indexes");
      continue;
    }
    if (name == "references") {
      // The reader of former watch records is a class of its own.
      for (const char* what : {" registration", " method table", " free list"}) {
        expected.push_back(std::string("REFERENCE_WATCH") + what);
      }
      expected.push_back(name + " link free list");
      expected.push_back(name + " entity observer");
      continue;
    }
    if (name == "ATTRIB_GEN_NAME") {
      expected.push_back(name + " custom actions");
    }
    for (const char* what : {" registration", " method table", " free list"}) {
      expected.push_back(name + what);
    }
  }
  std::vector<std::string> torn_down;
  for (int i = 0; ga_teardown_log_entry(i) != nullptr; ++i) {
    torn_down.insert(torn_down.begin(), ga_teardown_log_entry(i));
  }
  EXPECT_EQ(torn_down, expected);
}

// Every hook that returns 0 ends its attach or detach there with 0, and its
// pending flag stays set; the steps before it have run, none after it. An
// attach that fails after the start-up has shut it down again. An empty
// hook slot is passed over.
TEST_F(LoaderTest, EachHookAndTheMessagesEndTheirSequenceWhereTheyFail) {
  enum step { none, pre_attach, post_attach, messages, pre_detach, post_detach, no_hooks };
  static const struct {
    const char* name;
    step fails;
    int attach, detach;  // entry point results; detach -1: not tried
    int attach_pending, detach_pending;
    bool started;  // a completed start-up is left to shut down
    const char* calls;
  } cases[] = {
      {"none fails", none, 1, 1, 0, 0, false,
       "pre-attach post-attach load release pre-detach post-detach "},
      {"pre-attach", pre_attach, 0, -1, 1, 1, false, "pre-attach "},
      {"post-attach", post_attach, 0, -1, 1, 1, false, "pre-attach post-attach "},
      {"message library missing", messages, 0, -1, 1, 1, false,
       "pre-attach post-attach load error 1 "},
      {"pre-detach", pre_detach, 1, 0, 0, 1, true,
       "pre-attach post-attach load release pre-detach "},
      {"post-detach", post_detach, 1, 0, 0, 1, false,
       "pre-attach post-attach load release pre-detach post-detach "},
      {"no hooks set", no_hooks, 1, 1, 0, 0, false, "load release "},
  };
  static step failing = none;
  struct hooks {
    static int run(const char* name, step which) {
      calls.push_back(name);
      return failing == which ? 0 : 1;
    }
    static int pre_attach_hook() { return run("pre-attach", pre_attach); }
    static int post_attach_hook() { return run("post-attach", post_attach); }
    static int pre_detach_hook() { return run("pre-detach", pre_detach); }
    static int post_detach_hook() { return run("post-detach", post_detach); }
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    SetUp();  // a loader as at load for each case
    failing = c.fails;
    load_fails = c.fails == messages;
    if (c.fails != no_hooks) {
      ga_loader.pre_attach = hooks::pre_attach_hook;
      ga_loader.post_attach = hooks::post_attach_hook;
      ga_loader.pre_detach = hooks::pre_detach_hook;
      ga_loader.post_detach = hooks::post_detach_hook;
    } else {
      ga_loader.pre_attach = ga_loader.post_attach = nullptr;
      ga_loader.pre_detach = ga_loader.post_detach = nullptr;
    }

    EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), c.attach) << c.name;
    if (c.detach >= 0) {
      EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), c.detach) << c.name;
    }
    std::string log;
    for (const std::string& call : calls) {
      log += call.rfind("load ", 0) == 0     ? "load"
             : call.rfind("release", 0) == 0 ? "release"
                                             : call;
      log += ' ';
    }
    EXPECT_EQ(log, c.calls) << c.name;
    EXPECT_EQ(ga_loader.attach_pending, c.attach_pending) << c.name;
    EXPECT_EQ(ga_loader.detach_pending, c.detach_pending) << c.name;
    // Shuts down what the case left started, and tells whether it did.
    EXPECT_EQ(ga_runtime_shutdown(), c.started) << c.name;
  }
  ga_loader_reset();
}

// An attach that failed for want of its message library, or because its
// post-attach hook refused, can be retried in the same process: the retry
// registers every class exactly once, the component works, and detach
// tears everything down.
TEST_F(LoaderTest, AFailedAttachCanBeRetried) {
  // The kernel's own attribute classes, registered before any attach.
  const std::map<std::string, int> kernel_only = attribute_registrations();
  static bool post_attach_refuses;
  struct hooks {
    static int post_attach() { return post_attach_refuses ? 0 : 1; }
  };
  static const struct {
    const char* name;
    bool message_library_missing;
    bool post_attach_refuses;
  } failures[] = {
      {"message library missing", true, false},
      {"post-attach hook refuses", false, true},
  };
  for (const auto& failure : failures) {
    SetUp();
    ga_loader.post_attach = hooks::post_attach;
    load_fails = failure.message_library_missing;
    post_attach_refuses = failure.post_attach_refuses;
    // Twice, so that a second failure starts from what the first left.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 0) << failure.name;
      EXPECT_EQ(ga_loader.attach_pending, 1) << failure.name;
      EXPECT_EQ(attribute_registrations(), kernel_only)
          << failure.name << ": classes left registered by a failed attach";
    }

    load_fails = false;
    post_attach_refuses = false;
    ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 1) << failure.name;
    EXPECT_EQ(ga_loader.attach_pending, 0) << failure.name;
    expect_registered_once(kernel_only, failure.name);

    // The retried component saves and restores its attributes.
    ASSERT_TRUE(api_initialize_generic_attributes().ok()) << failure.name;
    POINT* point = new POINT(position(1, 2, 3));
    new ATTRIB_GEN_INTEGER(point, "count", 3);
    add_named_attribute(point, "id", 7);
    ENTITY_LIST saved;
    saved.add(point);
    char* text = nullptr;
    size_t length = 0;
    ASSERT_TRUE(api_save_entity_list_text(saved, save_version_current(), text, length).ok())
        << failure.name;
    api_delete_entity(point);
    ENTITY_LIST restored;
    EXPECT_TRUE(api_restore_entity_list_text(text, length, restored).ok()) << failure.name;
    kora_delete(text);
    ASSERT_EQ(restored.count(), 3) << failure.name;
    EXPECT_TRUE(is_ATTRIB_GEN_INTEGER(restored[1])) << failure.name;
    EXPECT_TRUE(is_NAMED_INT_ATTRIB(restored[2])) << failure.name;
    api_delete_entity(restored[0]);
    api_clear_history();
    ASSERT_TRUE(api_terminate_generic_attributes().ok()) << failure.name;

    ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), 1) << failure.name;
    EXPECT_EQ(attribute_registrations(), kernel_only) << failure.name;
    ga_loader_reset();
  }
}

// The error hook in place at load shows the kernel's missing-resource
// message for a library that cannot be loaded, and nothing for one that
// cannot be released.
TEST_F(LoaderTest, TheErrorHookAtLoadTellsTheUserOnlyOfAMissingLibrary) {
  static const struct {
    const char* name;
    bool load_fails, release_fails;
    int result;
    int message_boxes;
  } cases[] = {
      {"loaded and released", false, false, 1, 0},
      {"cannot be loaded", true, false, 0, 1},
      {"cannot be released", false, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ga_loader_reset();
    ga_loader.load_library = fake_load;
    ga_loader.release_library = fake_release;
    load_fails = c.load_fails;
    release_fails = c.release_fails;
    const int boxes = kernel_missing_resource_calls();
    EXPECT_EQ(GAinitialize_err_mess(), c.result) << c.name;
    EXPECT_EQ(kernel_missing_resource_calls() - boxes, c.message_boxes) << c.name;
  }
}

}  // namespace
