// ATTRIB_GEN_POINTER: a named generic attribute referring to another entity
// that does not belong with it.
//
// The referenced entity is neither owned nor carried along: a copy of the
// owner's structure and a split with SPLIT_COPY give the new attribute the
// very same entity, and a transform of the owner leaves it alone. Save and
// restore keep the reference (the entity is saved with the attribute).
//
// A restore leaves saved indices in the value until fix_pointers maps them;
// a copy leaves the entity itself there. One process-wide flag,
// value_needs_fix(), tells fix_pointers which of the two it finds: set by
// every restore of an ATTRIB_GEN_POINTER, cleared by every copy. A restore
// and a copy involving this class must therefore not interleave between
// their reading (or copying) step and the fix_pointers step after it.
//
// The reference follows the life of the entity referred to: from the moment
// that entity leaves the model (lost, deleted, merged away, or destroyed
// with its owner) the attribute refers to nothing; undoing the loss brings
// the reference back, redoing it clears it again. A lost entity given as the
// value is taken as none.
//
// Attributes are created with new, attached to the owner given, and leave
// the model through lose(); the kernel destroys them. Not thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"
#include "generic/ga_reference.hxx"

class GA_API ATTRIB_GEN_POINTER : public ATTRIB_GEN_NAME {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_POINTER, ATTRIB_GEN_NAME)

 public:
  // Unattached, without a name, referring to nothing. Used by restore and
  // copy.
  ATTRIB_GEN_POINTER();
  ATTRIB_GEN_POINTER(ENTITY* owner, const char* name, ENTITY* value,
                     ::split_action split = SPLIT_KEEP,
                     ::merge_action merge = MERGE_KEEP_KEPT,
                     ::trans_action trans = TRANS_IGNORE);

  // The referenced entity, or null (also once it has left the model).
  ENTITY* value() const { return ref_.get(); }
  // Backs the attribute up, then refers to `value` (null: nothing).
  void set_value(ENTITY* value);

  // True from the last restore of an ATTRIB_GEN_POINTER until the next copy
  // of one; false at load.
  static bool value_needs_fix();

  // After the history has exchanged the attribute's state with a backup:
  // the reference field of each is registered under what it now holds.
  void roll_notify(int event, ENTITY* other) override;
  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_POINTER() override;

  // The new attribute refers to the same entity.
  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_POINTER* from);
  void fix_common(ENTITY** array);
  void fixup_copy(ATTRIB_GEN_POINTER* copy) const;

 private:
  ga_reference ref_;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_POINTER)
