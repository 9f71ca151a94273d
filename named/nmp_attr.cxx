/*
 * Expands the shared coordinate members and searches for a position value.
 */
#include "named/nmp_attr.hxx"

#include "named/nm_coordinates.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_POS_ATTRIB, "named_pos_attribute")
GA_DEFINE_NAMED_COORDINATES(NAMED_POS_ATTRIB, position, write_position, read_position)
