// The registry of custom actions and the tables of the three action enums,
// shared by ATTRIB_GEN_NAME's unit. Private to the component; the public
// registration functions (set_split_method and its two siblings) and
// get_attrib_enum_tables are declared in attrib_gen_name.hxx.
#pragma once

#include <exception>
#include <utility>

#include "core/ga_api_frame.hxx"
#include "core/ga_slot.hxx"
#include "generic/attrib_gen_name.hxx"

// Empties the registry (adding its release to the at-exit list, labelled
// "ATTRIB_GEN_NAME custom actions") and builds the action tables, once.
// Runs first in ATTRIB_GEN_NAME's unit initialisation.
void ga_actions_unit_init();

// The function registered for `name` (null counts as a name of its own), or
// null when there is none.
split_method_fn ga_custom_split(const char* name);
merge_method_fn ga_custom_merge(const char* name);
trans_method_fn ga_custom_trans(const char* name);

// The tables that save, restore and debug output read the actions through.
const enum_table& split_action_table();
const enum_table& merge_action_table();
const enum_table& trans_action_table();

// Calls a custom action function. An exception must not travel on through
// the kernel's frames, which keep their state by error marks alone: it is
// sorted as the API frame sorts what leaves its body (ga_run_guarded), and
// once out of the handler the kernel error KERNEL_API_FAILED is raised in
// place of a C++ exception, so that the kernel fails the operation and
// rolls it back as for any error; a platform exception goes to
// processMSVCException, whose error then fails the operation (or, when the
// kernel lets it pass, the action ends there). A kernel error raised by
// the function travels on unchanged. With no return point armed there is
// no kernel frame to pass (the application called the owner-change
// operation itself): the exception goes on to it.
template <class Call>
void ga_run_custom_action(const Call& call) {
  unsigned int code = 0;
  ga_slot<std::exception_ptr> caught;
  ga_call_end const end = ga_run_guarded(call, code, caught);
  if (end == ga_call_end::normal) return;
  if (error_mark.flag == 0) {
    std::exception_ptr pending = std::move(caught.get());
    caught.destroy();
    std::rethrow_exception(std::move(pending));
  }
  caught.destroy();
  if (end == ga_call_end::platform_exception) {
    processMSVCException(code);
    return;
  }
  sys_error(KERNEL_API_FAILED);
}
