/*
 * Takes arbitrary bytes through a round trip and returns what went wrong as a string. If the input
 * restores, the model is saved and restored again as text and as binary, and its top-level
 * entities are copied. These models live side by side until one deletion at the end, after which
 * both block counters must match the values read at the start. Later stages set the failure only
 * while it is empty, so the earliest finding is the one returned.
 */
#include "fuzz/restore_check.hxx"

#include <cassert>
#include <vector>

#include "fuzz/api_driver.hxx"
#include "standin/standin.hxx"

namespace {

// Restores `text`; the entities in record order, or the error.
outcome restore(const std::string& text, std::vector<ENTITY*>& entities) {
  // The list is local, so whatever storage it holds is released before check_restore compares the
  // counters.
  ENTITY_LIST list;
  outcome result = api_restore_entity_list_text(text.data(), text.size(), list);
  // Runs after an error too, which lets the caller see whether a refused restore left entities in
  // the list.
  for (int i = 0; i < list.count(); ++i) entities.push_back(list[i]);
  return result;
}

// Deletes the top-level entities of the list, and what they refer to.
void delete_tops(const std::vector<ENTITY*>& entities) {
  std::vector<ENTITY*> tops;
  for (ENTITY* e : entities) {
    // Attributes are left out because they go with their owner.
    if (e->owner() == nullptr) tops.push_back(e);
  }
  add_referenced_tops(tops);
  for (ENTITY* e : tops) {
    if (e->is_alive()) api_delete_entity(e);
  }
}

}  // namespace

std::string check_restore(const uint8_t* data, size_t size, bool* restored) {
  // Started: the component started the kernel more often than it stopped it.
  assert(kernel_initialize_calls() > kernel_terminate_calls());
  if (restored != nullptr) *restored = false;
  // Stays off on return; callers that need the history must enable it again.
  history_set_enabled(false);
  const long blocks = kora_live_blocks();
  const long free_blocks = free_list_blocks_in_use();
  // Built with an explicit size, so zero bytes in binary input are kept.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string failure;

  std::vector<ENTITY*> first;
  outcome result = restore(text, first);
  if (!result.ok()) {
    if (result.error_number != KERNEL_BAD_SAVE_FILE)
      failure = std::string("refused with another error: ") + find_err_mess(result.error_number);
    else if (!first.empty())
      failure = "a refused text left entities in the list";
  } else {
    if (restored != nullptr) *restored = true;
    const std::string saved = saved_text(first);
    std::vector<ENTITY*> second;
    // Runs even if saving failed and the string holds only the error message. The chain below
    // tests for that prefix (12 characters) first, so the save is reported rather than the restore
    // that follows from it.
    outcome again = restore(saved, second);
    if (saved.compare(0, 12, "save failed:") == 0) {
      failure = "the restored model does not save: " + saved;
    } else if (!again.ok()) {
      failure =
          "its saved text does not restore: " + std::string(find_err_mess(again.error_number)) +
          "\n" + saved;
    } else if (saved_text(second) != saved) {
      failure =
          "restored again, it saves to another text:\n" + saved + "then\n" + saved_text(second);
    }
    // The same model through the binary format: it restores to the model
    // that saves to the same text, and its binary data to the same bytes.
    std::vector<ENTITY*> third;
    // Saved from the first model, so this path does not depend on the second restore.
    const std::string binary = saved_data(first, SAVE_FORMAT_BINARY);
    if (failure.empty()) {
      outcome from_binary = restore(binary, third);
      if (binary.compare(0, 12, "save failed:") == 0)
        failure = "the restored model does not save as binary: " + binary;
      else if (!from_binary.ok())
        failure = "its binary data does not restore: " +
                  std::string(find_err_mess(from_binary.error_number));
      else if (saved_text(third) != saved)
        failure = "restored from binary, it saves to another text:\n" + saved + "then\n" +
                  saved_text(third);
      else if (saved_data(third, SAVE_FORMAT_BINARY) != binary)
        failure = "restored from binary, it saves to other binary data";
    }
    std::vector<ENTITY*> copies;
    for (ENTITY* e : first) {
      // An attribute is copied with its owner, not alone. After a failure the loop makes no more
      // copies.
      if (e->owner() != nullptr || !failure.empty()) continue;
      ENTITY* copy = nullptr;
      outcome copied = api_copy_entity(e, copy);
      if (!copied.ok()) {
        failure =
            std::string("a restored entity does not copy: ") + find_err_mess(copied.error_number);
        continue;
      }
      copies.push_back(copy);
    }
    // All at once: a copy may refer to the entities it was copied from.
    std::vector<ENTITY*> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    all.insert(all.end(), copies.begin(), copies.end());
    delete_tops(all);
  }
  // Blocks still held by the history would count as left behind, so it is emptied before the
  // comparison.
  api_clear_history();
  // Tests for equality, so a count that dropped fails too: 12 blocks before and 15 now reports 3,
  // 12 and 10 reports -2.
  if (failure.empty() && (kora_live_blocks() != blocks || free_list_blocks_in_use() != free_blocks))
    failure = "blocks left behind: " + std::to_string(kora_live_blocks() - blocks) + " kora_new, " +
              std::to_string(free_list_blocks_in_use() - free_blocks) + " free-list";
  return failure;
}
