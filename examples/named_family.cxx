// The named family in one program: attributes added to an entity by name
// and value, found and removed again, a transform of the owner that moves
// a named position, undo and redo of it, and a save and restore.
#include <cstdio>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  std::printf("%-52s %s\n", what, ok ? "yes" : "NO");
  if (!ok) ++failures;
}

int count_named(const ENTITY* entity, const char* name) {
  int count = 0;
  // Handed back in, a result continues the search after itself.
  for (const ENTITY* a = find_named_attribute(entity, name); a != nullptr;
       a = find_named_attribute(a, name))
    ++count;
  return count;
}

}  // namespace

int main() {
  if (!api_initialize_generic_attributes().ok()) return 1;
  history_set_enabled(true);
  const long blocks_at_start = free_list_blocks_in_use();

  POINT* part = new POINT(position(0, 0, 0));
  api_note_state();
  // Each add is one API call: it succeeds whole or changes nothing.
  expect(add_named_attribute(part, "id", 7).ok() && add_named_attribute(part, "id", 8).ok() &&
             add_named_attribute(part, "weight", 2.5).ok() &&
             add_named_attribute(part, "note", "first part").ok() &&
             add_named_logical_attribute(part, "visible", 1).ok() &&
             add_named_attribute(part, "origin", position(1, 0, 0)).ok(),
         "add six named attributes");
  api_note_state();

  expect(count_named(part, "id") == 2, "two attributes are named id");
  expect(find_named_attribute(part, "id", 8) != nullptr, "one of them holds 8");
  expect(find_named_logical_attribute(part, "visible", 42) != nullptr,
         "visible is true (any nonzero value finds it)");
  expect(find_named_attribute(part, "note", "First part") == nullptr,
         "texts are compared case-sensitively");
  expect(remove_named_attribute(part, "id", 7).ok() && count_named(part, "id") == 1,
         "remove the id that holds 7");
  api_note_state();

  expect(api_apply_transf(part, translate_transf(vector(0, 3, 0))).ok(), "move the part by 3");
  api_note_state();
  expect(find_named_attribute(part, "origin", position(1, 3, 0)) != nullptr,
         "the named origin moved with it");
  expect(api_undo().ok() && find_named_attribute(part, "origin", position(1, 0, 0)) != nullptr,
         "undo puts it back");
  expect(api_redo().ok() && find_named_attribute(part, "origin", position(1, 3, 0)) != nullptr,
         "redo moves it again");

  ENTITY_LIST model;
  model.add(part);
  char* text = nullptr;
  size_t length = 0;
  expect(api_save_entity_list_text(model, save_version_current(), text, length).ok(),
         "save the part as text");
  ENTITY_LIST restored;
  expect(api_restore_entity_list_text(text, length, restored).ok(), "restore it");
  kora_delete(text);
  expect(restored.count() > 0 && find_named_attribute(restored[0], "weight", 2.5) != nullptr,
         "the restored part weighs 2.5");

  // Delete what belongs to no owner; the attributes go with their owners.
  ENTITY_LIST top;
  top.add(part);
  for (int i = 0; i < restored.count(); ++i) {
    if (restored[i]->owner() == nullptr) top.add(restored[i]);
  }
  for (int i = 0; i < top.count(); ++i) api_delete_entity(top[i]);
  api_clear_history();
  expect(free_list_blocks_in_use() == blocks_at_start, "nothing is left in use");
  if (!api_terminate_generic_attributes().ok()) ++failures;
  std::printf("named family: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
