// The platform's loader notifications for the component's shared object:
// attach when it is loaded into a process, detach when it is unloaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "frame/ga_dll.hxx"

namespace {

// The component's own module handle, as the dynamic loader knows it.
void* own_module_handle() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&GADllEntryPoint), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// A component whose attach fails cannot be used: like a library the
// platform's loader refuses, it ends the process, after the kernel has told
// the user why.
__attribute__((constructor)) void ga_process_attach() {
  if (GADllEntryPoint(own_module_handle(), GA_PROCESS_ATTACH, nullptr) != 0) return;
  std::fputs("generic attributes: the component could not be loaded\n", stderr);
  std::_Exit(127);
}

__attribute__((destructor)) void ga_process_detach() {
  GADllEntryPoint(own_module_handle(), GA_PROCESS_DETACH, nullptr);
}

}  // namespace
