#include "frame/ga_units.hxx"

#include "generic/ga_reference.hxx"
#include "generic/generic_attributes_generic.hxx"
#include "named/named_attributes.hxx"

namespace {

// The units in the order their static objects are built; shut-down destroys
// them in the reverse order. This table, not the linker, fixes the order.
void (*const unit_initialisers[])() = {
    ATTRIB_GENERIC_unit_init,
    ATTRIB_GEN_ENTITY_unit_init,
    ATTRIB_GEN_INTEGER_unit_init,
    ATTRIB_GEN_NAME_unit_init,
    ATTRIB_GEN_POINTER_unit_init,
    ATTRIB_GEN_POSITION_unit_init,
    ATTRIB_GEN_REAL_unit_init,
    ATTRIB_GEN_STRING_unit_init,
    ATTRIB_GEN_VECTOR_unit_init,
    REFERENCE_WATCH_unit_init,
    NAMED_ATTRIB_unit_init,
    NAMED_INT_ATTRIB_unit_init,
    NAMED_LOGICAL_ATTRIB_unit_init,
    NAMED_POS_ATTRIB_unit_init,
    NAMED_REAL_ATTRIB_unit_init,
    NAMED_STRING_ATTRIB_unit_init,
    NAMED_VEC_ATTRIB_unit_init,
};

}  // namespace

void ga_run_unit_initialisers() {
  for (void (*init)() : unit_initialisers) init();
}
