// ATTRIB_GEN_ENTITY: a named generic attribute referring to another entity
// that belongs with it.
//
// The referenced entity is not owned: losing or destroying the attribute
// leaves it alone. It does travel with the attribute: a copy of the owner's
// structure copies it too and the new attribute refers to that copy; a
// split with SPLIT_COPY gives the new piece's attribute a copy of its own;
// with TRANS_APPLY a transform of the owner is applied to it as well (the
// kernel transforms each entity once per outermost transform, so a
// reference that leads back to the owner does not recurse).
//
// A reference to an attribute of another entity is not copied on its own
// (an attribute needs its owner): a copy of the owner's structure, and a
// split with SPLIT_COPY, refer to that very attribute, unless its owner is
// copied too, in which case the copy refers to the attribute's copy.
//
// The reference follows the life of the entity referred to: from the moment
// that entity leaves the model (lost, deleted, merged away, or destroyed
// with its owner) the attribute refers to nothing; undoing the loss brings
// the reference back, redoing it clears it again. A lost entity given as the
// value is taken as none. Attributes are created with new, attached to the
// owner given, and leave the model through lose(); the kernel destroys them.
// Not thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"
#include "generic/ga_reference.hxx"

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

  // The referenced entity, or null (also once it has left the model).
  ENTITY* value() const { return ref_.get(); }
  // Backs the attribute up, then refers to `value` (null: nothing).
  void set_value(ENTITY* value);

  // After the history has exchanged the attribute's state with a backup:
  // the reference field of each is registered under what it now holds.
  void roll_notify(int event, ENTITY* other) override;
  void debug_ent(FILE* fp) const override;
  void copy_scan(ENTITY_LIST& list) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_ENTITY() override;

  // The new attribute refers to a fresh copy of the referenced entity (to
  // the same attribute when the reference is to an attribute); to nothing
  // when there is none or the kernel cannot copy it.
  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;
  // Applies `t` to the referenced entity; the attribute itself is unchanged.
  void do_transform(const transf& t) override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_ENTITY* from);
  void fix_common(ENTITY** array);
  void fixup_copy(ATTRIB_GEN_ENTITY* copy) const;

 private:
  // Between restore_common (or copy_common) and fix_common this holds the
  // saved (or listed) index of the entity, unless it holds a registered
  // entity already (a copy referring to an attribute that is not copied).
  ga_reference ref_;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_ENTITY)
