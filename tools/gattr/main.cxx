// gattr's entry point: finds the subcommand, parses its arguments against
// its option list, answers --help, and runs it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "standin/standin.hxx"
#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/platform.hxx"

namespace {

// A new subcommand needs an entry here besides its declaration in gattr.hxx. The order is the one
// in which the overview lists them.
const gattr_command* const commands[] = {
    &gattr_demo_command,  &gattr_dump_command,    &gattr_find_command,
    &gattr_check_command, &gattr_convert_command, &gattr_stats_command,
    &gattr_diff_command,  &gattr_graph_command,
};

// The current version is printed twice, as the newest one readable and as the default for writing.
int print_version() {
  std::printf("gattr %s\nsave format versions read and written: %d to %d (written by default: %d)\n",
              GATTR_VERSION, save_version_oldest(), save_version_current(),
              save_version_current());
  return gattr_finish_output("--version", gattr_exit_ok);
}

// Goes to standard output when asked for, and to standard error when the command line names no
// subcommand.
void print_overview(FILE* out) {
  std::fprintf(out,
               "usage: gattr COMMAND [ARGUMENTS]\n"
               "Builds, inspects, checks and converts save files of models that carry\n"
               "generic and named attributes.\n\ncommands:\n");
  // Names are padded to 8 columns; a longer one would push its summary out of line.
  for (const gattr_command* c : commands) std::fprintf(out, "  %-8s %s\n", c->name, c->summary);
  std::fprintf(out,
               "\n'gattr COMMAND --help' tells more about one command; 'gattr --version'\n"
               "(-V) names this version and the save format versions it reads and writes.\n"
               "Exit status: 0 success, 1 a negative answer (find found nothing, check\n"
               "or diff found a difference), 2 an error (one line on standard error),\n"
               "141 when standard output is a pipe whose reader has gone (silently).\n"
               "Every command that reads a save file reads text and binary ones alike.\n"
               "Standard input, FIFOs and devices are read up to GATTR_INPUT_LIMIT\n"
               "bytes (K, M, G suffixes; 2G by default).\n");
}

// The format adds no newline after the help text, so each command's `help` has to end with its
// own.
void print_help(const gattr_command& command) {
  std::printf("usage: gattr %s %s\n%s\n\n%s", command.name, command.synopsis, command.summary,
              command.help);
}

// Compares whole arguments, so "--format=svg" or "-oOUT" matches nothing; a value has to be the
// next argument.
const gattr_option* find_option(const gattr_command& command, const char* name) {
  for (const gattr_option* o = command.options; o->name != nullptr; ++o) {
    if (std::strcmp(o->name, name) == 0) return o;
  }
  return nullptr;
}

// Whether `arg`, starting with '-', is a negative value rather than an
// option: -7, -.5, -inf, -nan, "-1, 0, 0".
bool looks_negative(const char* arg) {
  // The caller has already dealt with a lone "-", so there is a character after the dash. Only the
  // beginning is compared, which lets "-infinity" and "-1, 0, 0" through.
  const char next = arg[1];
  return (next >= '0' && next <= '9') || next == '.' || strncasecmp(arg + 1, "inf", 3) == 0 ||
         strncasecmp(arg + 1, "nan", 3) == 0;
}

// Fills `args` from argv[first..argc). Returns an empty text on success, or
// what is wrong with the arguments.
std::string parse(const gattr_command& command, int argc, char** argv, int first,
                  gattr_args& args) {
  bool options_ended = false;
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is positional because it names standard input. An empty argument is positional
    // too, and after "--" so is everything else.
    if (options_ended || arg[0] != '-' || arg[1] == '\0') {
      args.positional.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    const gattr_option* option = find_option(command, arg);
    // Asked only after the option table, so an option a command really has wins over the reading
    // as a negative value.
    if (option == nullptr && looks_negative(arg)) {
      args.positional.push_back(arg);
      continue;
    }
    if (option == nullptr) return std::string("unknown option '") + arg + "'";
    if (option->value_name == nullptr) {
      args.options.emplace_back(arg, "");
      continue;
    }
    if (i + 1 == argc) return std::string("option '") + arg + "' needs " + option->value_name;
    // The next argument is taken whatever it looks like: "-o -" stores "-" as the value. Advancing
    // `i` keeps the loop from reading it again as an argument of its own.
    args.options.emplace_back(arg, argv[++i]);
  }
  int count = static_cast<int>(args.positional.size());
  if (count < command.min_positional) return "missing arguments";
  // Names the first argument too many: with a maximum of 1 and the arguments "a b", that is
  // element 1, "b".
  if (count > command.max_positional)
    return "unexpected argument '" + args.positional[command.max_positional] + "'";
  return std::string();
}

// Runs ahead of parse, so that help is given even when required arguments are missing or others
// are wrong. After "--" the same words are plain arguments.
bool asks_for_help(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

}  // namespace

bool gattr_args::has(const char* option) const {
  for (const auto& o : options) {
    if (o.first == option) return true;
  }
  return false;
}

const char* gattr_args::value(const char* option, const char* fallback) const {
  // Goes on to the end so that the last use of a repeated option counts. The pointer returned
  // leads into this object's own string and is valid only while `options` is unchanged.
  const char* found = fallback;
  for (const auto& o : options) {
    if (o.first == option) found = o.second.c_str();
  }
  return found;
}

int gattr_fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "gattr %s: %s\n", command, message.c_str());
  return gattr_exit_error;
}

int main(int argc, char** argv) {
  // Comes before anything is printed or any argument is looked at.
  gattr_prepare_process();
  if (argc < 2) {
    print_overview(stderr);
    return gattr_exit_error;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
      std::strcmp(name, "help") == 0) {
    print_overview(stdout);
    return gattr_finish_output("--help", gattr_exit_ok);
  }
  if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) return print_version();
  const gattr_command* command = nullptr;
  for (const gattr_command* c : commands) {
    if (std::strcmp(c->name, name) == 0) command = c;
  }
  if (command == nullptr) {
    std::fprintf(stderr, "gattr: unknown command '%s' (see gattr --help)\n", name);
    return gattr_exit_error;
  }
  // Starts at argument 2, after the program and the subcommand, as parse does below.
  if (asks_for_help(argc, argv, 2)) {
    print_help(*command);
    return gattr_finish_output(command->name, gattr_exit_ok);
  }
  gattr_args args;
  std::string problem = parse(*command, argc, argv, 2, args);
  if (!problem.empty()) {
    // An argument error ends here, before the command has run, with the usage appended to the same
    // line.
    return gattr_fail(command->name,
                      problem + " (usage: gattr " + command->name + " " + command->synopsis + ")");
  }
  int code = gattr_exit_error;
  try {
    code = command->run(args);
  } catch (const std::bad_alloc&) {
    // The session has finished while the exception left its frame.
    return gattr_fail(command->name, "out of memory");
  } catch (const std::length_error&) {
    return gattr_fail(command->name, "out of memory (a text or table too long to hold)");
  } catch (const std::exception& e) {
    return gattr_fail(command->name, std::string("internal error: ") + e.what());
  }
  // The exit status is what gattr_finish_output returns, not `code` itself, so the outcome of
  // writing standard output can still count. The handlers above return without passing through it.
  return gattr_finish_output(command->name, code);
}
