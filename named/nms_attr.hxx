// NAMED_STRING_ATTRIB: a named attribute holding a text, and the functions
// that add, remove and find such attributes by name and text.
//
// The text is NUL-terminated 8-bit, or null; a null text and an empty one
// are different values. The attribute owns its text (a kora_new block of
// its length plus one byte, released once with kora_delete when the kernel
// destroys the attribute); copies, backups and restored attributes each own
// a text of their own. The text is fixed when the attribute is made and does not
// change when the owner is split, merged or transformed. Ownership and
// lifetime of the attribute are NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_STRING_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_STRING_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute with a null text, to be filled by
  // restore or copy.
  NAMED_STRING_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with
  // copies of `name` and `value` (each may be null).
  NAMED_STRING_ATTRIB(ENTITY* owner, const char* name, const char* value);

  // The attribute's own text, or null. Valid as long as the attribute is.
  const char* value() const { return value_; }

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_STRING_ATTRIB() override;

  // Stores a fresh copy of `text` (or null) without releasing what the
  // field held and without a backup.
  // REQUIRES: the field is null: the attribute is being constructed or
  // copied into, or fixup_copy has cleared the copy's field.
  void set_value(const char* text);

  void fixup_copy(NAMED_STRING_ATTRIB* copy) const;
  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_STRING_ATTRIB* from);

 private:
  char* value_;  // an owned text (core/ga_text.hxx) or null
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_STRING_ATTRIB)

// Attaches a new NAMED_STRING_ATTRIB with a copy of `value` (or a null
// text) to `entity`; a second call adds a second attribute. A null entity
// creates nothing and fails with KERNEL_NULL_ENTITY; a kernel error fails
// the call and leaves the chain as it was.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name, const char* value);

// Loses every NAMED_STRING_ATTRIB of that name (null: any name) whose text
// equals `value` byte for byte, or which holds a null text when `value` is
// null, searching from `entity` as find_named_attribute does. Finding none
// is success.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name, const char* value);

// The first NAMED_STRING_ATTRIB of that name (null: any name) whose text
// equals `value` byte for byte (a null text matches only a null `value`),
// searching from `entity` as find_named_attribute does; null when there is
// none.
GA_API NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const char* value);
