// An application that treats the component as optional: it links the
// kernel alone and loads the component with LoadLibrary (dlopen elsewhere)
// when it wants the component's attributes. While the component is loaded
// its classes are registered with the kernel, so a model that holds them
// restores and saves through the kernel's own calls; the component's own
// C++ functions are reached the same way once the DLL is in, through the
// kernel's entities and their virtual functions.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include "standin/standin_windows.hxx"
#else
#include <dlfcn.h>
#endif

#include "kernel/api.hxx"
#include "kernel/entity.hxx"
#include "standin/standin.hxx"

namespace {

#if defined(_WIN32)
const char component_file[] = "generic_attributes.dll";
void* load_component(const char* file) { return reinterpret_cast<void*>(LoadLibraryA(file)); }
void* entry(void* component, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(component), name));
}
bool unload_component(void* component) { return FreeLibrary(static_cast<HMODULE>(component)) != 0; }
#else
const char component_file[] = "libgeneric_attributes.so.0";
void* load_component(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
void* entry(void* component, const char* name) { return dlsym(component, name); }
bool unload_component(void* component) { return dlclose(component) == 0; }
#endif

// A point with one generic integer attribute, "count" = 3.
const char model[] =
    "GATTR 200 2\n"
    "0 point i1 $1 r1 r2 r3 ;\n"
    "1 integer_attrib-name_attrib-gen-attrib i0 $0 @copy @keep_all @ignore s5:count i3 ;\n"
    "end\n";

// Restores the model and tells what the kernel made of its attribute.
bool restore_and_show(const char* when) {
  ENTITY_LIST restored;
  if (!api_restore_entity_list_text(model, std::strlen(model), restored).ok()) {
    std::printf("%s: the model does not restore\n", when);
    return false;
  }
  bool attribute = restored.count() == 2;
  if (attribute)
    std::printf("%s: the point's attribute has the class %s\n", when, restored[1]->type_name());
  if (restored.count() > 0) api_delete_entity(restored[0]);
  api_clear_history();
  return attribute;
}

}  // namespace

// The component is found by its file name, or at the path given as the
// first argument.
int main(int argc, char** argv) {
  const char* const file = argc > 1 ? argv[1] : component_file;
  if (initialize_kernel() == 0) return 1;

  // A refused load (msgzub2 missing) gives no module and the program goes on.
  void* component = load_component(file);
  if (component == nullptr) {
    std::printf("the component %s is not available\n", file);
    terminate_kernel();
    return 1;
  }
  // The message initialisation ran at attach; a second call says so.
  auto initialize_messages = reinterpret_cast<int (*)()>(entry(component, "GAinitialize_err_mess"));
  bool ok = initialize_messages != nullptr && initialize_messages() == 1;
  ok = restore_and_show("with the component") && ok;

  // Unloaded, its classes leave the kernel's registry.
  ok = unload_component(component) && ok;
  terminate_kernel();
  std::printf("optional component: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
