/*
 * Holds the bodies that the protocol macros share, so that each class expands to thin wrappers
 * passing its own ga_class_statics. X_unit_init comes first, since method lookup, operator new and
 * operator delete all reach into slots filled here.
 */
#include "core/ga_protocol.hxx"

#include <cstring>

#include "core/ga_runtime.hxx"

void ga_build_class_statics(ga_class_statics& statics, const char* name,
                            restore_def*& base_subclasses, const char* identifier,
                            int& type_number, restore_fn restore,
                            restore_def*& own_subclasses, int instance_size,
                            void (*destroy_registration)(), void (*destroy_methods)(),
                            void (*destroy_free_list)()) {
  statics.registration.construct(base_subclasses, identifier, type_number, restore,
                                 own_subclasses);
  ga_atexit_add(destroy_registration, name, "registration");
  statics.method_table.construct();
  ga_atexit_add(destroy_methods, name, "method table");
  statics.free_list.construct(identifier, instance_size);
  ga_atexit_add(destroy_free_list, name, "free list");
}

// The at-exit entries take no argument, so each class reaches these through its own static
// wrappers.
void ga_destroy_registration(ga_class_statics& statics) { statics.registration.reset(); }
void ga_destroy_methods(ga_class_statics& statics) { statics.method_table.reset(); }
void ga_destroy_free_list(ga_class_statics& statics) { statics.free_list.reset(); }

// On false, call_method returns 0 without asking the base class; true with a null `fn` passes the
// call on to B.
bool ga_find_method(ga_class_statics& statics, const METHOD_ID& id,
                    const METHOD_ARGS& args, METHOD_FN& fn) {
  const char* pack_type = args.id();
  const char* wanted = id.argument_type();
  if (pack_type == nullptr || wanted == nullptr) {
    // At least one is null here, so they are equal only when both are; strcmp must not be given a
    // null.
    if (pack_type != wanted) return false;
  } else if (std::strcmp(pack_type, wanted) != 0) {
    return false;
  }
  fn = statics.methods()->find(id);
  return true;
}
