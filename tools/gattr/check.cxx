// gattr check: whether a save file reads back and writes out to the same
// text.
#include <cstring>
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/json.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/progress.hxx"
#include "tools/gattr/session.hxx"

namespace {

// The line of `text` that holds byte `at` (or that `at` ends), as it is
// shown: invisible bytes made visible (\r, \t, \xNN), with a note when it
// is the last line and has no line end. `column` receives the width of
// what is shown before byte `at`.
std::string shown_line(const char* text, size_t length, size_t at, size_t& column) {
  // A text that ends in a newline has no line after it, so a difference at its very end gets a
  // marker in place of a line. An empty text fails the length test and falls through, giving an
  // empty line with the note about the missing line end.
  if (at >= length && length > 0 && text[length - 1] == '\n') {
    column = 0;
    return "(end of file)";
  }
  // Both scans stop at newlines and leave them out of the line. With "ab\ncd" and byte 4, begin is
  // 3 and end is 5: the line is "cd" and one column precedes the byte. When the byte is itself a
  // newline, end stays on it and the line it closes is shown.
  size_t begin = at;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  size_t end = at;
  while (end < length && text[end] != '\n') ++end;
  std::string before = gattr_visible(text + begin, (at < length ? at : length) - begin, false);
  column = gattr_display_width(before);
  std::string line = gattr_visible(text + begin, end - begin, false);
  if (end == length) line += "  (no line end: the file ends here)";
  return line;
}

int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("check");
  session.set_quiet(args.has("--quiet"));
  // Once start has succeeded, every return goes through session.finish, which supplies the exit
  // status.
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  const char* original = session.text().data();
  const size_t original_length = session.text().size();
  // The resave uses the version of the file's own header, since another format version could
  // change the text by itself.
  int version = gattr_header_version(original, original_length);
  char* text = nullptr;
  size_t length = 0;
  outcome result;
  {
    // The inner block destroys the progress object before an error or a result is printed.
    gattr_progress progress("check", session.quiet(), original_length);
    progress.phase("saving again");
    result = api_save_entity_list_text(session.model(), version, text, length);
  }
  if (!result.ok()) return session.finish(session.fail(result, path));

  // Compared a slice at a time, each slice of the file given back once
  // compared.
  size_t at = 0;
  // A slice is 16 MiB, or 16777216 bytes.
  const size_t slice = size_t{16} << 20;
  const size_t common = original_length < length ? original_length : length;
  while (at < common) {
    const size_t n = common - at < slice ? common - at : slice;
    // On a mismatch the position stays at the start of the slice, and the byte loop below finds
    // the exact place. For a first difference at byte 20000000, one slice passes, the second
    // fails, and the byte loop walks the remaining 3222784 bytes.
    if (std::memcmp(original + at, text + at, n) != 0) break;
    at += n;
    session.text().done_with(at);
  }
  while (at < common && original[at] == text[at]) ++at;
  // Both lengths must be reached: if one text is merely the beginning of the other, the loops stop
  // at the shorter length and the texts still differ.
  const bool identical = at == original_length && at == length;
  int line = 1;
  for (size_t i = 0; i < at; ++i) {
    if (original[i] == '\n') ++line;
  }
  size_t was_column = 0;
  size_t now_column = 0;
  std::string was, now;
  if (!identical) {
    was = shown_line(original, original_length, at, was_column);
    now = shown_line(text, length, at, now_column);
  }
  // The shown lines are copies made beforehand, because the resaved text can't be read after this.
  kora_delete(text);

  if (args.has("--json")) {
    gattr_json document = {{"file", path},
                           {"version", version},
                           {"records", session.model().count()},
                           {"bytes", original_length},
                           {"resaved_bytes", length},
                           {"identical", identical}};
    if (identical) {
      document["difference"] = nullptr;
    } else {
      // The line number counts from 1, the byte offset from 0.
      document["difference"] = {
          {"line", line}, {"byte", at}, {"file_line", was}, {"resave_line", now}};
    }
    gattr_print_json(document);
    return session.finish(identical ? gattr_exit_ok : gattr_exit_negative);
  }
  if (identical) {
    std::printf("%s: identical: %d records restored and saved again at version %d (%zu bytes)\n",
                path, session.model().count(), version, length);
    return session.finish(gattr_exit_ok);
  }
  // The ten spaces before the padding match the width of "  resave: ", so the caret lands under
  // the differing byte. Everything before that byte is equal in both texts, so one column serves
  // both lines.
  std::printf(
      "%s: differs from its resave at version %d from line %d (byte %zu) on\n"
      "  file:   %s\n  resave: %s\n          %*s^\n",
      path, version, line, at, was.c_str(), now.c_str(), static_cast<int>(now_column), "");
  return session.finish(gattr_exit_negative);
}

const gattr_option options[] = {{"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_check_command = {
    "check",
    "FILE [--json] [--quiet]",
    "check that a save file restores and saves back to the same text",
    "Restores FILE, saves the restored entities again in the format version\n"
    "of FILE's header, and compares the two texts byte for byte.\n"
    "\nWhen they differ, the first differing line of each is printed with its\n"
    "invisible bytes made visible (\\r for a carriage return, \\t, \\xNN for\n"
    "other control bytes and bytes that are not UTF-8; a note when the line\n"
    "has no line end), and a ^ under the first differing byte. FILE - reads\n"
    "standard input.\n"
    "\noptions:\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file\n"
    "\nExit status: 0 when they are identical; 1 when they differ; 2 when FILE\n"
    "cannot be restored.\n",
    options,
    1,
    1,
    run};
