// The platform's loader notifications for the component: attach when it is
// loaded into a process, detach when it is unloaded.
#include "frame/ga_dll.hxx"

#if defined(_WIN32)

#include <windows.h>

// The DLL's entry point, called by the runtime's own entry point after it
// has set up the C and C++ runtime of the DLL. FALSE from an attach makes
// LoadLibrary fail (error 1114) and the application goes on without the
// component; the loader then unloads the DLL.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return GADllEntryPoint(module, reason, reserved) != 0 ? TRUE : FALSE;
}

#else

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The component's own module handle, as the dynamic loader knows it.
void* own_module_handle() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&GADllEntryPoint), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// A component whose attach fails cannot be used. The ELF loader has no way
// to refuse a library from its constructors, so, like a library the loader
// refuses, it ends the process, after the kernel has told the user why.
__attribute__((constructor)) void ga_process_attach() {
  if (GADllEntryPoint(own_module_handle(), GA_PROCESS_ATTACH, nullptr) != 0) return;
  std::fputs("generic attributes: the component could not be loaded\n", stderr);
  std::_Exit(127);
}

__attribute__((destructor)) void ga_process_detach() {
  GADllEntryPoint(own_module_handle(), GA_PROCESS_DETACH, nullptr);
}

}  // namespace

#endif
