// gattr convert: a save file rewritten in another format version, text or
// binary.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/progress.hxx"
#include "tools/gattr/session.hxx"

namespace {

// The version named by `text`, or -1 when it is not a supported one.
int supported_version(const char* text) {
  // strtol leaves `end` at `text` when it finds no digits, so an empty argument is rejected, and a
  // leftover character rejects input such as "200x".
  char* end = nullptr;
  long version = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return -1;
  // The range is checked while the value is still a long, so the cast below cannot truncate. A
  // number too large for long comes back from strtol as its limit and fails here too.
  if (version < save_version_oldest() || version > save_version_current()) return -1;
  return static_cast<int>(version);
}

// Reads positional[0] without checking the count; the two 1s in the command's entry below stand
// for the one FILE it needs.
int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  const char* out = args.value("-o", nullptr);
  if (out == nullptr) return gattr_fail("convert", "missing -o OUT");
  // Kept in a named string because version_text may point into it until the last use of that text
  // in the error message.
  std::string current = std::to_string(save_version_current());
  const char* version_text = args.value("--version", current.c_str());
  int version = supported_version(version_text);
  if (version < 0) {
    return gattr_fail("convert",
                      std::string("version '") + version_text + "' is not supported (versions " +
                          std::to_string(save_version_oldest()) + " to " + current + ")");
  }
  const char* format_text = args.value("--format", nullptr);
  // Only these two exact spellings pass, so the later choice of format can take anything that is
  // not "binary" as text.
  if (format_text != nullptr && std::strcmp(format_text, "text") != 0 &&
      std::strcmp(format_text, "binary") != 0)
    return gattr_fail("convert",
                      std::string("format '") + format_text + "' is not one of text and binary");
  // Refused before the work is done; checked again when writing.
  std::string refusal = gattr_output_refusal(out);
  // A refusal does not matter for "-", which means standard output and not a file of that name.
  if (std::strcmp(out, "-") != 0 && !refusal.empty())
    return gattr_fail("convert", std::string("cannot write \"") + out + "\": " + refusal);
  gattr_session session("convert");
  session.set_quiet(args.has("--quiet"));
  if (!session.start()) return gattr_exit_error;
  // Must come before session.format(), which tells the format of the file just restored. From here
  // on every return goes through session.finish.
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  // Without --format, the file keeps its format.
  const save_format format = format_text == nullptr                    ? session.format()
                             : std::strcmp(format_text, "binary") == 0 ? SAVE_FORMAT_BINARY
                                                                       : SAVE_FORMAT_TEXT;
  char* text = nullptr;
  size_t length = 0;
  outcome result;
  {
    // The inner block ends the progress object before an error or the summary is printed; `result`
    // is declared outside it to outlive it.
    gattr_progress progress("convert", session.quiet(), session.text().size());
    progress.phase("saving");
    result = api_save_entity_list_data(session.model(), version, format, text, length);
  }
  if (!result.ok()) return session.finish(session.fail(result, out));
  // The outcome is held in a variable so that the saved text is released on both paths before the
  // return.
  bool written = gattr_write_output("convert", out, text, length);
  kora_delete(text);
  if (!written) return session.finish(gattr_exit_error);
  // With the text on standard output, the summary goes to standard error.
  std::FILE* report = std::strcmp(out, "-") == 0 ? stderr : stdout;
  std::fprintf(report, "%s: %d records written at version %d in %s\n", out, session.model().count(),
               version, format == SAVE_FORMAT_BINARY ? "binary" : "text");
  // Finishing comes last because the summary above still counts the session's model.
  return session.finish(gattr_exit_ok);
}

// A null second field marks an option that takes no value, and the pair of nulls ends the list.
const gattr_option options[] = {
    {"-o", "OUT"}, {"--version", "N"}, {"--format", "F"}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to this one.
extern const gattr_command gattr_convert_command = {
    "convert",
    "FILE -o OUT [--version N] [--format text|binary] [--quiet]",
    "rewrite a save file in another format version, text or binary",
    "Restores FILE and saves the same entities, in the same order, to OUT in\n"
    "format version N (default: the current one). Version 200 writes the\n"
    "actions of generic attributes by name, 199 as integers. FILE may be\n"
    "text or binary; OUT is written in the format --format names, by\n"
    "default in FILE's own. Binary holds the same records and values as\n"
    "text (converted back, it gives the same text), in fewer bytes. It is\n"
    "written to a new file beside OUT, which then replaces OUT: OUT is never\n"
    "left half written, and it may be FILE itself. Only a regular file is\n"
    "replaced: a symbolic link, FIFO, device or directory at OUT is refused\n"
    "(exit status 2) and left as it was. FILE - reads standard input, OUT -\n"
    "writes standard output.\n"
    "\noptions:\n"
    "  -o OUT        the file to write (required)\n"
    "  --version N   a supported format version: 199 or 200\n"
    "  --format F    text or binary (default: FILE's format)\n"
    "  --quiet       no progress line on a large file\n",
    options,
    1,
    1,
    run};
