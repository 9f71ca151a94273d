// NAMED_ATTRIB: the root of the named attribute family, an attribute that
// carries a name and nothing else, and the name search that every function
// of the family is built on.
//
// The name is a NUL-terminated 8-bit text owned by the attribute (a
// kora_new block of its length plus one byte, released with kora_delete
// when the kernel destroys the attribute), or null for an unnamed
// attribute. It is fixed when the
// attribute is made and never changes. The six value classes derive from
// NAMED_ATTRIB and add one value each; every search here finds them too.
//
// Attributes are created on an owner (with new, or with the add functions)
// and leave the model through lose(); the kernel destroys them. Callers
// never delete them. Not thread-safe: one thread drives the kernel.
#pragma once

#include "core/ga_protocol.hxx"
#include "core/ga_text.hxx"

class GA_API NAMED_ATTRIB : public ATTRIB_NUV {
  GA_ATTRIB_PROTOCOL(NAMED_ATTRIB, ATTRIB_NUV)

 public:
  // An unattached, unnamed attribute, to be filled by restore or copy.
  NAMED_ATTRIB();
  // Attaches the new attribute to `owner` (none when it is null) and keeps
  // a copy of `name` (none when it is null). Any owner is accepted: one
  // that has left the model (lost, or its creation undone, while the
  // history still keeps it) leaves the attribute unattached (owner() null),
  // to be lost by whoever made it. The same holds for the constructors of
  // the value classes.
  NAMED_ATTRIB(ENTITY* owner, const char* name);

  // 1 when `name` is null (a null name matches every named attribute) or
  // equal, byte for byte, to this attribute's name; 0 otherwise, and always
  // 0 for an unnamed attribute asked with a non-null name.
  int is_named(const char* name) const;

  // True when this attribute's name is the key's text (both null included).
  bool has_name(const ga_text_key& key) const { return ga_text_matches(name_, key); }

  // The attribute's own text, or null. Valid as long as the attribute is.
  const char* name() const { return name_; }

  void debug_ent(FILE* fp) const override;
  void roll_notify(int event, ENTITY* other) override;
  void restore_common();

 protected:
  ~NAMED_ATTRIB() override;

  // Stores a fresh copy of `name` (or null) without releasing what the
  // field held and without a backup.
  // REQUIRES: the field is null: the attribute is being constructed or
  // copied into, or fixup_copy has cleared the copy's field.
  void set_name(const char* name);

  void fixup_copy(NAMED_ATTRIB* copy) const;
  void save_common(ENTITY_LIST& list) const;
  void copy_common(ENTITY_LIST& list, const NAMED_ATTRIB* from);

 private:
  char* name_;  // an owned text (core/ga_text.hxx) or null
};

GA_DECLARE_ATTRIB_EXPORTS(NAMED_ATTRIB)

// The first named attribute (of any class of the family) that passes
// is_named(name). When `entity` is itself a named attribute, the search
// continues after it in its owner's chain, so handing each result back in
// walks every attribute of that name; otherwise it starts at the head of
// `entity`'s own chain. Null when there is none, or when `entity` is null.
GA_API NAMED_ATTRIB* find_named_attribute(const ENTITY* entity, const char* name);

// Attaches a new unvalued NAMED_ATTRIB of that name to `entity`. A second
// call adds a second attribute. A null entity creates nothing and fails
// with KERNEL_NULL_ENTITY, an entity that has left the model (lost, or its
// creation undone) with KERNEL_BAD_ARGUMENT; a kernel error fails the call
// and leaves the chain as it was. The same holds for every add function of
// the family.
GA_API outcome add_named_attribute(ENTITY* entity, const char* name);

// Loses every named attribute of that name on `entity` (after `entity` in
// its owner's chain when it is itself a named attribute), whatever its
// class and value; a null name loses them all. Finding none is success.
GA_API outcome remove_named_attribute(ENTITY* entity, const char* name);
