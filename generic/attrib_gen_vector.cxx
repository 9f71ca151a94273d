/*
 * Instantiates the vector attribute from shared coordinate macros, with vector-specific input and
 * output.
 */
#include "generic/attrib_gen_vector.hxx"

#include "generic/ga_gen_coordinates.hxx"

GA_DEFINE_ATTRIB_PROTOCOL(ATTRIB_GEN_VECTOR, "vector_attrib")
GA_DEFINE_GEN_COORDINATES(ATTRIB_GEN_VECTOR, vector, write_vector, read_vector)
