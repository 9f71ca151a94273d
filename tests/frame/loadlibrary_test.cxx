// The component as a real DLL, through the Windows loader: loaded, used,
// unloaded and loaded again in one process; refused while its message
// library is missing, with the program going on, and loaded once the
// message library is put beside it.
#define POINT windows_POINT
#include <windows.h>
#undef POINT

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kernel/api.hxx"
#include "kernel/entity.hxx"
#include "standin/standin.hxx"
#include "tests/frame/registrations.hxx"

namespace {

using ga_load_test::attribute_registrations;
using ga_load_test::expect_registered_once;

template <class F>
F symbol(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The folder of this program, with its trailing separator: the DLLs are
// built beside it.
std::string program_folder() {
  char path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length < sizeof path ? length : 0);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool component_is_loaded() { return GetModuleHandleA(GA_COMPONENT_FILE) != nullptr; }

TEST(LoadLibraryTest, LoadsUsesUnloadsAndLoadsAgain) {
  const std::map<std::string, int> kernel_only = attribute_registrations();
  ASSERT_FALSE(component_is_loaded());
  for (int round = 0; round < 2; ++round) {
    const std::string when = "round " + std::to_string(round);
    HMODULE probe = LoadLibraryA(GA_PROBE_FILE);
    ASSERT_NE(probe, nullptr) << when << ": system error " << GetLastError();
    ASSERT_TRUE(component_is_loaded()) << when;
    expect_registered_once(kernel_only, when);

    auto type_number = symbol<int (*)()>(probe, "probe_type_number");
    auto registry_was_empty = symbol<int (*)()>(probe, "probe_registry_was_empty");
    auto save_restore = symbol<int (*)()>(probe, "probe_save_restore");
    ASSERT_TRUE(type_number && registry_was_empty && save_restore) << when;

    EXPECT_NE(type_number(), 0) << when;
    EXPECT_EQ(registry_was_empty(), 1) << "the registry starts empty on every load, " << when;
    EXPECT_EQ(registry_was_empty(), 0) << when;
    EXPECT_EQ(save_restore(), 1) << when;

    ASSERT_NE(FreeLibrary(probe), 0) << when;
    EXPECT_FALSE(component_is_loaded()) << when;
    EXPECT_EQ(attribute_registrations(), kernel_only) << "detach unregisters every class, " << when;
  }
}

// The component exports its frame's names and its classes' data and keeps
// its global allocator to itself; the kernel's data is one object for every
// module: what this program reaches through its import is what the kernel
// exports.
TEST(LoadLibraryTest, ExportsResolveAcrossTheDlls) {
  HMODULE component = LoadLibraryA(GA_COMPONENT_FILE);
  ASSERT_NE(component, nullptr) << "system error " << GetLastError();
  for (const char* name : {"GADllEntryPoint", "GAinitialize_err_mess", "GAmessageInitList",
                           "ATTRIB_GENERIC_TYPE", "NAMED_VEC_ATTRIB_subclasses"}) {
    EXPECT_NE(GetProcAddress(component, name), nullptr) << name;
  }
  // operator new(size_t), new[], delete(void*), delete[]
  for (const char* name : {"_Znwy", "_Znay", "_ZdlPv", "_ZdaPv"}) {
    EXPECT_EQ(GetProcAddress(component, name), nullptr) << name << " is exported";
  }
  ASSERT_NE(FreeLibrary(component), 0);

  HMODULE kernel = GetModuleHandleA(GA_KERNEL_FILE);
  ASSERT_NE(kernel, nullptr);
  const struct {
    const char* name;
    const void* imported;
  } data[] = {
      {"error_mark", &error_mark},
      {"_api_nesting_level", &_api_nesting_level},
      {"_global_api_level", &_global_api_level},
      {"_stklim_stackbase", &_stklim_stackbase},
  };
  for (const auto& d : data) {
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(kernel, d.name)), d.imported) << d.name;
  }
}

// A folder of its own for a copy of the component, removed at the end.
class LoadLibraryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof temp, temp);
    ASSERT_TRUE(length > 0 && length < sizeof temp);
    folder_ = std::string(temp) + "ga_loadlibrary_" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_NE(CreateDirectoryA(folder_.c_str(), nullptr), 0) << folder_;
  }
  void TearDown() override {
    for (const char* file : {GA_COMPONENT_FILE, GA_MESSAGES_FILE}) {
      DeleteFileA((folder_ + file).c_str());
    }
    EXPECT_NE(RemoveDirectoryA(folder_.c_str()), 0) << folder_;
  }

  // Copies `file` from beside this program into the folder.
  void put_in_place(const char* file) {
    ASSERT_NE(CopyFileA((program_folder() + file).c_str(), (folder_ + file).c_str(), FALSE), 0)
        << file << ": system error " << GetLastError();
  }

  std::string folder_;
};

// The attach fails while msgzub2.dll is not beside the component: LoadLibrary
// gives no module, the program goes on, and no class is left registered.
// Put in place, the library lets the next LoadLibrary in the same process
// succeed with every class registered once.
TEST_F(LoadLibraryFolderTest, AMissingMessageLibraryFailsTheLoadUntilItIsPutInPlace) {
  put_in_place(GA_COMPONENT_FILE);
  const std::string component = folder_ + GA_COMPONENT_FILE;
  const std::map<std::string, int> kernel_only = attribute_registrations();

  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string when = "attempt " + std::to_string(attempt);
    const int boxes = kernel_missing_resource_calls();
    SetLastError(0);
    HMODULE refused = LoadLibraryA(component.c_str());
    EXPECT_EQ(refused, nullptr) << when;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << when;
    EXPECT_EQ(kernel_missing_resource_calls() - boxes, 1) << "the user is told, " << when;
    EXPECT_FALSE(component_is_loaded()) << when;
    EXPECT_EQ(attribute_registrations(), kernel_only)
        << "a failed attach leaves no class registered, " << when;
    if (refused != nullptr) FreeLibrary(refused);
  }

  put_in_place(GA_MESSAGES_FILE);
  HMODULE loaded = LoadLibraryA(component.c_str());
  ASSERT_NE(loaded, nullptr) << "system error " << GetLastError();
  expect_registered_once(kernel_only, "after the message library was put in place");
  auto initialize_messages = symbol<int (*)()>(loaded, "GAinitialize_err_mess");
  ASSERT_NE(initialize_messages, nullptr);
  EXPECT_EQ(initialize_messages(), 1);
  ASSERT_NE(FreeLibrary(loaded), 0);
  EXPECT_FALSE(component_is_loaded());
  EXPECT_EQ(attribute_registrations(), kernel_only);
}

}  // namespace
