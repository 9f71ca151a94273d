// ATTRIB_GEN_VECTOR: a named generic attribute holding a direction of
// model space.
//
// With TRANS_APPLY the value follows a transform of its owner as a vector
// (turned and scaled by the linear part; a translation does not move it),
// backed up first so that the change can be rolled back. Attributes are
// created with new, attached to the owner given, and leave the model
// through lose(); the kernel destroys them. Not thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"

class GA_API ATTRIB_GEN_VECTOR : public ATTRIB_GEN_NAME {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_VECTOR, ATTRIB_GEN_NAME)

 public:
  // Unattached, without a name, value (0, 0, 0). Used by restore and copy.
  ATTRIB_GEN_VECTOR();
  ATTRIB_GEN_VECTOR(ENTITY* owner, const char* name, const vector& value,
                    ::split_action split = SPLIT_KEEP,
                    ::merge_action merge = MERGE_KEEP_KEPT,
                    ::trans_action trans = TRANS_IGNORE);

  const vector& value() const { return value_; }
  // Backs the attribute up, then stores `value`.
  void set_value(const vector& value);

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_VECTOR() override;

  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;
  void do_transform(const transf& t) override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_VECTOR* from);

 private:
  vector value_;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_VECTOR)
