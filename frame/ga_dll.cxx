#include "frame/ga_dll.hxx"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

#include "core/ga_runtime.hxx"
#include "frame/ga_loader.hxx"
#include "frame/ga_units.hxx"
#include "kernel/platform.hxx"

koraMessageInit* GAmessageInitList = nullptr;

namespace {

int hook_succeeds() { return 1; }

// Tells the user when the message library cannot be loaded; other codes
// need no message.
void default_error_hook(int code) {
  if (code == GA_ERROR_MESSAGES_NOT_LOADED) missingResourceFileMessageBox();
}

void* load_message_library(const char* file_name) { return platform_load_library(file_name); }
int release_message_library(void* handle) { return platform_free_library(handle); }

const ga_loader_state initial_state = {
    hook_succeeds,      hook_succeeds, hook_succeeds, hook_succeeds, default_error_hook,
    1,                  1,             0,             load_message_library,
    release_message_library};

}  // namespace

ga_loader_state ga_loader = initial_state;

void ga_loader_reset() { ga_loader = initial_state; }

namespace {

// The file name of the library that holds the component's code (the
// component itself, or the program it is linked into), in `path`; empty
// when the platform cannot tell.
void own_file_name(char* path, size_t size) {
  path[0] = '\0';
  void* const own_code = reinterpret_cast<void*>(&GADllEntryPoint);
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(own_code), &module) == 0) {
    return;
  }
  DWORD const length = GetModuleFileNameA(module, path, static_cast<DWORD>(size));
  if (length == 0 || length >= size) path[0] = '\0';
#else
  Dl_info info;
  if (dladdr(own_code, &info) == 0 || info.dli_fname == nullptr) return;
  if (std::strlen(info.dli_fname) < size) std::strcpy(path, info.dli_fname);
#endif
}

}  // namespace

const char* ga_message_library_path() {
  static char path[4096];
#if defined(_WIN32)
  static const char file_name[] = "msgzub2.dll";
#else
  static const char file_name[] = "generic_attributes/msgzub2.so";
#endif
  own_file_name(path, sizeof(path));
  // Keep the folder, with its separator; drop the library's own name.
  char* last_separator = std::strrchr(path, '/');
#if defined(_WIN32)
  char* const backslash = std::strrchr(path, '\\');
  if (backslash != nullptr && (last_separator == nullptr || backslash > last_separator)) {
    last_separator = backslash;
  }
#endif
  size_t const dir_length =
      last_separator == nullptr ? 0 : static_cast<size_t>(last_separator - path + 1);
  if (dir_length + sizeof(file_name) > sizeof(path)) {
    path[0] = '\0';
  } else {
    path[dir_length] = '\0';
  }
  std::strncat(path, file_name, sizeof(path) - std::strlen(path) - 1);
  return path;
}

int GAinitialize_err_mess() {
  if (ga_loader.messages_initialised) return 1;

  void* module = ga_loader.load_library(ga_message_library_path());
  if (module == nullptr) {
    if (ga_loader.error_hook != nullptr) ga_loader.error_hook(GA_ERROR_MESSAGES_NOT_LOADED);
    return 0;
  }

  for (koraMessageInit* entry = GAmessageInitList; entry != nullptr; entry = entry->next) {
    if (entry->callback != nullptr) entry->callback(module);
    entry->callback = nullptr;
  }

  if (ga_loader.release_library(module) == 0) {
    if (ga_loader.error_hook != nullptr) ga_loader.error_hook(GA_ERROR_MESSAGES_NOT_RELEASED);
    return 0;
  }

  ga_loader.messages_initialised = 1;
  return 1;
}

int GADllEntryPoint(void* /*module*/, unsigned long reason, void* /*reserved*/) {
  if (reason == GA_PROCESS_ATTACH && ga_loader.attach_pending) {
    if (ga_loader.pre_attach != nullptr && ga_loader.pre_attach() == 0) return 0;
    if (!ga_runtime_startup(ga_run_unit_initialisers)) return 0;
    // A failed attach undoes the start-up it ran, so that the classes are
    // not left registered with the kernel by a component that is not
    // loaded, and a later attach builds them once again from nothing.
    if ((ga_loader.post_attach != nullptr && ga_loader.post_attach() == 0) ||
        GAinitialize_err_mess() == 0) {
      ga_runtime_shutdown();
      return 0;
    }
    ga_loader.attach_pending = 0;
  }
  if (reason == GA_PROCESS_DETACH && ga_loader.detach_pending) {
    if (ga_loader.pre_detach != nullptr && ga_loader.pre_detach() == 0) return 0;
    if (!ga_runtime_shutdown()) return 0;
    if (ga_loader.post_detach != nullptr && ga_loader.post_detach() == 0) return 0;
    ga_loader.detach_pending = 0;
  }
  return 1;
}
