// NAMED_REAL_ATTRIB: a named attribute holding a double, and the functions
// that add, remove and find such attributes by name and value.
//
// The value is fixed when the attribute is made; it is saved (bit for bit),
// restored and copied with the attribute and does not change when the owner
// is split, merged or transformed. Ownership and lifetime are
// NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_REAL_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_REAL_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute holding 0.0, to be filled by restore
  // or copy.
  NAMED_REAL_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with a
  // copy of `name` (or none) and `value`.
  NAMED_REAL_ATTRIB(ENTITY* owner, const char* name, double value);

  double value() const { return value_; }

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_REAL_ATTRIB() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_REAL_ATTRIB* from);

 private:
  double value_;
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_REAL_ATTRIB)

// Attaches a new NAMED_REAL_ATTRIB to `entity`; a second call adds a second
// attribute. A null entity creates nothing and fails with
// KERNEL_NULL_ENTITY; a kernel error fails the call and leaves the chain as
// it was.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name, double value);

// Loses every NAMED_REAL_ATTRIB of that name (null: any name) whose value
// lies strictly closer to `value` than get_resmch(), searching from
// `entity` as find_named_attribute does. Finding none is success. A value
// that is not finite matches itself: an infinity the same infinity, a NaN
// any NaN (whatever its sign and payload); neither matches a finite value.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name, double value);

// The first NAMED_REAL_ATTRIB of that name (null: any name) whose value lies
// strictly closer to `value` than get_resmch(), or is the same infinity, or
// is a NaN when `value` is one (any NaN matches any NaN), searching from
// `entity` as find_named_attribute does; null when there is none.
GA_API NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, double value);
