/*
 * Carries one double through editing, splitting, saving and copying. Each step that involves the
 * base class lets ATTRIB_GEN_NAME do its part first and then handles the number.
 */
#include "generic/attrib_gen_real.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_REAL, "real_attrib")

ATTRIB_GEN_REAL::ATTRIB_GEN_REAL() : value_(0.0) {}

ATTRIB_GEN_REAL::ATTRIB_GEN_REAL(ENTITY* owner, const char* name, double value,
                                 ::split_action split, ::merge_action merge,
                                 ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}

GA_DESTRUCTOR ATTRIB_GEN_REAL::~ATTRIB_GEN_REAL() { check_destroy(); }

void ATTRIB_GEN_REAL::set_value(double value) {
  // The backup must precede the assignment; taken afterwards, it would hold the new value and a
  // rollback could not bring the old one back.
  backup();
  value_ = value;
}

ATTRIB_GEN_NAME* ATTRIB_GEN_REAL::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_REAL(new_owner, name(), value_, split_act, merge_act, trans_act);
}

void ATTRIB_GEN_REAL::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_real(value_);
}

void ATTRIB_GEN_REAL::restore_common() {
  // Reads in the order save_common writes, base part before the number; swapped, read_real would
  // consume the base class's data.
  ATTRIB_GEN_NAME::restore_common();
  value_ = read_real();
}

void ATTRIB_GEN_REAL::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_REAL* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  value_ = from->value_;
}

void ATTRIB_GEN_REAL::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_real("value", value_, fp);
}
