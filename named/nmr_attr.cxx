/*
 * Carries one double beside the inherited name through save, restore, copy and debug output, after
 * NAMED_ATTRIB's own part. The find and remove share holds_real, so they agree on what counts as
 * equal. The add stores the value as given, with no rounding to the tolerance.
 */
#include "named/nmr_attr.hxx"

#include "named/nm_search.hxx"
#include "named/nm_values.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_REAL_ATTRIB, "named_real_attribute")

NAMED_REAL_ATTRIB::NAMED_REAL_ATTRIB() : value_(0.0) {}

NAMED_REAL_ATTRIB::NAMED_REAL_ATTRIB(ENTITY* owner, const char* name, double value)
    : NAMED_ATTRIB(owner, name), value_(value) {}

GA_DESTRUCTOR NAMED_REAL_ATTRIB::~NAMED_REAL_ATTRIB() { check_destroy(); }

void NAMED_REAL_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  NAMED_ATTRIB::save_common(list);
  write_real(value_);
}

void NAMED_REAL_ATTRIB::restore_common() {
  NAMED_ATTRIB::restore_common();
  value_ = read_real();
}

void NAMED_REAL_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_REAL_ATTRIB* from) {
  NAMED_ATTRIB::copy_common(list, from);
  value_ = from->value_;
}

void NAMED_REAL_ATTRIB::debug_ent(FILE* fp) const {
  NAMED_ATTRIB::debug_ent(fp);
  debug_real("value", value_, fp);
}

namespace {

// The resolution is read for every attribute tested, not once per search.
bool holds_real(const NAMED_ATTRIB* attribute, double value) {
  // An int attribute of the same name also reaches this test; it must be turned away before the
  // cast.
  if (!is_NAMED_REAL_ATTRIB(attribute)) return false;
  return ga_reals_match(value, static_cast<const NAMED_REAL_ATTRIB*>(attribute)->value());
}

}  // namespace

NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, double value) {
  return ga_find_valued<holds_real>(entity, name, value);
}

outcome add_named_attribute(ENTITY* entity, const char* name, double value) {
  return GA_ADD_VALUED(NAMED_REAL_ATTRIB, entity, name, value);
}

// One call can lose attributes with slightly different values, since each is compared with the
// given value and not with the others.
outcome remove_named_attribute(ENTITY* entity, const char* name, double value) {
  return GA_REMOVE_VALUED(entity, name, value, holds_real);
}
