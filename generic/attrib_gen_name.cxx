#include "generic/attrib_gen_name.hxx"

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

// Calls a custom action function. An exception must not travel on through
// the kernel's frames, which keep their state by error marks alone: it is
// caught here, and once out of the handler the kernel error
// KERNEL_API_FAILED is raised in its place, so that the kernel fails the
// operation and rolls it back as for any error. A platform exception (the
// kernel's translator threw KORA_C_Exception: a fault in the function) is
// handed to processMSVCException, as the API frame does with one from its
// body: the kernel's own error for it then fails the operation, or, when
// the kernel lets it pass, the action ends there. A kernel error raised by
// the function travels on unchanged. With no return point armed there is
// no kernel frame to pass (the application called the owner-change
// operation itself): the exception goes on to it.
template <class Call>
void run_custom_action(const Call& call) {
  bool threw = false;
  bool platform_exception = false;
  unsigned int code = 0;
  try {
    call();
  } catch (KORA_C_Exception caught) {
    if (error_mark.flag == 0) throw;
    platform_exception = true;
    code = caught.code;
  } catch (...) {
    if (error_mark.flag == 0) throw;
    threw = true;
  }
  if (platform_exception) processMSVCException(code);
  if (threw) sys_error(KERNEL_API_FAILED);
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

const enum_table& split_action_table() { return tables.split.get(); }
const enum_table& merge_action_table() { return tables.merge.get(); }
const enum_table& trans_action_table() { return tables.trans.get(); }

// Runs first in the unit's static initialisation: the registry starts
// empty (and is emptied again at unload), then the tables get their lists.
// enum_table is trivially destructible: unload has nothing to undo for it.
void gen_name_unit_prologue() {
  custom_method_list = nullptr;
  ga_atexit_add(clear_custom_methods, "ATTRIB_GEN_NAME", "custom actions");
  // Built once: a later start-up finds them built with the same lists.
  if (!tables.split.live()) tables.split.construct(split_action_entries);
  if (!tables.merge.live()) tables.merge.construct(merge_action_entries);
  if (!tables.trans.live()) tables.trans.construct(trans_action_entries);
}

}  // namespace

void get_attrib_enum_tables(const enum_table*& split, const enum_table*& merge,
                            const enum_table*& trans) {
  split = &split_action_table();
  merge = &merge_action_table();
  trans = &trans_action_table();
}

// ---------------------------------------------------------------------------
// ATTRIB_GEN_NAME.

GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(ATTRIB_GEN_NAME, ATTRIB_GENERIC, 3, "name_attrib",
                                        gen_name_unit_prologue)

ATTRIB_GEN_NAME::ATTRIB_GEN_NAME()
    : ATTRIB_GENERIC(nullptr),
      split_act(SPLIT_KEEP),
      merge_act(MERGE_KEEP_KEPT),
      trans_act(TRANS_IGNORE),
      name_text(nullptr) {}

ATTRIB_GEN_NAME::ATTRIB_GEN_NAME(ENTITY* owner, const char* name, ::split_action split,
                                 ::merge_action merge, ::trans_action trans)
    : ATTRIB_GENERIC(owner),
      split_act(split),
      merge_act(merge),
      trans_act(trans),
      name_text(nullptr) {
  assign_name(name);
}

ATTRIB_GEN_NAME::~ATTRIB_GEN_NAME() {
  check_destroy();
  kora_delete(name_text);
}

void ATTRIB_GEN_NAME::assign_name(const char* text) {
  ga_replace_text(name_text, text);
}

void ATTRIB_GEN_NAME::set_name(const char* new_name) {
  backup();
  assign_name(new_name);
}

ATTRIB_GEN_NAME* ATTRIB_GEN_NAME::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_NAME(new_owner, name_text, split_act, merge_act, trans_act);
}

void ATTRIB_GEN_NAME::do_transform(const transf&) {}

void ATTRIB_GEN_NAME::split_owner(ENTITY* new_entity) {
  switch (split_act) {
    case SPLIT_LOSE:
      lose();
      return;
    case SPLIT_KEEP:
      return;
    case SPLIT_COPY: {
      ATTRIB_GEN_NAME* copy = duplicate(new_entity);
      if (copy != nullptr) split_attrib(this, copy);
      return;
    }
    case SPLIT_CUSTOM: {
      custom_method_entry* e = find_custom_entry(name_text);
      if (e != nullptr && e->split_fn != nullptr)
        run_custom_action([&] { e->split_fn(this, new_entity); });
      return;
    }
  }
}

