// gattr stats: what a save file's model holds and what it takes in memory.
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/session.hxx"
#include "tools/gattr/table.hxx"

namespace {

int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("stats");
  if (!session.start()) return gattr_exit_error;
  long blocks_before = free_list_blocks_in_use();
  long bytes_before = free_list_bytes_in_use();
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  ENTITY_LIST& model = session.model();
  std::string text;
  gattr_read_file(path, text);

  // One count per class: the sixteen always, then any other class found.
  std::vector<std::string> names;
  std::vector<int> counts;
  for (const gattr_class_info* c = gattr_classes(); c->name != nullptr; ++c) {
    names.push_back(c->name);
    counts.push_back(0);
  }
  for (int i = 0; i < model.count(); ++i) {
    std::string name = gattr_class_name(model[i]);
    size_t at = 0;
    while (at < names.size() && names[at] != name) ++at;
    if (at == names.size()) {
      names.push_back(name);
      counts.push_back(0);
    }
    ++counts[at];
  }

  gattr_table summary({"file", path});
  summary.add({"version", std::to_string(gattr_header_version(text))});
  summary.add({"bytes", std::to_string(text.size())});
  summary.add({"records", std::to_string(model.count())});
  summary.add(
      {"free-list blocks in use", std::to_string(free_list_blocks_in_use() - blocks_before)});
  summary.add({"free-list bytes in use", std::to_string(free_list_bytes_in_use() - bytes_before)});
  summary.print(stdout);
  std::printf("\n");
  gattr_table classes({"class", "count"});
  for (size_t i = 0; i < names.size(); ++i) classes.add({names[i], std::to_string(counts[i])});
  classes.print(stdout);
  return session.finish(gattr_exit_ok);
}

const gattr_option options[] = {{nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_stats_command = {
    "stats",
    "FILE",
    "count what a save file holds, per class, and its memory",
    "Restores FILE and prints its format version, its size in bytes, the\n"
    "number of records, the free-list blocks and bytes that the restored model\n"
    "takes, and the number of entities of each class (the sixteen attribute\n"
    "classes always, then every other class that occurs, such as POINT).\n",
    options,
    1,
    1,
    run};
