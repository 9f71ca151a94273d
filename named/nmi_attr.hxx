// NAMED_INT_ATTRIB: a named attribute holding a 32-bit signed integer, and
// the functions that add, remove and find such attributes by name and value.
//
// The value is fixed when the attribute is made; it is saved, restored and
// copied with the attribute and does not change when the owner is split,
// merged or transformed. Ownership and lifetime are NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_INT_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_INT_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute holding 0, to be filled by restore or
  // copy.
  NAMED_INT_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with a
  // copy of `name` (or none) and `value`.
  NAMED_INT_ATTRIB(ENTITY* owner, const char* name, int value);

  int value() const { return value_; }

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_INT_ATTRIB() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_INT_ATTRIB* from);

 private:
  int value_;
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_INT_ATTRIB)

// Attaches a new NAMED_INT_ATTRIB to `entity`; a second call adds a second
// attribute. A null entity creates nothing and fails with
// KERNEL_NULL_ENTITY; a kernel error fails the call and leaves the chain as
// it was.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name, int value);

// Loses every NAMED_INT_ATTRIB of that name (null: any name) holding
// exactly `value`, searching from `entity` as find_named_attribute does.
// Attributes of other classes or values stay. Finding none is success.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name, int value);

// The first NAMED_INT_ATTRIB of that name (null: any name) holding exactly
// `value`, searching from `entity` as find_named_attribute does; null when
// there is none.
GA_API NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, int value);
