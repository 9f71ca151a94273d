// gattr dump: the model of a save file as a table, or as the kernel's debug
// output.
#include "frame/ga_api_frame.hxx"
#include "tools/gattr/gattr.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// Prints each top-level entity with its whole attribute tree through the
// kernel's debug printers. Runs in the API entry frame, so that a kernel
// error while printing becomes the outcome.
outcome print_raw(ENTITY_LIST& model) {
  return GA_API_FRAME([&](outcome&) {
    for (int i = 0; i < model.count(); ++i) {
      if (model[i]->owner() != nullptr) continue;
      std::printf("#%d\n", i);
      debug_entity(model[i], stdout);
    }
  });
}

int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("dump");
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  ENTITY_LIST& model = session.model();
  if (args.has("--raw")) {
    outcome result = print_raw(model);
    return session.finish(result.ok() ? gattr_exit_ok : session.fail(result, path));
  }
  gattr_table table = gattr_attribute_table();
  int restored = model.count();
  for (int i = 0; i < restored; ++i) {
    if (model[i]->owner() != nullptr) continue;
    gattr_add_entity_row(table, model[i], model);
    gattr_add_attribute_rows(table, model[i], model);
  }
  table.print(stdout);
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {{"--raw", nullptr}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_dump_command = {
    "dump",
    "FILE [--raw]",
    "print every entity of a save file with its attributes",
    "Restores FILE and prints one row per entity and one per attribute, in\n"
    "record order, each attribute under its owner:\n"
    "  entity   #n, the record index of the entity (of the owner, on an attribute row)\n"
    "  class    POINT, or one of the sixteen attribute classes\n"
    "  name     the attribute's name; (none) for an attribute without one\n"
    "  value    3, 2.5, \"text\", true/false, (x, y, z), #n for a referenced\n"
    "           entity; - for none\n"
    "  actions  split/merge/trans actions of a generic attribute, by name\n"
    "\noptions:\n"
    "  --raw    print the kernel's debug output of each top-level entity\n"
    "           (the entity and its whole attribute tree) instead\n",
    options,
    1,
    1,
    run};
