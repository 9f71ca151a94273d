/*
 * Implements the vector-valued named attribute entirely through two macros, the second given
 * vector, write_vector and read_vector.
 */
#include "named/nmv_attr.hxx"

#include "named/nm_coordinates.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(NAMED_VEC_ATTRIB, "named_vec_attribute")
GA_DEFINE_NAMED_COORDINATES(NAMED_VEC_ATTRIB, vector, write_vector, read_vector)
