#include "generic/attrib_gen_vector.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_VECTOR, "vector_attrib")

ATTRIB_GEN_VECTOR::ATTRIB_GEN_VECTOR() : value_(0.0, 0.0, 0.0) {}

ATTRIB_GEN_VECTOR::ATTRIB_GEN_VECTOR(ENTITY* owner, const char* name, const vector& value,
                                     ::split_action split, ::merge_action merge,
                                     ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_(value) {}

ATTRIB_GEN_VECTOR::~ATTRIB_GEN_VECTOR() { check_destroy(); }

void ATTRIB_GEN_VECTOR::set_value(const vector& value) {
  backup();
  value_ = value;
}

ATTRIB_GEN_NAME* ATTRIB_GEN_VECTOR::duplicate(ENTITY* new_owner) const {
  return new ATTRIB_GEN_VECTOR(new_owner, name(), value_, split_act, merge_act,
                               trans_act);
}

// `t` is a reference and therefore always a transform; there is no "no
// transform" case to test for.
void ATTRIB_GEN_VECTOR::do_transform(const transf& t) {
  backup();
  value_ *= t;
}

void ATTRIB_GEN_VECTOR::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_vector(value_);
}

void ATTRIB_GEN_VECTOR::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  value_ = read_vector();
}

void ATTRIB_GEN_VECTOR::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_VECTOR* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  value_ = from->value_;
}

void ATTRIB_GEN_VECTOR::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_title("value", fp);
  value_.debug(fp);
  debug_newline(fp);
}
