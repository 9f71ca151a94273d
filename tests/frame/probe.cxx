// A small library that uses the component, loaded and unloaded by the
// dlopen test: unloading it unloads the component it brought in.
#include "generic_attributes.hxx"
#include "standin/standin.hxx"

#if defined(_WIN32)
#define PROBE_API __declspec(dllexport)
#else
#define PROBE_API __attribute__((visibility("default")))
#endif

namespace {
void probe_split(ATTRIB_GEN_NAME*, ENTITY*) {}
}  // namespace

// 1 when no custom split method was registered for the probe's name
// before this call; registers one either way.
extern "C" PROBE_API int probe_registry_was_empty() {
  return set_split_method("probe", probe_split) == nullptr ? 1 : 0;
}

extern "C" PROBE_API int probe_type_number() {
  return ATTRIB_GENERIC_TYPE;
}

// Saves a point with a generic attribute and restores it; 1 on success.
extern "C" PROBE_API int probe_save_restore() {
  if (!api_initialize_generic_attributes().ok()) return 0;
  POINT* point = new POINT(position(1, 2, 3));
  new ATTRIB_GENERIC(point);
  ENTITY_LIST saved;
  saved.add(point);
  char* text = nullptr;
  size_t length = 0;
  int ok = api_save_entity_list_text(saved, save_version_current(), text, length).ok();
  api_delete_entity(point);
  ENTITY_LIST restored;
  if (ok) ok = api_restore_entity_list_text(text, length, restored).ok();
  kora_delete(text);
  if (ok) ok = restored.count() == 2 && is_POINT(restored[0]) && is_ATTRIB_GENERIC(restored[1]);
  // Deleting the point destroys its attribute too, so delete only it.
  if (restored.count() > 0) api_delete_entity(restored[0]);
  api_clear_history();
  if (!api_terminate_generic_attributes().ok()) return 0;
  return ok;
}
