// A first tour of the component on the stand-in kernel: create a point,
// hang an attribute on it, save the model, read it back, copy the point,
// and undo and redo the change.
#include <cstdio>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

int attribute_count(const ENTITY* entity) {
  int count = 0;
  for (const ATTRIB* a = entity->attrib(); a != nullptr; a = a->next()) ++count;
  return count;
}

bool check(const outcome& result, const char* what) {
  if (result.ok()) return true;
  std::fprintf(stderr, "%s failed: %s\n", what, find_err_mess(result.error_number));
  return false;
}

bool tour() {

  POINT* point = new POINT(position(1.0, 2.0, 3.0));
  new ATTRIB_GENERIC(point);
  // Noted here and again after the copy, so that the copy is a step of its own and the single undo
  // below concerns it, not the point.
  api_note_state();
  std::printf("created a point carrying %d attribute(s)\n", attribute_count(point));

  ENTITY_LIST model;
  model.add(point);
  char* text = nullptr;
  size_t length = 0;
  if (!check(api_save_entity_list_text(model, save_version_current(), text, length), "save"))
    return false;
  // The length bounds the print, so the text needs no terminator; the precision argument must be
  // an int, hence the cast.
  std::printf("saved the model (%zu bytes):\n%.*s", length, static_cast<int>(length), text);

  ENTITY_LIST restored;
  bool ok = check(api_restore_entity_list_text(text, length, restored), "restore");
  // Released before the result is tested, so a failed restore frees the text too.
  kora_delete(text);
  if (!ok) return false;
  std::printf("restored %d entities; the point carries %d attribute(s)\n", restored.count(),
              attribute_count(restored[0]));

  ENTITY* copy = nullptr;
  if (!check(api_copy_entity(point, copy), "copy")) return false;
  std::printf("copied the point; the copy carries %d attribute(s)\n", attribute_count(copy));
  api_note_state();

  if (!check(api_undo(), "undo")) return false;
  // The same pointer is asked again after undo and redo, which is how the tour shows the copy
  // leaving and returning.
  std::printf("undo: the copy is %s\n", copy->is_alive() ? "still there" : "gone");
  if (!check(api_redo(), "redo")) return false;
  std::printf("redo: the copy is %s and carries %d attribute(s)\n",
              copy->is_alive() ? "back" : "gone", attribute_count(copy));

  // The owners go first and the history last, all before main takes its closing block counts.
  api_delete_entity(point);
  api_delete_entity(copy);
  api_delete_entity(restored[0]);
  api_clear_history();
  return true;
}

}  // namespace

int main() {
  if (!check(api_initialize_generic_attributes(), "start")) return 1;
  history_set_enabled(true);
  // Counted after initialisation, so that what start-up itself holds is left out: 40 blocks here
  // and 40 after the tour print as 0.
  const long blocks_at_start = kora_live_blocks();
  const long free_blocks_at_start = free_list_blocks_in_use();
  if (!tour()) return 1;
  std::printf("deleted the model; %ld kernel blocks and %ld free-list blocks remain in use\n",
              kora_live_blocks() - blocks_at_start,
              free_list_blocks_in_use() - free_blocks_at_start);
  // Blocks left over are only printed; the exit status depends on start, tour and stop.
  return check(api_terminate_generic_attributes(), "stop") ? 0 : 1;
}
