// ATTRIB_GEN_STRING: a named generic attribute holding a text.
//
// The attribute owns its text: a private copy of what it was given, in a
// kora_new block of its length plus one byte, or null. No two attributes
// share a text; a copy, a
// backup and a duplicate each get their own, and each text is released
// exactly once, when it is replaced or the attribute is destroyed. A null
// text is saved as the empty text, so it restores as "" rather than null.
// Attributes are created with new, attached to the owner given, and leave
// the model through lose(); the kernel destroys them. Not thread-safe.
#pragma once

#include "generic/attrib_gen_name.hxx"

class GA_API ATTRIB_GEN_STRING : public ATTRIB_GEN_NAME {
  GA_ATTRIB_PROTOCOL(ATTRIB_GEN_STRING, ATTRIB_GEN_NAME)

 public:
  // Unattached, without a name, null text. Used by restore and copy.
  ATTRIB_GEN_STRING();
  // Keeps a copy of `value` (null: no text).
  ATTRIB_GEN_STRING(ENTITY* owner, const char* name, const char* value,
                    ::split_action split = SPLIT_KEEP,
                    ::merge_action merge = MERGE_KEEP_KEPT,
                    ::trans_action trans = TRANS_IGNORE);

  // The text, or null. Valid until the value is changed or the attribute is
  // destroyed.
  const char* value() const { return value_text; }
  // Backs the attribute up, then keeps a copy of `value` (null: no text) in
  // place of the old text, which is released. `value` may point into the
  // current text. When the copy cannot be allocated, the kernel error is
  // raised and the text is as it was.
  void set_value(const char* value);

  void debug_ent(FILE* fp) const override;
  void restore_common();

 protected:
  ~ATTRIB_GEN_STRING() override;

  ATTRIB_GEN_NAME* duplicate(ENTITY* new_owner) const override;

  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const ATTRIB_GEN_STRING* from);
  void fixup_copy(ATTRIB_GEN_STRING* copy) const;

 private:
  char* value_text;  // an owned text (core/ga_text.hxx) or null
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GEN_STRING)
