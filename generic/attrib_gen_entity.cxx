#include "generic/attrib_gen_entity.hxx"


GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_ENTITY, ATTRIB_GEN_NAME, 4, "entity_attrib")

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY() : value_(nullptr) {}

ATTRIB_GEN_ENTITY::ATTRIB_GEN_ENTITY(ENTITY* owner, const char* name, ENTITY* value,
                                     ::split_action split, ::merge_action merge,
                                     ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}

ATTRIB_GEN_ENTITY::~ATTRIB_GEN_ENTITY() { check_destroy(); }

void ATTRIB_GEN_ENTITY::set_value(ENTITY* value) {
  backup();
  value_ = value;
}

ATTRIB_GEN_NAME* ATTRIB_GEN_ENTITY::duplicate(ENTITY* new_owner) const {
  // api_copy_entity leaves `copy` null when it fails (a null value, say);
  // its outcome is otherwise of no interest here.
  ENTITY* copy = nullptr;
  api_copy_entity(value_, copy);
  return new ATTRIB_GEN_ENTITY(new_owner, name_text, copy, split_act, merge_act, trans_act);
}

void ATTRIB_GEN_ENTITY::do_transform(const transf& t) { api_apply_transf(value_, t); }

void ATTRIB_GEN_ENTITY::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_ptr(value_, list);
}

void ATTRIB_GEN_ENTITY::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  value_ = read_ptr();
}

void ATTRIB_GEN_ENTITY::copy_scan(ENTITY_LIST& list) const {
  ATTRIB_GEN_NAME::copy_scan(list);
  list.add(value_);
}

void ATTRIB_GEN_ENTITY::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_ENTITY* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  // The list index stands in the pointer field until fix_common.
  value_ = index_in_pointer_field(list.lookup(from->value_));
}

void ATTRIB_GEN_ENTITY::fix_common(ENTITY** array) {
  ATTRIB_GEN_NAME::fix_common(array);
  value_ = read_array(array, value_);
}

void ATTRIB_GEN_ENTITY::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_new_pointer("value", value_, fp);
}
