// NAMED_LOGICAL_ATTRIB: a named attribute holding a logical, and the
// functions that add, remove and find such attributes by name and truth.
//
// The logical is an int: zero is false, anything else true. It is stored,
// saved and copied unchanged (5 stays 5); only the find and remove
// functions read it as a truth value. It does not change when the owner is
// split, merged or transformed. Ownership and lifetime are NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_LOGICAL_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_LOGICAL_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute holding 0 (false), to be filled by
  // restore or copy.
  NAMED_LOGICAL_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with a
  // copy of `name` (or none) and `value` as given.
  NAMED_LOGICAL_ATTRIB(ENTITY* owner, const char* name, int value);

  // The stored integer, not reduced to 0 or 1.
  int value() const { return value_; }

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_LOGICAL_ATTRIB() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_LOGICAL_ATTRIB* from);

 private:
  int value_;
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_LOGICAL_ATTRIB)

// Attaches a new NAMED_LOGICAL_ATTRIB holding `value` unchanged to
// `entity`; a second call adds a second attribute. A null entity creates
// nothing and fails with KERNEL_NULL_ENTITY; a kernel error fails the call
// and leaves the chain as it was.
GA_API outcome add_named_logical_attribute(ENTITY* entity, const char* name, int value);

// Loses every NAMED_LOGICAL_ATTRIB of that name (null: any name) with the
// same truth as `value` (both zero, or both nonzero), searching from
// `entity` as find_named_attribute does. Finding none is success.
GA_API outcome remove_named_logical_attribute(ENTITY* entity, const char* name, int value);

// The first NAMED_LOGICAL_ATTRIB of that name (null: any name) with the
// same truth as `value`, searching from `entity` as find_named_attribute
// does; null when there is none. Never an int attribute.
GA_API NAMED_ATTRIB* find_named_logical_attribute(ENTITY* entity, const char* name, int value);
