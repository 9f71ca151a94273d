// gattr stats: what a save file's model holds and what it takes in memory.
#include <cstring>
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/json.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

// Each path past a successful start() ends in session.finish(), whose result is the exit code: the
// code passed in, unless deleting the model or stopping the component fails. Counting and printing
// come before it, because model and text refer to the session's own data and finish() empties the
// list.
int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("stats");
  session.set_quiet(args.has("--quiet"));
  // A failed start() has already printed its error and leaves nothing for finish() to stop.
  if (!session.start()) return gattr_exit_error;
  // The baseline is read after start() and before restore(), so what the component takes for
  // itself at the start is not counted as the model's.
  long blocks_before = free_list_blocks_in_use();
  long bytes_before = free_list_bytes_in_use();
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  ENTITY_LIST& model = session.model();
  const gattr_file_text& text = session.text();
  const int version = gattr_header_version(text.data(), text.size());
  // Taken before gattr_unknown_records(), which for a binary file saves the model again as text,
  // so that nothing this pass takes can enter the figures.
  const long blocks = free_list_blocks_in_use() - blocks_before;
  const long bytes = free_list_bytes_in_use() - bytes_before;

  // One count per class: the sixteen always, then any other class found.
  std::vector<std::string> names;
  // counts[i] belongs to names[i]; the two must grow together.
  std::vector<int> counts;
  for (const gattr_class_info* c = gattr_classes(); c->name != nullptr; ++c) {
    names.push_back(c->name);
    counts.push_back(0);
  }
  for (int i = 0; i < model.count(); ++i) {
    std::string name = gattr_class_name(model[i]);
    size_t at = 0;
    while (at < names.size() && names[at] != name) ++at;
    // A name not found leaves `at` equal to names.size(), the index its new entry is about to get:
    // with 16 names listed, the first POINT is added at index 16 and then counted there as 1.
    if (at == names.size()) {
      names.push_back(name);
      counts.push_back(0);
    }
    ++counts[at];
  }

  // Records of classes this version does not know, per chain they were
  // saved with.
  std::vector<gattr_unknown_record> unknown = gattr_unknown_records(text, model);
  std::vector<std::string> chains;
  std::vector<int> chain_counts;
  for (const gattr_unknown_record& u : unknown) {
    // Chains keep the order in which they first occur: records saved as A, B, A give the chains A,
    // B with the counts 2, 1.
    size_t at = 0;
    while (at < chains.size() && chains[at] != u.chain) ++at;
    if (at == chains.size()) {
      chains.push_back(u.chain);
      chain_counts.push_back(0);
    }
    ++chain_counts[at];
  }

  if (args.has("--json")) {
    // The path and the chains go into the document as they are; the tables further down pass them
    // through gattr_visible() instead.
    gattr_json document = {{"file", path},
                           {"format", session.format() == SAVE_FORMAT_BINARY ? "binary" : "text"},
                           {"version", version},
                           {"bytes", text.size()},
                           {"records", model.count()},
                           {"free_list_blocks", blocks},
                           {"free_list_bytes", bytes},
                           {"unknown_records", unknown.size()}};
    gattr_json classes = gattr_json::array();
    for (size_t i = 0; i < names.size(); ++i)
      classes.push_back({{"class", names[i]}, {"count", counts[i]}});
    document["classes"] = std::move(classes);
    gattr_json saved_as = gattr_json::array();
    for (size_t i = 0; i < chains.size(); ++i)
      saved_as.push_back({{"saved_as", chains[i]}, {"count", chain_counts[i]}});
    // Set even when no class is unknown, then as an empty array, whereas the plain output leaves
    // its third table out.
    document["unknown_classes"] = std::move(saved_as);
    gattr_print_json(document);
    return session.finish(gattr_exit_ok);
  }
  gattr_table summary({"file", gattr_visible(path, std::strlen(path), false)});
  summary.add({"format", session.format() == SAVE_FORMAT_BINARY ? "binary" : "text"});
  summary.add({"version", std::to_string(version)});
  summary.add({"bytes", std::to_string(text.size())});
  summary.add({"records", std::to_string(model.count())});
  summary.add({"records of unknown classes", std::to_string(unknown.size())});
  summary.add({"free-list blocks in use", std::to_string(blocks)});
  summary.add({"free-list bytes in use", std::to_string(bytes)});
  summary.print(stdout);
  std::printf("\n");
  gattr_table classes({"class", "count"});
  for (size_t i = 0; i < names.size(); ++i) classes.add({names[i], std::to_string(counts[i])});
  classes.print(stdout);
  if (!chains.empty()) {
    std::printf("\n");
    gattr_table saved({"unknown class (saved as)", "count"});
    for (size_t i = 0; i < chains.size(); ++i)
      saved.add({gattr_visible(chains[i], false), std::to_string(chain_counts[i])});
    saved.print(stdout);
  }
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {{"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

// A const at namespace scope is local to its source file by default; extern gives this one a name
// that other files can link to, while run and options stay private.
extern const gattr_command gattr_stats_command = {
    "stats",
    "FILE [--json] [--quiet]",
    "count what a save file holds, per class, and its memory",
    "Restores FILE and prints its format (text or binary) and format version,\n"
    "its size in bytes, the number of records, the free-list blocks and bytes\n"
    "that the restored model takes, and the number of entities of each class\n"
    "(the sixteen attribute classes always, then every other class that\n"
    "occurs, such as POINT).\n"
    "Records of classes this version does not know (restored as their nearest\n"
    "known class) are counted, and listed by the identifiers they were saved\n"
    "with. FILE - reads standard input.\n"
    "\noptions:\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file\n",
    options,
    1,
    1,
    run};
