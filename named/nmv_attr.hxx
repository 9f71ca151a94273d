// NAMED_VEC_ATTRIB: a named attribute holding a vector (a direction or
// displacement of model space), and the functions that add, remove and find
// such attributes by name and value.
//
// The vector is saved, restored and copied with the attribute. When the
// owner is transformed the vector turns and scales with the transform's
// linear part (a translation leaves it unchanged); the attribute is backed
// up first, so that rolling the transform back restores the old vector.
// Splits and merges leave it unchanged. Ownership and lifetime are
// NAMED_ATTRIB's.
#pragma once

#include "named/nm_attr.hxx"

class GA_API NAMED_VEC_ATTRIB : public NAMED_ATTRIB {
  GA_ATTRIB_PROTOCOL(NAMED_VEC_ATTRIB, NAMED_ATTRIB)

 public:
  // An unattached, unnamed attribute holding (0, 0, 0), to be filled by
  // restore or copy.
  NAMED_VEC_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) with a
  // copy of `name` (or none) and `value`.
  NAMED_VEC_ATTRIB(ENTITY* owner, const char* name, const vector& value);

  const vector& value() const { return value_; }

  // Backs the attribute up, then turns and scales the vector by `t`.
  void trans_owner(const transf& t) override;

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~NAMED_VEC_ATTRIB() override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_VEC_ATTRIB* from);

 private:
  vector value_;
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_VEC_ATTRIB)

// Attaches a new NAMED_VEC_ATTRIB to `entity`; a second call adds a second
// attribute. A null entity creates nothing and fails with
// KERNEL_NULL_ENTITY; a kernel error fails the call and leaves the chain as
// it was.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name, const vector& value);

// Loses every NAMED_VEC_ATTRIB of that name (null: any name) whose vector
// the kernel's is_equal(value, stored) finds equal, searching from `entity`
// as find_named_attribute does. Finding none is success. A coordinate that
// is not finite on either side matches only itself (an infinity the same
// infinity, a NaN any NaN, whatever its sign and payload), and is_equal then
// compares the other coordinates, with those set to 0 on both sides.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name, const vector& value);

// The first NAMED_VEC_ATTRIB of that name (null: any name) whose vector
// is_equal(value, stored) finds equal, coordinates that are not finite
// matching as for the remove above, searching from `entity` as
// find_named_attribute does; null when there is none.
GA_API NAMED_ATTRIB* find_named_attribute(ENTITY* entity, const char* name, const vector& value);
