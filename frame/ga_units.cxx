#include "frame/ga_units.hxx"

#include "core/ga_class_units.hxx"

namespace {

// The units in the order their static objects are built; shut-down destroys
// them in the reverse order. The class list, not the linker, fixes the order.
void (*const unit_initialisers[])() = {
#define GA_CLASS(X, family, short_name, kind) X##_unit_init,
#define GA_PRIVATE_UNIT(X) X##_unit_init,
#include "core/ga_classes.def"
};

}  // namespace

void ga_run_unit_initialisers() {
  for (void (*init)() : unit_initialisers) init();
}
