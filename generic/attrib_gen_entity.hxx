// ATTRIB_GEN_ENTITY: a named generic attribute referring to another entity
// that belongs with it.
//
// The referenced entity is not owned: losing or destroying the attribute
// leaves it alone. It does travel with the attribute: a copy of the owner's
// structure copies it too and the new attribute refers to that copy; a
// split with SPLIT_COPY gives the new piece's attribute a copy of its own;
// with TRANS_APPLY a transform of the owner is applied to it as well (the
// kernel transforms each entity once per outermost transform, so a
// reference that leads back to the owner does not recurse). Attributes are
// created with new, attached to the owner given, and leave the model
// through lose(); the kernel destroys them. Not thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"

class GA_API ATTRIB_GEN_ENTITY : public ATTRIB_GEN_NAME {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_ENTITY, ATTRIB_GEN_NAME)

 public:
  // Unattached, without a name, referring to nothing. Used by restore and
  // copy.
  ATTRIB_GEN_ENTITY();
  ATTRIB_GEN_ENTITY(ENTITY* owner, const char* name, ENTITY* value,
                    ::split_action split = SPLIT_KEEP,
                    ::merge_action merge = MERGE_KEEP_KEPT,
                    ::trans_action trans = TRANS_IGNORE);

  // The referenced entity, or null.
  ENTITY* value() const { return value_; }
  // Backs the attribute up, then refers to `value` (null: nothing).
  void set_value(ENTITY* value);

  void debug_ent(FILE* fp) const override;
  void copy_scan(ENTITY_LIST& list) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_ENTITY() override;

  // The new attribute refers to a fresh copy of the referenced entity; to
  // nothing when there is none or the kernel cannot copy it.
  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;
  // Applies `t` to the referenced entity; the attribute itself is unchanged.
  void do_transform(const transf& t) override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_ENTITY* from);
  void fix_common(ENTITY** array);

 private:
  // Between restore_common (or copy_common) and fix_common this holds the
  // saved (or listed) index of the entity, not the entity.
  ENTITY* value_;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_ENTITY)
