#include "frame/ga_init.hxx"

#include "core/ga_api_frame.hxx"
#include "core/ga_class_units.hxx"
#include "frame/ga_state.hxx"

int ga_use_count = 0;
int ga_start_flag = 1;

int initialize_generic_attributes() {
  int before = ga_use_count;
  ga_use_count = before + 1;
  if (before != 0) return ga_start_flag;

  ga_start_flag &= initialize_kernel();

  // Referring to every class's link function keeps each class unit, and
  // with it the class's registration, in any program that links this one.
#define GA_CLASS(X, family, short_name, kind) X##_FORCE_LINK();
#include "core/ga_classes.def"

  return ga_start_flag;
}

outcome api_initialize_generic_attributes() {
  return GA_API_FRAME_HERE([](outcome& result) {
    result = initialize_generic_attributes() != 0 ? outcome(0, 0)
                                                  : outcome(kernel_api_errmod.message_code(0), 0);
  });
}
