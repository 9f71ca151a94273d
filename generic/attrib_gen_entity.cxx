#include "generic/attrib_gen_entity.hxx"


GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_ENTITY, ATTRIB_GEN_NAME, 4, "entity_attrib")

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY() : refers_outside_copy_(false) {}

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY(ENTITY* owner, const char* name, ENTITY* value,
                                     ::split_action split, ::merge_action merge,
                                     ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), refers_outside_copy_(false) {
  ref_.set(this, value);
}

ATTRIB_GEN_ENTITY::~ATTRIB_GEN_ENTITY() {
  check_destroy();
  ref_.release(this);
}

void ATTRIB_GEN_ENTITY::set_value(ENTITY* value) {
  backup();
  ref_.set(this, value);
}

// The member-wise copy shares this attribute's link; where it has none yet,
// it gets one now for the copy to share.
void ATTRIB_GEN_ENTITY::fixup_copy(ATTRIB_GEN_ENTITY* copy) const {
  ATTRIB_GEN_NAME::fixup_copy(copy);
  ref_.share_link(this, copy->ref_);
}

void ATTRIB_GEN_ENTITY::roll_notify(int event, ENTITY* other) {
  ATTRIB_GEN_NAME::roll_notify(event, other);
  ref_.resync();
}

ATTRIB_GEN_NAME* ATTRIB_GEN_ENTITY::duplicate(ENTITY* new_owner) const {
  // An attribute cannot be copied without its owner: the new piece refers
  // to the same one. api_copy_entity leaves `copy` null when it fails; its
  // outcome is otherwise of no interest here.
  ENTITY* value = ref_.get();
  ENTITY* copy = nullptr;
  if (value != nullptr && value->owner() != nullptr) copy = value;
  else if (value != nullptr) api_copy_entity(value, copy);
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
  refers_outside_copy_ = value != nullptr && index < 0;
  // The list index stands in the pointer field until fix_common.
  ref_.store_index(refers_outside_copy_ ? value : index_in_pointer_field(index));
}

void ATTRIB_GEN_ENTITY::fix_common(ENTITY** array) {
  ATTRIB_GEN_NAME::fix_common(array);
  ENTITY* value = refers_outside_copy_ ? ref_.stored() : read_array(array, ref_.stored());
  refers_outside_copy_ = false;
  ref_.store_index(nullptr);
  ref_.set(this, value);
}

void ATTRIB_GEN_ENTITY::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_new_pointer("value", ref_.get(), fp);
}
