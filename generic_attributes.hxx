// The generic attribute component: everything an application uses.
//
// Start the component with api_initialize_generic_attributes before use and
// stop it with api_terminate_generic_attributes once per start. The generic
// family (ATTRIB_GEN_NAME and its value classes) is created with new on an
// owner; the named family through add_named_attribute and friends. The
// kernel owns and destroys every attribute; leave them through lose().
#pragma once

#include "frame/ga_init.hxx"
#include "generic/generic_attributes_generic.hxx"
#include "named/named_attributes.hxx"
