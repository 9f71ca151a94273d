#include "named/nmv_attr.hxx"

#include "named/nm_search.hxx"
#include "named/nm_values.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_VEC_ATTRIB, "named_vec_attribute")

NAMED_VEC_ATTRIB::NAMED_VEC_ATTRIB() : value_(0.0, 0.0, 0.0) {}

NAMED_VEC_ATTRIB::NAMED_VEC_ATTRIB(ENTITY* owner, const char* name, const vector& value)
    : NAMED_ATTRIB(owner, name), value_(value) {}

NAMED_VEC_ATTRIB::~NAMED_VEC_ATTRIB() { check_destroy(); }

// The kernel's own trans_owner is not called: moving the value is all a
// transform does to this attribute.
void NAMED_VEC_ATTRIB::trans_owner(const transf& t) {
  backup();
  value_ *= t;
}

void NAMED_VEC_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  NAMED_ATTRIB::save_common(list);
  write_vector(value_);
}

void NAMED_VEC_ATTRIB::restore_common() {
  NAMED_ATTRIB::restore_common();
  value_ = read_vector();
}

void NAMED_VEC_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_VEC_ATTRIB* from) {
  NAMED_ATTRIB::copy_common(list, from);
  value_ = from->value_;
}

void NAMED_VEC_ATTRIB::debug_ent(FILE* fp) const {
  NAMED_ATTRIB::debug_ent(fp);
  debug_title("value", fp);
  if (fp == nullptr) return;
  value_.debug(fp);
  debug_newline(fp);
}

namespace {

bool holds_vector(const NAMED_ATTRIB* attribute, const vector& value) {
  return is_NAMED_VEC_ATTRIB(attribute) &&
         ga_triples_match(value, static_cast<const NAMED_VEC_ATTRIB*>(attribute)->value());
}

}  // namespace

NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const vector& value) {
  return ga_find_valued<holds_vector>(entity, name, value);
}

outcome add_named_attribute(ENTITY* entity, const char* name, const vector& value) {
  return GA_ADD_VALUED(NAMED_VEC_ATTRIB, entity, name, value);
}

outcome remove_named_attribute(ENTITY* entity, const char* name, const vector& value) {
  return GA_REMOVE_VALUED(entity, name, value, holds_vector);
}
