/*
 * Counts down the starts made earlier and stops the kernel only at the last one; the API function
 * turns a zero result into an error.
 */
#include "core/ga_api_frame.hxx"
#include "frame/ga_init.hxx"
#include "frame/ga_state.hxx"

int terminate_generic_attributes() {
  if (ga_use_count == 0) return 0;
  --ga_use_count;
  if (ga_use_count > 0) return 1;
  return terminate_kernel() & 1;
}

outcome api_terminate_generic_attributes() {
  return GA_API_FRAME_HERE([](outcome& result) {
    result = terminate_generic_attributes() != 0
                 ? outcome(0, 0)
                 : outcome(kernel_api_errmod.message_code(0), 0);
  });
}
