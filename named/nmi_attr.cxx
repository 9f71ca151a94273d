/*
 * Keeps one int beside the inherited name and carries it through save, restore, copy and debug
 * output, where NAMED_ATTRIB's part runs before the value. The valued find and remove pass
 * holds_int to the shared search code. The add passes the class itself, whose constructor does the
 * attaching.
 */
#include "named/nmi_attr.hxx"

#include "named/nm_search.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_INT_ATTRIB, "named_int_attribute")

NAMED_INT_ATTRIB::NAMED_INT_ATTRIB() : value_(0) {}

NAMED_INT_ATTRIB::NAMED_INT_ATTRIB(ENTITY* owner, const char* name, int value)
    : NAMED_ATTRIB(owner, name), value_(value) {}

GA_DESTRUCTOR NAMED_INT_ATTRIB::~NAMED_INT_ATTRIB() { check_destroy(); }

void NAMED_INT_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  NAMED_ATTRIB::save_common(list);
  write_int(value_);
}

void NAMED_INT_ATTRIB::restore_common() {
  // Reads in the order save_common wrote, base data and then the int; swapping the two would
  // misread the stream.
  NAMED_ATTRIB::restore_common();
  value_ = read_int();
}

void NAMED_INT_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_INT_ATTRIB* from) {
  NAMED_ATTRIB::copy_common(list, from);
  value_ = from->value_;
}

void NAMED_INT_ATTRIB::debug_ent(FILE* fp) const {
  NAMED_ATTRIB::debug_ent(fp);
  debug_int("value", value_, fp);
}

namespace {

bool holds_int(const NAMED_ATTRIB* attribute, int value) {
  // The name search yields every class of the family, so the class test must pass before the cast
  // is valid.
  return is_NAMED_INT_ATTRIB(attribute) &&
         static_cast<const NAMED_INT_ATTRIB*>(attribute)->value() == value;
}

}  // namespace

NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, int value) {
  return ga_find_valued<holds_int>(entity, name, value);
}

outcome add_named_attribute(ENTITY* entity, const char* name, int value) {
  return GA_ADD_VALUED(NAMED_INT_ATTRIB, entity, name, value);
}

outcome remove_named_attribute(ENTITY* entity, const char* name, int value) {
  return GA_REMOVE_VALUED(entity, name, value, holds_int);
}
