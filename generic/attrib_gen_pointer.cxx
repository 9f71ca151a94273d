#include "generic/attrib_gen_pointer.hxx"

namespace {

// Whether the values of ATTRIB_GEN_POINTERs awaiting fix_pointers are saved
// indices (after a restore) or entities already (after a copy).
bool pointer_value_needs_fix = false;

void gen_pointer_unit_prologue() { pointer_value_needs_fix = false; }

}  // namespace

GA_DEFINE_ATTRIB_PROTOCOL_WITH_PROLOGUE(ATTRIB_GEN_POINTER, ATTRIB_GEN_NAME, 4,
                                        "pointer_attrib", gen_pointer_unit_prologue)

ATTRIB_GEN_POINTER::ATTRIB_GEN_POINTER() : value_(nullptr) {}

ATTRIB_GEN_POINTER::ATTRIB_GEN_POINTER(ENTITY* owner, const char* name, ENTITY* value,
                                       ::split_action split, ::merge_action merge,
                                       ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}

ATTRIB_GEN_POINTER::~ATTRIB_GEN_POINTER() { check_destroy(); }

bool ATTRIB_GEN_POINTER::value_needs_fix() { return pointer_value_needs_fix; }

void ATTRIB_GEN_POINTER::set_value(ENTITY* value) {
  backup();
  value_ = value;
}

ATTRIB_GEN_NAME* ATTRIB_GEN_POINTER::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_POINTER(new_owner, name_text, value_, split_act, merge_act,
                                trans_act);
}

void ATTRIB_GEN_POINTER::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_ptr(value_, list);
}

void ATTRIB_GEN_POINTER::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  value_ = read_ptr();
  pointer_value_needs_fix = true;
}

void ATTRIB_GEN_POINTER::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_POINTER* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  value_ = from->value_;
  pointer_value_needs_fix = false;
}

void ATTRIB_GEN_POINTER::fix_common(ENTITY** array) {
  ATTRIB_GEN_NAME::fix_common(array);
  if (pointer_value_needs_fix) value_ = read_array(array, value_);
}

void ATTRIB_GEN_POINTER::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_new_pointer("value", value_, fp);
}
