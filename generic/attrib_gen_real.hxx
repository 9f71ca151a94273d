// ATTRIB_GEN_REAL: a named generic attribute holding one double.
//
// The value is a plain number: it is saved (bit for bit), restored, copied
// and duplicated on a split as it is, and a transform of the owner leaves it
// unchanged. Attributes are created with new, attached to the owner given,
// and leave the model through lose(); the kernel destroys them. Not
// thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"

class GA_API ATTRIB_GEN_REAL : public ATTRIB_GEN_NAME {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_REAL, ATTRIB_GEN_NAME)

 public:
  // Unattached, without a name, value 0.0. Used by restore and copy.
  ATTRIB_GEN_REAL();
  ATTRIB_GEN_REAL(ENTITY* owner, const char* name, double value,
                  ::split_action split = SPLIT_KEEP, ::merge_action merge = MERGE_KEEP_KEPT,
                  ::trans_action trans = TRANS_IGNORE);

  double value() const { return value_; }
  // Backs the attribute up, then stores `value`.
  void set_value(double value);

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_REAL() override;

  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_REAL* from);

 private:
  double value_;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_REAL)
