// Runs the component's start-up when its shared object is loaded and its
// shut-down when it is unloaded.
#include "frame/ga_runtime.hxx"

namespace {

__attribute__((constructor)) void ga_on_load() { ga_runtime_startup(); }
__attribute__((destructor)) void ga_on_unload() { ga_runtime_shutdown(); }

}  // namespace
