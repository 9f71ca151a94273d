/*
 * Instantiates the position attribute from shared coordinate macros, with position-specific save
 * and restore functions.
 */
#include "generic/attrib_gen_position.hxx"

#include "generic/ga_gen_coordinates.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_POSITION, "position_attrib")
GA_DEFINE_GEN_COORDINATES(ATTRIB_GEN_POSITION, position, write_position, read_position)
