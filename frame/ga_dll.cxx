#include "frame/ga_dll.hxx"

#include <dlfcn.h>

#include <cstring>

#include "frame/ga_loader.hxx"
#include "frame/ga_runtime.hxx"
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

const char* ga_message_library_path() {
  static char path[4096];
  static const char file_name[] = "msgzub2.dll";
  Dl_info info;
  path[0] = '\0';
  if (dladdr(reinterpret_cast<void*>(&GADllEntryPoint), &info) != 0 && info.dli_fname != nullptr) {
    const char* slash = std::strrchr(info.dli_fname, '/');
    size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - info.dli_fname + 1);
    if (dir_length + sizeof(file_name) <= sizeof(path)) {
      std::memcpy(path, info.dli_fname, dir_length);
      path[dir_length] = '\0';
    }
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
    if (!ga_runtime_startup()) return 0;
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
