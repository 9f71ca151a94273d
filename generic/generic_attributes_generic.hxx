// The generic attribute family: ATTRIB_GENERIC, the named generic attribute
// ATTRIB_GEN_NAME with its actions, custom action registry and finders, and
// the seven value classes. Include this to use any of them.
#pragma once

#include "generic/attrib_gen_entity.hxx"
#include "generic/attrib_gen_integer.hxx"
#include "generic/attrib_gen_name.hxx"
#include "generic/attrib_gen_pointer.hxx"
#include "generic/attrib_gen_position.hxx"
#include "generic/attrib_gen_real.hxx"
#include "generic/attrib_gen_string.hxx"
#include "generic/attrib_gen_vector.hxx"
#include "generic/attrib_generic.hxx"
