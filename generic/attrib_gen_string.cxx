/*
 * Manages an owned text alongside the named attribute's own data. Every path that hands the text
 * to another attribute (duplicate, copy_common, fixup_copy) ends in a fresh allocation, because
 * each destructor releases its own block. Saving and restoring both treat the base part first, so
 * the text is read where it was written.
 */
#include "generic/attrib_gen_string.hxx"

#include "core/ga_text.hxx"
#include "kernel/memory.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_STRING, "string_attrib")

ATTRIB_GEN_STRING::ATTRIB_GEN_STRING() : value_text(nullptr) {}

ATTRIB_GEN_STRING::ATTRIB_GEN_STRING(ENTITY* owner, const char* name, const char* value,
                                     ::split_action split, ::merge_action merge,
                                     ::trans_action trans)
    : ATTRIB_GEN_NAME(owner, name, split, merge, trans), value_text(nullptr) {
  value_text = ga_copy_text(value);
}

GA_DESTRUCTOR ATTRIB_GEN_STRING::~ATTRIB_GEN_STRING() {
  check_destroy();
  kora_delete(value_text);
}

void ATTRIB_GEN_STRING::set_value(const char* value) {
  backup();
  ga_replace_text(value_text, value);
}

ATTRIB_GEN_NAME* ATTRIB_GEN_STRING::duplicate(ENTITY* new_owner) const {
  // Passing value() shares nothing, since the constructor copies the text it is given.
  return new ATTRIB_GEN_STRING(new_owner, name(), value(), split_act, merge_act,
                               trans_act);
}

void ATTRIB_GEN_STRING::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB_GEN_NAME::save_common(list);
  write_string(value() == nullptr ? "" : value());
}

void ATTRIB_GEN_STRING::restore_common() {
  ATTRIB_GEN_NAME::restore_common();
  // read_string needs somewhere to put the length; it is not used afterwards.
  int length = 0;
  ga_adopt_text(value_text, read_string(length));
}

void ATTRIB_GEN_STRING::copy_common(ENTITY_LIST& list, const ATTRIB_GEN_STRING* from) {
  ATTRIB_GEN_NAME::copy_common(list, from);
  // Assigning the pointer instead would leave two owners of one block, released twice, and would
  // leak the text held before.
  ga_replace_text(value_text, from->value());
}

// The member-wise copy shares this attribute's text. The copy
// lets go of it before the name is copied: when that raises, the kernel
// destroys the copy, whose destructor must not release this attribute's
// text.
void ATTRIB_GEN_STRING::fixup_copy(ATTRIB_GEN_STRING* copy) const {
  copy->value_text = nullptr;
  ATTRIB_GEN_NAME::fixup_copy(copy);
  // If this allocation raises, the copy still holds null and can be destroyed without touching
  // this attribute's text.
  copy->value_text = ga_copy_text(value());
}

void ATTRIB_GEN_STRING::debug_ent(FILE* fp) const {
  ATTRIB_GEN_NAME::debug_ent(fp);
  debug_string("value", value(), fp);
}
