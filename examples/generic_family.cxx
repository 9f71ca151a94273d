// The generic family in one program: attributes created on an entity with
// their split, merge and transform actions, a custom action registered by
// name, a split and a transform of the owner, the finders, and a save and
// restore of the model.
#include <cstdio>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  std::printf("%-52s %s\n", what, ok ? "yes" : "NO");
  if (!ok) ++failures;
}

// Custom split of attributes named "serial": the new piece gets the next
// serial number, so that no two pieces share one.
void split_serial(ATTRIB_GEN_NAME* attrib, ENTITY* new_entity) {
  if (!is_ATTRIB_GEN_INTEGER(attrib)) return;
  int next = static_cast<ATTRIB_GEN_INTEGER*>(attrib)->value() + 1;
  new ATTRIB_GEN_INTEGER(new_entity, "serial", next, SPLIT_CUSTOM);
}

int count_named(const ENTITY* entity, const char* name) {
  int count = 0;
  for (ATTRIB_GEN_NAME* a = find_named_attrib(entity, name); a != nullptr;
       a = find_next_named_attrib(a))
    ++count;
  return count;
}

}  // namespace

int main() {
  if (!api_initialize_generic_attributes().ok()) return 1;
  set_split_method("serial", split_serial);
  const long blocks_at_start = free_list_blocks_in_use();

  // Constructors attach the attribute to its owner; the kernel owns it from
  // then on. (Outside an API call a kernel error here, such as running out
  // of memory, ends the program with the kernel's message.)
  POINT* part = new POINT(position(1, 0, 0));
  new ATTRIB_GEN_STRING(part, "material", "steel", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_IGNORE);
  new ATTRIB_GEN_POSITION(part, "anchor", position(1, 1, 0), SPLIT_KEEP, MERGE_KEEP_KEPT,
                          TRANS_APPLY);
  new ATTRIB_GEN_INTEGER(part, "serial", 100, SPLIT_CUSTOM);

  ENTITY* piece = nullptr;
  expect(api_split_entity(part, piece).ok(), "split the part");
  auto* material = static_cast<ATTRIB_GEN_STRING*>(find_named_attrib(piece, "material"));
  expect(material != nullptr && material->value() != nullptr, "the piece has a copy of material");
  auto* serial = static_cast<ATTRIB_GEN_INTEGER*>(find_named_attrib(piece, "serial"));
  expect(serial != nullptr && serial->value() == 101, "the custom split gave it serial 101");
  expect(find_named_attrib(piece, "anchor") == nullptr, "the anchor stayed on the part");

  expect(api_apply_transf(part, translate_transf(vector(0, 0, 5))).ok(), "move the part up 5");
  auto* anchor = static_cast<ATTRIB_GEN_POSITION*>(find_named_attrib(part, "anchor"));
  expect(anchor != nullptr && anchor->value().z() == 5, "the anchor moved with it");

  ENTITY_LIST model;
  model.add(part);
  model.add(piece);
  char* text = nullptr;
  size_t length = 0;
  expect(api_save_entity_list_text(model, save_version_current(), text, length).ok(),
         "save the model as text");
  ENTITY_LIST restored;
  expect(api_restore_entity_list_text(text, length, restored).ok(), "restore it");
  kora_delete(text);
  expect(restored.count() > 0 && count_named(restored[0], "material") == 1,
         "the restored part carries its material");

  // Delete what belongs to no owner; the attributes go with their owners.
  // Pick first: a deletion may destroy attributes that `restored` lists.
  for (int i = 0; i < restored.count(); ++i) {
    if (restored[i]->owner() == nullptr) model.add(restored[i]);
  }
  for (int i = 0; i < model.count(); ++i) api_delete_entity(model[i]);
  api_clear_history();
  expect(free_list_blocks_in_use() == blocks_at_start, "nothing is left in use");
  if (!api_terminate_generic_attributes().ok()) ++failures;
  std::printf("generic family: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
