// Unloading the component empties the custom action registry and gives
// back its memory; loading it again starts with an empty registry and a
// fresh registration of every class.
//
// This program does not link the component: it loads and unloads it with
// dlopen and dlclose (LoadLibrary and FreeLibrary on Windows), so that the
// library's start-up and shut-down really run in between.
#if defined(_WIN32)
#define POINT windows_POINT
#include <windows.h>
#undef POINT
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "generic/attrib_gen_name.hxx"
#include "standin/standin.hxx"

namespace {

#if defined(_WIN32)
void* dlopen(const char* file, int) { return reinterpret_cast<void*>(LoadLibraryA(file)); }
int dlclose(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0 ? 0 : 1; }
void* dlsym(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string dlerror() { return "system error " + std::to_string(GetLastError()); }
const int RTLD_NOW = 0;
const int RTLD_LOCAL = 0;
#endif

// Only the types of the header are used: the functions are looked up.
typedef split_method_fn (*set_split_fn)(const char*, split_method_fn);

// The Itanium C++ ABI name of set_split_method(const char*, split_method_fn).
const char* const set_split_symbol = "_Z16set_split_methodPKcPFvP15ATTRIB_GEN_NAMEP6ENTITYE";

void split_a(ATTRIB_GEN_NAME*, ENTITY*) {}
void split_b(ATTRIB_GEN_NAME*, ENTITY*) {}

// Whether the kernel's class tree holds a subclass of ATTRIB saved as `id`.
bool attrib_subclass_registered(const char* id) {
  for (restore_def* d = ATTRIB_subclasses; d != nullptr; d = d->next_sibling()) {
    if (std::strcmp(d->identifier(), id) == 0) return true;
  }
  return false;
}

TEST(GenReloadTest, UnloadEmptiesTheRegistry) {
  long blocks = kora_live_blocks();
  void* library = dlopen(GA_COMPONENT_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(attrib_subclass_registered("gen"));
  auto set_split = reinterpret_cast<set_split_fn>(dlsym(library, set_split_symbol));
  ASSERT_NE(set_split, nullptr) << dlerror();
  EXPECT_EQ(set_split("reload_N", split_a), nullptr);
  EXPECT_EQ(set_split("reload_N", split_b), split_a);
  EXPECT_EQ(set_split(nullptr, split_a), nullptr);
  EXPECT_GT(kora_live_blocks(), blocks);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_FALSE(attrib_subclass_registered("gen")) << "the library was not unloaded";
  EXPECT_EQ(kora_live_blocks(), blocks) << "unload leaves registry memory behind";

  library = dlopen(GA_COMPONENT_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(attrib_subclass_registered("gen"));
  set_split = reinterpret_cast<set_split_fn>(dlsym(library, set_split_symbol));
  ASSERT_NE(set_split, nullptr) << dlerror();
  EXPECT_EQ(set_split("reload_N", split_b), nullptr) << "the registry survived the unload";
  EXPECT_EQ(set_split(nullptr, split_b), nullptr) << "the registry survived the unload";
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

}  // namespace