void ATTRIB_GEN_NAME::merge_owner(ENTITY* other_entity, int owner_lost) {
  switch (merge_act) {
    case MERGE_LOSE:
      lose();
      return;
    case MERGE_KEEP_KEPT:
      return;
    case MERGE_KEEP_LOST:
      if (owner_lost)
        move(other_entity);
      else
        lose();
      return;
    case MERGE_KEEP_ONE:
      if (!owner_lost) return;
      if (find_named_attrib(other_entity, name_text) != nullptr) return;
      move(other_entity);
      return;
    case MERGE_KEEP_ALL:
      if (owner_lost) move(other_entity);
      return;
    case MERGE_CUSTOM: {
      custom_method_entry* e = find_custom_entry(name_text);
      if (e != nullptr && e->merge_fn != nullptr)
        run_custom_action([&] { e->merge_fn(this, other_entity, owner_lost); });
      return;
    }
  }
}

void ATTRIB_GEN_NAME::trans_owner(const transf& t) {
  switch (trans_act) {
    case TRANS_LOSE:
      lose();
      return;
    case TRANS_IGNORE:
      return;
    case TRANS_APPLY:
      trans_attrib(this, t);
      do_transform(t);
      return;
    case TRANS_CUSTOM: {
      custom_method_entry* e = find_custom_entry(name_text);
      if (e != nullptr && e->trans_fn != nullptr) run_custom_action([&] { e->trans_fn(this, t); });
      return;
    }
  }
}

void ATTRIB_GEN_NAME::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GENERIC::save_common(list);
  // Files older than version 200 hold the actions as plain integers; the
  // version test is made here so that the record's form does not depend on
  // how the kernel's write_enum treats old versions.
  if (save_version_number >= 200) {
    write_enum(split_act, split_action_table());
    write_enum(merge_act, merge_action_table());
    write_enum(trans_act, trans_action_table());
  } else {
    write_int(split_act);
    write_int(merge_act);
    write_int(trans_act);
  }
  write_string(name_text == nullptr ? "" : name_text);
}

void ATTRIB_GEN_NAME::restore_common() {
  ATTRIB_GENERIC::restore_common();
  split_act = static_cast<::split_action>(read_enum(split_action_table()));
  merge_act = static_cast<::merge_action>(read_enum(merge_action_table()));
  trans_act = static_cast<::trans_action>(read_enum(trans_action_table()));
  int length = 0;
  char* text = read_string(length);
  kora_delete(name_text);
  name_text = text;
}

void ATTRIB_GEN_NAME::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_NAME* from) {
  ATTRIB_GENERIC::copy_common(list, from);
  split_act = from->split_act;
  merge_act = from->merge_act;
  trans_act = from->trans_act;
  assign_name(from->name_text);
}

void ATTRIB_GEN_NAME::fixup_copy(ATTRIB_GEN_NAME* copy) const {
  ATTRIB_GENERIC::fixup_copy(copy);
  // The member-wise copy shares this attribute's text; give it its own.
  copy->name_text = nullptr;
  copy->assign_name(name_text);
}

void ATTRIB_GEN_NAME::debug_ent(FILE* fp) const {
  ATTRIB_GENERIC::debug_ent(fp);
  debug_string("split action", split_action_table().name_of(split_act), fp);
  debug_string("merge action", merge_action_table().name_of(merge_act), fp);
  debug_string("trans action", trans_action_table().name_of(trans_act), fp);
  debug_string("name", name_text, fp);
}

// ---------------------------------------------------------------------------
// Finders.

namespace {

// The first generic named attribute from `a` on (inclusive) whose name
// matches.
ATTRIB_GEN_NAME* first_match_from(ATTRIB* a, const char* name) {
  for (; a != nullptr;
       a = find_next_attrib(a, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1)) {
    ATTRIB_GEN_NAME* named = static_cast<ATTRIB_GEN_NAME*>(a);
    if (ga_names_equal(named->name(), name)) return named;
  }
  return nullptr;
}

}  // namespace

ATTRIB_GEN_NAME* find_named_attrib(const ENTITY* entity, const char* name) {
  return first_match_from(find_attrib(entity, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1),
                          name);
}

ATTRIB_GEN_NAME* find_next_named_attrib(const ATTRIB_GEN_NAME* attrib) {
  if (attrib == nullptr) return nullptr;
  return first_match_from(
      find_next_attrib(attrib, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1),
      attrib->name());
}
