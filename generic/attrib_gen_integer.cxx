/*
 * Adds one integer to the named generic attribute, with the save, restore, copy and debug steps
 * letting ATTRIB_GEN_NAME do its part before they handle the value.
 */
#include "generic/attrib_gen_integer.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_INTEGER, "integer_attrib")

ATTRIB_GEN_INTEGER::ATTRIB_GEN_INTEGER() : value_(0) {}

ATTRIB_GEN_INTEGER::ATTRIB_GEN_INTEGER(ENTITY* owner, const char* name, int value,
                                       ::split_action split, ::merge_action merge,
                                       ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}

GA_DESTRUCTOR ATTRIB_GEN_INTEGER::~ATTRIB_GEN_INTEGER() { check_destroy(); }

void ATTRIB_GEN_INTEGER::set_value(int value) {
  // Comes before the assignment so that the backup keeps the old value for undo.
  backup();
  value_ = value;
}

ATTRIB_GEN_NAME* ATTRIB_GEN_INTEGER::duplicate(ENTITY* new_owner) const {
  // Reached from split_owner under SPLIT_COPY; the actions are passed on, so the new attribute
  // reacts to later splits as this one does.
  return new ATTRIB_GEN_INTEGER(new_owner, name(), value_, split_act, merge_act, trans_act);
}

void ATTRIB_GEN_INTEGER::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_int(value_);
}

void ATTRIB_GEN_INTEGER::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  // Read last because save_common writes it after the base class's fields.
  value_ = read_int();
}

void ATTRIB_GEN_INTEGER::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_INTEGER* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  value_ = from->value_;
}

void ATTRIB_GEN_INTEGER::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_int("value", value_, fp);
}
