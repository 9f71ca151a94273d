/*
 * Implements the data-free root of the generic attributes: saving writes its identity level before
 * ATTRIB's part, while restoring simply delegates to ATTRIB.
 */
#include "generic/attrib_generic.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GENERIC, "gen")

ATTRIB_GENERIC::ATTRIB_GENERIC(ENTITY* owner) : ATTRIB(owner) {}

GA_DESTRUCTOR ATTRIB_GENERIC::~ATTRIB_GENERIC() { check_destroy(); }

void ATTRIB_GENERIC::save_common(ENTITY_LIST& list) const {
  write_id_level(save_identifier, identity_level);
  ATTRIB::save_common(list);
}

void ATTRIB_GENERIC::restore_common() { ATTRIB::restore_common(); }
