// The platform layer: one translator of platform exceptions per thread, and
// dynamic libraries loaded by file name.
#include "kernel/platform.hxx"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

thread_local platform_translator current_translator = nullptr;

}  // namespace

platform_translator platform_set_translator(platform_translator translator) {
  kernel_service_note(SERVICE_SET_TRANSLATOR);
  platform_translator previous = current_translator;
  current_translator = translator;
  return previous;
}

platform_translator platform_current_translator() { return current_translator; }

void platform_raise_exception(unsigned int code) {
  platform_translator translator = current_translator;
  if (translator == nullptr) {
    std::fprintf(stderr, "kernel: platform exception 0x%08x raised with no translator installed\n",
                 code);
    std::abort();
  }
  translator(code, nullptr);
}

void* platform_load_library(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  // The kernel's message about a missing resource file says where it was
  // looked for: the last library that could not be loaded.
  if (handle == nullptr) kernel_set_missing_resource_detail(file_name);
  return handle;
}

int platform_free_library(void* handle) {
  if (handle == nullptr) return 0;
  return dlclose(handle) == 0 ? 1 : 0;
}
