#include "generic/attrib_gen_entity.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_ENTITY, "entity_attrib")

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY() {}

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY(ENTITY* owner, const char* name, ENTITY* value,
                                     ::split_action split, ::merge_action merge,
                                     ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans) {
  ref_.set(value);
}

GA_DESTRUCTOR ATTRIB_GEN_ENTITY::~ATTRIB_GEN_ENTITY() {
  check_destroy();
  ref_.release();
}

void ATTRIB_GEN_ENTITY::set_value(ENTITY* value) {
  backup();
  ref_.set(value);
}

// The member-wise copy holds this attribute's entity; it is registered as
// a holder of its own.
void ATTRIB_GEN_ENTITY::fixup_copy(ATTRIB_GEN_ENTITY* copy) const {
  ATTRIB_GEN_NAME::fixup_copy(copy);
  copy->ref_.register_copy();
}

void ATTRIB_GEN_ENTITY::roll_notify(int event, ENTITY* other) {
  ATTRIB_GEN_NAME::roll_notify(event, other);
  if (event == ROLL_STATE_EXCHANGED && other != nullptr)
    ga_reference::exchanged(ref_, static_cast<ATTRIB_GEN_ENTITY*>(other)->ref_);
}

ATTRIB_GEN_NAME* ATTRIB_GEN_ENTITY::duplicate(ENTITY* new_owner) const {
  // An attribute cannot be copied without its owner: the new piece refers
  // to the same one. api_copy_entity leaves `copy` null when it fails; its
  // outcome is otherwise of no interest here.
  ENTITY* value = ref_.get();
  ENTITY* copy = nullptr;
  if (value != nullptr && value->owner() != nullptr)
    copy = value;
  else if (value != nullptr)
    api_copy_entity(value, copy);
  return new ATTRIB_GEN_ENTITY(new_owner, name(), copy, split_act, merge_act, trans_act);
}

void ATTRIB_GEN_ENTITY::do_transform(const transf& t) {
  if (ENTITY* value = ref_.get()) api_apply_transf(value, t);
}

void ATTRIB_GEN_ENTITY::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_ptr(ref_.get(), list);
}

void ATTRIB_GEN_ENTITY::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  ref_.store_index(read_ptr());
}

// A referenced attribute comes along only with its owner (whose scan adds
// it); a top-level entity is added here.
void ATTRIB_GEN_ENTITY::copy_scan(ENTITY_LIST& list) const {
  ATTRIB_GEN_NAME::copy_scan(list);
  ENTITY* value = ref_.get();
  if (value != nullptr && value->owner() == nullptr) list.add(value);
}

void ATTRIB_GEN_ENTITY::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_ENTITY* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  ENTITY* value = from->ref_.get();
  int index = list.lookup(value);
  // An entity that is not copied along (an attribute whose owner is not
  // copied) is referred to as it is; otherwise the list index stands in the
  // pointer field until fix_common.
  if (value != nullptr && index < 0) {
    ref_.set(value);
    return;
  }
  ref_.store_index(index_in_pointer_field(index));
}

void ATTRIB_GEN_ENTITY::fix_common(ENTITY** array) {
  ATTRIB_GEN_NAME::fix_common(array);
  if (ref_.registered()) return;
  ENTITY* value = read_array(array, ref_.stored());
  ref_.store_index(nullptr);
  ref_.set(value);
}

void ATTRIB_GEN_ENTITY::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_new_pointer("value", ref_.get(), fp);
}
