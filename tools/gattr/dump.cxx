// gattr dump: the model of a save file as a table, or as the kernel's debug
// output.
#include "tools/gattr/gattr.hxx"
#include "tools/gattr/json.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// Prints each top-level entity with its whole attribute tree through the
// kernel's debug printers. Runs in the API entry frame, so that a kernel
// error while printing becomes the outcome.
outcome print_raw(gattr_session& session) {
  ENTITY_LIST& model = session.model();
  return api_application_call([&] {
    for (int i = 0; i < model.count(); ++i) {
      // The index is passed before the owner test, so records that are skipped below still move
      // the count on.
      session.wrote(static_cast<size_t>(i));
      // The model lists attributes as records beside the entities. One with an owner is already
      // printed inside that owner's tree, so printing it here would repeat it. With #0 a point, #1
      // its attribute and #2 another point, the headings are #0 and #2.
      if (model[i]->owner() != nullptr) continue;
      std::printf("#%d\n", i);
      debug_entity(model[i], stdout);
      // A reader that has gone ends the printing here.
      gattr_check_output("dump");
    }
    // The loop last reported count - 1 at most, so the full count is given here, also for an empty
    // model.
    session.wrote(static_cast<size_t>(model.count()));
  });
}

// Restores the model, then takes one of three routes: raw, JSON or the table. Once the session has
// started, every return passes its exit code through session.finish.
int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  // Tested before the session exists, so a wrong command line fails without reading the file.
  if (args.has("--raw") && args.has("--json"))
    return gattr_fail("dump", "--raw and --json cannot be given together");
  gattr_session session("dump");
  session.set_quiet(args.has("--quiet"));
  session.set_progress_kept(true);
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  ENTITY_LIST& model = session.model();
  // Its percentage counts the records: the entities and their attributes.
  session.writing(static_cast<size_t>(model.count()));
  if (args.has("--raw")) {
    outcome result = print_raw(session);
    return session.finish(result.ok() ? gattr_exit_ok : session.fail(result, path));
  }
  const int restored = model.count();
  // Each record number in this list is an index into the model, used below to reach the entity and
  // as its printed label.
  std::vector<gattr_unknown_record> unknown =
      gattr_unknown_records(session.text(), model);
  if (args.has("--json")) {
    // The document is written as it is made, one top-level entity at a
    // time, in the layout that dumping it whole would give.
    const int version = gattr_header_version(session.text().data(), session.text().size());
    // The braces and keys are written by hand, but the path goes through the JSON writer, which
    // quotes and escapes it.
    gattr_print("dump", "{\n  \"file\": " + gattr_json_dump(gattr_json(path), 0) +
                            ",\n  \"version\": " + std::to_string(version) + ",\n  \"records\": " +
                            std::to_string(restored) + ",\n  \"entities\": [");
    // Tells whether an entity has been written yet. Testing i == 0 would not do, since a record
    // with an owner is skipped and leaves no element to put a comma after.
    bool first = true;
    for (int i = 0; i < restored; ++i) {
      session.wrote(static_cast<size_t>(i));
      if (model[i]->owner() != nullptr) continue;
      // The separator comes before the entity, so no comma trails the last one. The indent of 4
      // matches the four spaces in the separator.
      gattr_print("dump", std::string(first ? "\n    " : ",\n    ") +
                              gattr_json_dump(gattr_json_entity(model[i], model, unknown), 4));
      first = false;
    }
    session.wrote(static_cast<size_t>(restored));
    // With no entity written the bracket closes at once, giving [], otherwise it goes on its own
    // line.
    gattr_print("dump", std::string(first ? "]" : "\n  ]") + ",\n  \"unknown_records\": " +
                            gattr_json_dump(gattr_json_unknown(unknown), 2) + "\n}\n");
    return session.finish(gattr_exit_ok);
  }
  // The marking is handed the address of this local list, so it has to outlive the rows built
  // below, and the marking is reset with nullptr after them.
  ENTITY_LIST marked;
  for (const gattr_unknown_record& u : unknown) marked.add(model[u.record]);
  gattr_mark_classes(&marked);
  gattr_table table = gattr_attribute_table();
  table.stream("dump");
  for (int i = 0; i < restored; ++i) {
    session.wrote(static_cast<size_t>(i));
    if (model[i]->owner() != nullptr) continue;
    gattr_add_entity_row(table, model[i], model);
    gattr_add_attribute_rows(table, model[i], model);
  }
  gattr_mark_classes(nullptr);
  // The table is ended before the note on unknown classes is printed, so that the note follows the
  // last row.
  table.finish();
  session.wrote(static_cast<size_t>(restored));
  if (!unknown.empty()) {
    std::printf("\n* restored as the nearest class this version knows; saved as:\n");
    for (const gattr_unknown_record& u : unknown)
      std::printf("  #%d  %s\n", u.record, gattr_visible(u.chain, false).c_str());
  }
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {
    {"--raw", nullptr}, {"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes this one visible to
// other source files. The two 1s are the least and most positional arguments, and run relies on
// the first when it reads positional[0] unchecked.
extern const gattr_command gattr_dump_command = {
    "dump",
    "FILE [--raw | --json] [--quiet]",
    "print every entity of a save file with its attributes",
    "Restores FILE and prints one row per entity and one per attribute, in\n"
    "record order, each attribute under its owner:\n"
    "  entity   #n, the record index of the entity (of the owner, on an attribute row)\n"
    "  class    POINT, or one of the sixteen attribute classes\n"
    "  name     the attribute's name; (none) for an attribute without one\n"
    "  value    3, 2.5, \"text\", true/false, (x, y, z), #n for a referenced\n"
    "           entity; - for none\n"
    "  actions  split/merge/trans actions of a generic attribute, by name\n"
    "Names with spaces, quotes or bytes that are not printable UTF-8 are\n"
    "shown in double quotes, with \\xNN for such bytes. A record of a class\n"
    "this version does not know is restored as its nearest known class, marked\n"
    "with * after the class, and listed under the table with the identifiers\n"
    "it was saved with. FILE - reads standard input.\n"
    "\noptions:\n"
    "  --raw    print the kernel's debug output of each top-level entity\n"
    "           (the entity and its whole attribute tree) instead\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file (on a terminal: the file\n"
    "           read, restored, then the records written, unless standard\n"
    "           output is that terminal)\n",
    options,
    1,
    1,
    run};
