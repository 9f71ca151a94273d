/*
 * Stores a logical as a plain int and saves, restores and copies it unreduced, after
 * NAMED_ATTRIB's own part. The find and remove share holds_truth, which compares truth instead of
 * numbers. The add goes through the shared template and keeps the int as given.
 */
#include "named/nml_attr.hxx"

#include "named/nm_search.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_LOGICAL_ATTRIB, "named_logical_attribute")

NAMED_LOGICAL_ATTRIB::NAMED_LOGICAL_ATTRIB() : value_(0) {}

NAMED_LOGICAL_ATTRIB::NAMED_LOGICAL_ATTRIB(ENTITY* owner, const char* name, int value)
    : NAMED_ATTRIB(owner, name), value_(value) {}

GA_DESTRUCTOR NAMED_LOGICAL_ATTRIB::~NAMED_LOGICAL_ATTRIB() { check_destroy(); }

void NAMED_LOGICAL_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  NAMED_ATTRIB::save_common(list);
  write_int(value_);
}

void NAMED_LOGICAL_ATTRIB::restore_common() {
  NAMED_ATTRIB::restore_common();
  value_ = read_int();
}

void NAMED_LOGICAL_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_LOGICAL_ATTRIB* from) {
  NAMED_ATTRIB::copy_common(list, from);
  value_ = from->value_;
}

void NAMED_LOGICAL_ATTRIB::debug_ent(FILE* fp) const {
  NAMED_ATTRIB::debug_ent(fp);
  // Stored 1 and 5 both print as TRUE, so this output does not show the exact integer.
  debug_string("value", value_ != 0 ? "TRUE" : "FALSE", fp);
}

namespace {

bool holds_truth(const NAMED_ATTRIB* attribute, int value) {
  // Each side is reduced to a truth value before comparing: stored 5 matches an asked 1, which a
  // plain == would reject.
  return is_NAMED_LOGICAL_ATTRIB(attribute) &&
         (static_cast<const NAMED_LOGICAL_ATTRIB*>(attribute)->value() != 0) == (value != 0);
}

}  // namespace

// Has its own name because the int attribute's find_named_attribute already takes exactly these
// parameter types.
NAMED_ATTRIB* find_named_logical_attribute(ENTITY* entity, const char* name, int value) {
  return ga_find_valued<holds_truth>(entity, name, value);
}

outcome add_named_logical_attribute(ENTITY* entity, const char* name, int value) {
  return GA_ADD_VALUED(NAMED_LOGICAL_ATTRIB, entity, name, value);
}

outcome remove_named_logical_attribute(ENTITY* entity, const char* name, int value) {
  return GA_REMOVE_VALUED(entity, name, value, holds_truth);
}
