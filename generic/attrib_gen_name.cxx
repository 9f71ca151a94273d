#include "generic/attrib_gen_name.hxx"

#include "core/ga_name_index.hxx"
#include "core/ga_text.hxx"
#include "generic/ga_actions.hxx"
#include "kernel/memory.hxx"

namespace {

// Runs first in the unit's static initialisation: the custom action
// registry starts empty and the action tables get their lists; both are
// released again at unload.
void gen_name_unit_prologue() { ga_actions_unit_init(); }

}  // namespace

// ---------------------------------------------------------------------------
// ATTRIB_GEN_NAME.

GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(ATTRIB_GEN_NAME, "name_attrib", gen_name_unit_prologue)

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

GA_DESTRUCTOR ATTRIB_GEN_NAME::~ATTRIB_GEN_NAME() {
  check_destroy();
  kora_delete(name_text);
}

void ATTRIB_GEN_NAME::assign_name(const char* text) { ga_replace_text(name_text, text); }

void ATTRIB_GEN_NAME::set_name(const char* new_name) {
  backup();
  assign_name(new_name);
  ga_index_note_changed(entity());
}

// A step of the history may bring the attribute back into a chain, move it,
// or give it back an earlier name: the owner's index cannot follow that.
void ATTRIB_GEN_NAME::roll_notify(int event, ENTITY* other) {
  ATTRIB_GENERIC::roll_notify(event, other);
  ga_index_note_changed(entity());
}

ATTRIB_GEN_NAME* ATTRIB_GEN_NAME::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_NAME(new_owner, name(), split_act, merge_act, trans_act);
}

void ATTRIB_GEN_NAME::do_transform(const transf&) {}

namespace {

// Whether `e` is part of the model: neither it nor an entity it hangs on
// has been lost. The kernel leaves an attribute made for any other owner
// unattached.
bool in_model(const ENTITY* e) {
  if (e == nullptr) return false;
  for (; e != nullptr; e = e->owner()) {
    if (!e->is_alive()) return false;
  }
  return true;
}

}  // namespace

void ATTRIB_GEN_NAME::split_owner(ENTITY* new_entity) {
  switch (split_act) {
    case SPLIT_LOSE:
      lose();
      return;
    case SPLIT_KEEP:
      return;
    case SPLIT_COPY: {
      // A piece out of the model (lost by a custom action the split ran
      // before this attribute) gets no copy: it would stay unattached, and
      // nothing would ever lose it.
      if (!in_model(new_entity)) return;
      ATTRIB_GEN_NAME* copy = duplicate(new_entity);
      if (copy != nullptr) split_attrib(this, copy);
      return;
    }
    case SPLIT_CUSTOM: {
      if (split_method_fn fn = ga_custom_split(name()))
        ga_run_custom_action([&] { fn(this, new_entity); });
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
      if (find_named_attrib(other_entity, name()) != nullptr) return;
      move(other_entity);
      return;
    case MERGE_KEEP_ALL:
      if (owner_lost) move(other_entity);
      return;
    case MERGE_CUSTOM: {
      if (merge_method_fn fn = ga_custom_merge(name()))
        ga_run_custom_action([&] { fn(this, other_entity, owner_lost); });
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
      if (trans_method_fn fn = ga_custom_trans(name())) ga_run_custom_action([&] { fn(this, t); });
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
  write_string(name() == nullptr ? "" : name());
}

void ATTRIB_GEN_NAME::restore_common() {
  ATTRIB_GENERIC::restore_common();
  split_act = static_cast<::split_action>(read_enum(split_action_table()));
  merge_act = static_cast<::merge_action>(read_enum(merge_action_table()));
  trans_act = static_cast<::trans_action>(read_enum(trans_action_table()));
  int length = 0;
  ga_adopt_text(name_text, read_string(length));
  ga_index_note_changed(entity());
}

void ATTRIB_GEN_NAME::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_NAME* from) {
  ATTRIB_GENERIC::copy_common(list, from);
  split_act = from->split_act;
  merge_act = from->merge_act;
  trans_act = from->trans_act;
  assign_name(from->name());
}

void ATTRIB_GEN_NAME::fixup_copy(ATTRIB_GEN_NAME* copy) const {
  // The member-wise copy shares this attribute's name: it lets go of it
  // before anything may raise, then gets a text of its own.
  copy->name_text = nullptr;
  ATTRIB_GENERIC::fixup_copy(copy);
  copy->assign_name(name());
}

void ATTRIB_GEN_NAME::debug_ent(FILE* fp) const {
  ATTRIB_GENERIC::debug_ent(fp);
  debug_string("split action", split_action_table().name_of(split_act), fp);
  debug_string("merge action", merge_action_table().name_of(merge_act), fp);
  debug_string("trans action", trans_action_table().name_of(trans_act), fp);
  debug_string("name", name(), fp);
}

// ---------------------------------------------------------------------------
// Finders.

namespace {

// The generic family as the finds see it: ATTRIB_GEN_NAME and below, found
// by the kernel's searches for ATTRIB_GENERIC_TYPE at level 2 and
// ATTRIB_GEN_NAME_TYPE at level 3; a null name matches only an unnamed
// attribute.
struct generic_types {
  static int level2() { return ATTRIB_GENERIC_TYPE; }
  static int level3() { return ATTRIB_GEN_NAME_TYPE; }
};
using generic_names =
    ga_name_family_of<ATTRIB_GEN_NAME, generic_types, 0, false, is_ATTRIB_GEN_NAME>;

}  // namespace

ATTRIB_GEN_NAME* find_named_attrib(const ENTITY* entity, const char* name) {
  return static_cast<ATTRIB_GEN_NAME*>(
      ga_find_by_name<generic_names>(entity, name, ga_find_from::head));
}

ATTRIB_GEN_NAME* find_next_named_attrib(const ATTRIB_GEN_NAME* attrib) {
  if (attrib == nullptr) return nullptr;
  return static_cast<ATTRIB_GEN_NAME*>(
      ga_find_by_name<generic_names>(attrib, attrib->name(), ga_find_from::after));
}
