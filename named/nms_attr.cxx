#include "named/nms_attr.hxx"

#include <cassert>

#include "core/ga_text.hxx"
#include "kernel/memory.hxx"
#include "named/nm_search.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_STRING_ATTRIB, "named_string_attribute")

NAMED_STRING_ATTRIB::NAMED_STRING_ATTRIB() : value_(nullptr) {}

// value_ is null before set_value runs, so that a kernel error raised while
// the text is allocated leaves nothing for the destructor to release.
NAMED_STRING_ATTRIB::NAMED_STRING_ATTRIB(ENTITY* owner, const char* name, const char* value)
    : NAMED_ATTRIB(owner, name), value_(nullptr) {
  set_value(value);
}

GA_DESTRUCTOR NAMED_STRING_ATTRIB::~NAMED_STRING_ATTRIB() {
  check_destroy();
  kora_delete(value_);
}

void NAMED_STRING_ATTRIB::set_value(const char* text) {
  assert(value_ == nullptr && "set_value on an attribute that owns a text");
  value_ = ga_copy_text(text);
}

// make_copy copied this attribute's text pointer to the copy; the text is
// still the source's, so the copy drops the pointer and gets a text of its
// own. It is dropped before the name is copied, which may raise: a copy cut
// short is destroyed, and must not release this attribute's text.
void NAMED_STRING_ATTRIB::fixup_copy(NAMED_STRING_ATTRIB* copy) const {
  copy->value_ = nullptr;
  NAMED_ATTRIB::fixup_copy(copy);
  copy->set_value(value());
}

// A null text is written as the integer 0 where the text would stand, so
// that it reads back as null rather than as an empty text.
void NAMED_STRING_ATTRIB::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  NAMED_ATTRIB::save_common(list);
  if (value() == nullptr) {
    write_int(0);
    return;
  }
  write_string(value());
}

void NAMED_STRING_ATTRIB::restore_common() {
  NAMED_ATTRIB::restore_common();
  int length = 0;
  ga_adopt_text(value_, read_string(length));
}

void NAMED_STRING_ATTRIB::copy_common(ENTITY_LIST& list, const NAMED_STRING_ATTRIB* from) {
  NAMED_ATTRIB::copy_common(list, from);
  set_value(from->value());
}

void NAMED_STRING_ATTRIB::debug_ent(FILE* fp) const {
  NAMED_ATTRIB::debug_ent(fp);
  debug_string("value", value(), fp);
}

namespace {

bool holds_text(const NAMED_ATTRIB* attribute, const char* value) {
  if (!is_NAMED_STRING_ATTRIB(attribute)) return false;
  return ga_names_equal(static_cast<const NAMED_STRING_ATTRIB*>(attribute)->value(), value);
}

}  // namespace

NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const char* value) {
  return ga_find_valued<holds_text>(entity, name, value);
}

outcome add_named_attribute(ENTITY* entity, const char* name, const char* value) {
  return GA_ADD_VALUED(NAMED_STRING_ATTRIB, entity, name, value);
}

outcome remove_named_attribute(ENTITY* entity, const char* name, const char* value) {
  return GA_REMOVE_VALUED(entity, name, value, holds_text);
}
