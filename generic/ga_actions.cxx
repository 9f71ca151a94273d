#include "generic/ga_actions.hxx"

#include <cstring>
#include <type_traits>

#include "core/ga_runtime.hxx"
#include "core/ga_text.hxx"

// ---------------------------------------------------------------------------
// Custom action registry.
//
// One entry per distinct name (null counts as a name of its own), newest at
// the head. An entry and its copy of the name are one kora_new block, so a
// registration either happens completely or, when the allocation fails,
// not at all. Entries stay until the library is unloaded.

namespace {

struct custom_method_entry {
  custom_method_entry* next;
  char* name;  // points just past the entry inside the same block, or null
  split_method_fn split_fn;
  merge_method_fn merge_fn;
  trans_method_fn trans_fn;
};

custom_method_entry* custom_method_list = nullptr;

custom_method_entry* find_custom_entry(const char* name) {
  for (custom_method_entry* e = custom_method_list; e != nullptr; e = e->next) {
    if (ga_names_equal(e->name, name)) return e;
  }
  return nullptr;
}

custom_method_entry* find_or_add_custom_entry(const char* name) {
  custom_method_entry* found = find_custom_entry(name);
  if (found != nullptr) return found;
  size_t name_bytes = name == nullptr ? 0 : std::strlen(name) + 1;
  // May raise a kernel error; nothing is linked before it returns.
  void* block = kora_new(sizeof(custom_method_entry) + name_bytes);
  custom_method_entry* e = static_cast<custom_method_entry*>(block);
  e->name = nullptr;
  if (name != nullptr) {
    e->name = reinterpret_cast<char*>(e + 1);
    std::memcpy(e->name, name, name_bytes);
  }
  e->split_fn = nullptr;
  e->merge_fn = nullptr;
  e->trans_fn = nullptr;
  e->next = custom_method_list;
  custom_method_list = e;
  return e;
}

void clear_custom_methods() {
  while (custom_method_list != nullptr) {
    custom_method_entry* next = custom_method_list->next;
    kora_delete(custom_method_list);
    custom_method_list = next;
  }
}

}  // namespace

split_method_fn set_split_method(const char* name, split_method_fn fn) {
  custom_method_entry* e = find_or_add_custom_entry(name);
  split_method_fn before = e->split_fn;
  e->split_fn = fn;
  return before;
}

merge_method_fn set_merge_method(const char* name, merge_method_fn fn) {
  custom_method_entry* e = find_or_add_custom_entry(name);
  merge_method_fn before = e->merge_fn;
  e->merge_fn = fn;
  return before;
}

trans_method_fn set_trans_method(const char* name, trans_method_fn fn) {
  custom_method_entry* e = find_or_add_custom_entry(name);
  trans_method_fn before = e->trans_fn;
  e->trans_fn = fn;
  return before;
}

// ---------------------------------------------------------------------------
// Action enum tables.

namespace {

const enum_entry split_action_entries[] = {
    {SPLIT_LOSE, "lose"}, {SPLIT_KEEP, "keep"}, {SPLIT_COPY, "copy"},
    {SPLIT_CUSTOM, "custom"}, {-9999, nullptr}};

const enum_entry merge_action_entries[] = {
    {MERGE_LOSE, "lose"},          {MERGE_KEEP_KEPT, "keep_kept"},
    {MERGE_KEEP_LOST, "keep_lost"}, {MERGE_KEEP_ONE, "keep_one"},
    {MERGE_KEEP_ALL, "keep_all"},  {MERGE_CUSTOM, "custom"},
    {-9999, nullptr}};

const enum_entry trans_action_entries[] = {
    {TRANS_LOSE, "lose"}, {TRANS_IGNORE, "ignore"}, {TRANS_APPLY, "apply"},
    {TRANS_CUSTOM, "custom"}, {-9999, nullptr}};

// The table objects are built in place by the unit's initialisation: an
// enum_table has a constructor that runs at C++ static initialisation, and
// nothing orders that against the load-time unit table, so a plain global
// could be reset after the unit pointed it at its list.
static_assert(std::is_trivially_destructible<enum_table>::value,
              "the action tables are never destroyed");

struct action_tables {
  ga_slot<enum_table> split;
  ga_slot<enum_table> merge;
  ga_slot<enum_table> trans;
};
action_tables tables;

}  // namespace

void ga_actions_unit_init() {
  custom_method_list = nullptr;
  ga_atexit_add(clear_custom_methods, "ATTRIB_GEN_NAME", "custom actions");
  // Built once: a later start-up finds them built with the same lists.
  if (!tables.split.live()) tables.split.construct(split_action_entries);
  if (!tables.merge.live()) tables.merge.construct(merge_action_entries);
  if (!tables.trans.live()) tables.trans.construct(trans_action_entries);
}

split_method_fn ga_custom_split(const char* name) {
  const custom_method_entry* e = find_custom_entry(name);
  return e != nullptr ? e->split_fn : nullptr;
}

merge_method_fn ga_custom_merge(const char* name) {
  const custom_method_entry* e = find_custom_entry(name);
  return e != nullptr ? e->merge_fn : nullptr;
}

trans_method_fn ga_custom_trans(const char* name) {
  const custom_method_entry* e = find_custom_entry(name);
  return e != nullptr ? e->trans_fn : nullptr;
}

const enum_table& split_action_table() { return tables.split.get(); }
const enum_table& merge_action_table() { return tables.merge.get(); }
const enum_table& trans_action_table() { return tables.trans.get(); }

void get_attrib_enum_tables(const enum_table*& split, const enum_table*& merge,
                            const enum_table*& trans) {
  split = &split_action_table();
  merge = &merge_action_table();
  trans = &trans_action_table();
}

