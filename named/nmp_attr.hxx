// NAMED_POS_ATTRIB: a named attribute holding a position in model space, and
// the functions that add, remove and find such attributes by name and value.
//
// The position is saved, restored and copied with the attribute. When the
// owner is transformed the position moves with it as a point (linear part,
// then translation); the attribute is backed up first, so that rolling the
// transform back restores the old position. Splits and merges leave it
// unchanged. Ownership and lifetime are NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_POS_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_POS_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute at (0, 0, 0), to be filled by restore
  // or copy.
  NAMED_POS_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with a
  // copy of `name` (or none) and `value`.
  NAMED_POS_ATTRIB(ENTITY* owner, const char* name, const position& value);

  const position& value() const { return value_; }

  // Backs the attribute up, then moves the position by `t`.
  void trans_owner(const transf& t) override;

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_POS_ATTRIB() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_POS_ATTRIB* from);

 private:
  position value_;
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_POS_ATTRIB)

// Attaches a new NAMED_POS_ATTRIB to `entity`; a second call adds a second
// attribute. A null entity creates nothing and fails with
// KERNEL_NULL_ENTITY; a kernel error fails the call and leaves the chain as
// it was.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name, const position& value);

// Loses every NAMED_POS_ATTRIB of that name (null: any name) whose position
// the kernel's is_equal(value, stored) finds equal, searching from `entity`
// as find_named_attribute does. Finding none is success. A coordinate that
// is not finite on either side matches only itself (an infinity the same
// infinity, a NaN any NaN, whatever its sign and payload), and is_equal then
// compares the other coordinates, with those set to 0 on both sides.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name, const position& value);

// The first NAMED_POS_ATTRIB of that name (null: any name) whose position
// is_equal(value, stored) finds equal, coordinates that are not finite
// matching as for the remove above, searching from `entity` as
// find_named_attribute does; null when there is none.
GA_API NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const position& value);
