// ATTRIB_GENERIC: the root of the generic attribute family.
//
// It holds no data of its own; every generic attribute answers to its type
// (is_ATTRIB_GENERIC, ATTRIB_GENERIC_TYPE) under the kernel's ATTRIB.
// Attributes are created with new, attached to the owner given, and leave
// the model through lose(); the kernel destroys them.
#pragma once

#include "core/ga_protocol.hxx"

class GA_API ATTRIB_GENERIC : public ATTRIB {
  GA_ATTRIB_PROTOCOL(ATTRIB_GENERIC, ATTRIB)

 public:
  // Attaches the new attribute to `owner`. Any owner is accepted: a null
  // owner, or one that has left the model (lost, or its creation undone,
  // while the history still keeps it), leaves the attribute unattached
  // (owner() null), to be lost by whoever made it. The same holds for the
  // constructors of every generic class.
  explicit ATTRIB_GENERIC(ENTITY* owner = nullptr);

  void restore_common();

 protected:
  ~ATTRIB_GENERIC() override;
  void save_common(ENTITY_LIST& list) const;
};

GA_DECLARE_ATTRIB_EXPORTS(ATTRIB_GENERIC)
