/*
 * Builds a class's registration, method table and free list by placement new in the storage of its
 * ga_class_statics, and enters the callbacks that destroy them at exit. One flag per object
 * records whether it is live, so destroying one that was not built or is already gone does
 * nothing. Method lookup goes to the table only once the argument types agree.
 */
#include "generic/ga_protocol.hxx"

#include <cstring>
#include <new>

#include "frame/ga_runtime.hxx"

void ga_build_class_statics(ga_class_statics& statics, const char* name,
                            restore_def*& base_subclasses, const char* identifier,
                            int& type_number, restore_fn restore,
                            restore_def*& own_subclasses, int instance_size,
                            void (*destroy_registration)(), void (*destroy_methods)(),
                            void (*destroy_free_list)()) {
  new (statics.registration)
      restore_def(base_subclasses, identifier, type_number, restore, own_subclasses);
  statics.has_registration = true;
  // Entered as soon as the object is live, so that an error in a later step still leaves it listed
  // for destruction.
  ga_atexit_add(destroy_registration, name, "registration");

  new (statics.method_table) METHOD_TABLE;
  statics.has_method_table = true;
  ga_atexit_add(destroy_methods, name, "method table");

  new (statics.free_list) free_list_desc(identifier, instance_size);
  statics.has_free_list = true;
  ga_atexit_add(destroy_free_list, name, "free list");
}

void ga_destroy_registration(ga_class_statics& statics) {
  if (!statics.has_registration) return;
  reinterpret_cast<restore_def*>(statics.registration)->~restore_def();
  statics.has_registration = false;
}

void ga_destroy_methods(ga_class_statics& statics) {
  if (!statics.has_method_table) return;
  statics.methods()->~METHOD_TABLE();
  statics.has_method_table = false;
}

void ga_destroy_free_list(ga_class_statics& statics) {
  if (!statics.has_free_list) return;
  statics.blocks()->~free_list_desc();
  statics.has_free_list = false;
}

bool ga_find_method(ga_class_statics& statics, const METHOD_ID& id,
                    const METHOD_ARGS& args, METHOD_FN& fn) {
  const char* pack_type = args.id();
  const char* wanted = id.argument_type();
  if (pack_type == nullptr || wanted == nullptr) {
    // strcmp cannot take null: two null names match, while null against a real name is refused and
    // leaves fn unchanged.
    if (pack_type != wanted) return false;
  } else if (std::strcmp(pack_type, wanted) != 0) {
    return false;
  }
  // True tells the caller only that the argument types agreed; fn is whatever the table's find
  // gives.
  fn = statics.methods()->find(id);
  return true;
}
