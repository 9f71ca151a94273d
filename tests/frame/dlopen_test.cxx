// The component as a real shared object: loaded and unloaded twice in one
// process, and refused when its message library is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The result is null when the library has no such name, so callers check the pointers before
// calling through them.
template <class F>
F symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

bool component_is_loaded() {
  // RTLD_NOLOAD loads nothing: it gives a handle only if the component is already in the process.
  // That handle adds a reference, which has to be closed again or this check would itself keep the
  // component loaded.
  void* handle = dlopen(GA_COMPONENT_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(DlopenTest, LoadsUsesUnloadsAndLoadsAgain) {
  ASSERT_FALSE(component_is_loaded());
  for (int round = 0; round < 2; ++round) {
    void* probe = dlopen(GA_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    ASSERT_TRUE(component_is_loaded()) << round;

    auto type_number = symbol<int (*)()>(probe, "probe_type_number");
    auto registry_was_empty = symbol<int (*)()>(probe, "probe_registry_was_empty");
    auto save_restore = symbol<int (*)()>(probe, "probe_save_restore");
    ASSERT_TRUE(type_number && registry_was_empty && save_restore);

    EXPECT_NE(type_number(), 0) << round;
    EXPECT_EQ(registry_was_empty(), 1) << "the registry starts empty on every load, round "
                                       << round;
    // The call before registered a split method, so this one finds it. In round 1 the first call
    // must give 1 again, which shows that the unload dropped the registry.
    EXPECT_EQ(registry_was_empty(), 0) << round;
    EXPECT_EQ(save_restore(), 1) << round;

    ASSERT_EQ(dlclose(probe), 0);
    EXPECT_FALSE(component_is_loaded()) << "round " << round;
  }
}

TEST(DlopenTest, MissingMessageLibraryRefusesTheLoad) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("ga_no_messages_" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::path copy = folder / fs::path(GA_COMPONENT_PATH).filename();
  fs::copy_file(GA_COMPONENT_PATH, copy, fs::copy_options::overwrite_existing);

  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  // The refusal is expected to end the whole process with status 127, so the load is tried in a
  // child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Reached only if dlopen returns; 3 and 0 both differ from the 127 expected below.
    _exit(handle == nullptr ? 3 : 0);
  }
  // While the parent holds a write end open, the read loop never sees end of file and would hang.
  close(err_pipe[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove_all(folder);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127) << message;
  EXPECT_NE(message.find("msgzub2"), std::string::npos) << message;
  EXPECT_NE(message.find("is not loaded"), std::string::npos) << message;
  EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
}

}  // namespace
