#include "generic/attrib_generic.hxx"

#include "core/ga_owner.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GENERIC, ATTRIB, 2, "gen")

// The storage of a generic attribute of any class starts with its
// ATTRIB_GENERIC part: `this` is the block its operator new gave.
ATTRIB_GENERIC::ATTRIB_GENERIC(ENTITY* owner)
    : ATTRIB(ga_attachable_owner(owner, *ATTRIB_GENERIC_statics.blocks(), this)) {}

ATTRIB_GENERIC::~ATTRIB_GENERIC() { check_destroy(); }

void ATTRIB_GENERIC::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB::save_common(list);
}

void ATTRIB_GENERIC::restore_common() { ATTRIB::restore_common(); }
