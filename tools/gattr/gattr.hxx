// gattr: a command-line program that builds, inspects, checks and converts
// save files of models that carry generic and named attributes.
//
// The program is a table of subcommands (main.cxx). main parses the
// arguments of the one named on the command line against its option list,
// answers --help, and hands the parsed arguments to its run function. Each
// subcommand lives in a unit of its own; what several of them need (the
// component session, tables of attributes) is in session.hxx and table.hxx.
//
// Exit codes, the same for every subcommand: 0 success; 1 a negative
// answer (find found nothing, check or diff found a difference); 2 an error
// (bad arguments, a file that cannot be read or restored, a kernel failure,
// memory running out, a failed write to standard output or to a file),
// with one line on standard error; 141 (128 + SIGPIPE, what a shell shows
// for a program that SIGPIPE ended) when standard output is a pipe whose
// reader has gone: gattr then stops at its next write, silently, as git,
// h5dump and sqlite3 do.
#pragma once

#include <string>
#include <vector>

const int gattr_exit_ok = 0;
const int gattr_exit_negative = 1;
const int gattr_exit_error = 2;
const int gattr_exit_closed_pipe = 141;

// An option a subcommand takes: "-o", "--raw", ... Options with a value take
// it from the next argument.
struct gattr_option {
  const char* name;
  const char* value_name;  // null for a flag
};

// The arguments of one run, after the subcommand's name.
struct gattr_args {
  std::vector<std::string> positional;
  // Options given, with their values ("" for a flag); the last one counts.
  std::vector<std::pair<std::string, std::string>> options;

  bool has(const char* option) const;
  // The value of `option`, or `fallback` when it was not given.
  const char* value(const char* option, const char* fallback) const;
};

struct gattr_command {
  const char* name;
  // What follows the name in the usage line: "FILE [--raw]".
  const char* synopsis;
  // One line for the list of subcommands.
  const char* summary;
  // The rest of --help: what it does, its options, its output, its exits.
  const char* help;
  // Options it accepts; closed by an entry with a null name.
  const gattr_option* options;
  int min_positional;
  int max_positional;
  int (*run)(const gattr_args& args);
};

// The subcommands, each defined in its own unit.
extern const gattr_command gattr_demo_command;
extern const gattr_command gattr_dump_command;
extern const gattr_command gattr_find_command;
extern const gattr_command gattr_check_command;
extern const gattr_command gattr_convert_command;
extern const gattr_command gattr_stats_command;
extern const gattr_command gattr_diff_command;
extern const gattr_command gattr_graph_command;

// Prints "gattr <command>: <message>" as one line on standard error and
// returns gattr_exit_error, so that callers can `return gattr_fail(...)`.
int gattr_fail(const char* command, const std::string& message);
