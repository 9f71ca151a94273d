// gattr check: whether a save file reads back and writes out to the same
// text or binary data, directly and through the other format.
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
  // A difference at the end of a text that closes with a line end lies on no line at all. This
  // happens when one text is a whole-line prefix of the other.
  if (at >= length && length > 0 && text[length - 1] == '\n') {
    column = 0;
    return "(end of file)";
  }
  // Looks at the byte before `begin`, so a line end at `at` itself belongs to the line it closes:
  // for "ab\ncd" and `at` 2 the line is "ab", not an empty one.
  size_t begin = at;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  size_t end = at;
  while (end < length && text[end] != '\n') ++end;
  // The width is taken from the visible form, not from the byte count: a tab is one byte but shows
  // as the two characters \t, so counting bytes would put the ^ too far left.
  std::string before = gattr_visible(text + begin, (at < length ? at : length) - begin, false);
  column = gattr_display_width(before);
  std::string line = gattr_visible(text + begin, end - begin, false);
  // Without this note, two lines that differ only in a missing line end would look the same.
  if (end == length) line += "  (no line end: the file ends here)";
  return line;
}

// Up to 16 bytes of binary data from byte `at`, in hexadecimal.
std::string shown_bytes(const char* data, size_t length, size_t at) {
  if (at >= length) return "(end of data)";
  std::string shown;
  for (size_t i = at; i < length && i < at + 16; ++i) {
    char byte[4];
    // Without the cast, a byte such as 0xff would be sign-extended where char is signed, and print
    // as "fff", cut to the three characters that fit, instead of "ff".
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
    if (!shown.empty()) shown += ' ';
    shown += byte;
  }
  return shown;
}

// Whether the model, saved in the other format, restored from that and
// saved in `format` again, gives `resave`. False also when a step fails.
bool same_through_other_format(ENTITY_LIST& model, int version, save_format format,
                               const char* resave, size_t resave_length) {
  const save_format other = format == SAVE_FORMAT_TEXT ? SAVE_FORMAT_BINARY : SAVE_FORMAT_TEXT;
  char* data = nullptr;
  size_t length = 0;
  if (!api_save_entity_list_data(model, version, other, data, length).ok()) return false;
  ENTITY_LIST restored;
  outcome result = api_restore_entity_list_data(data, length, restored);
  // Released before the result is looked at, so that a failed restore gives the buffer back too.
  kora_delete(data);
  if (!result.ok()) return false;
  char* again = nullptr;
  size_t again_length = 0;
  // The order matters: a failed save ends the test before `again` is read, and equal lengths are
  // established before memcmp reads `resave_length` bytes from both.
  bool same = api_save_entity_list_data(restored, version, format, again, again_length).ok() &&
              again_length == resave_length && std::memcmp(again, resave, resave_length) == 0;
  kora_delete(again);
  // The entities without an owner are collected before the first deletion, so that owner() is not
  // called on an entity that a deletion has already removed.
  ENTITY_LIST tops;
  for (int i = 0; i < restored.count(); ++i) {
    if (restored[i]->owner() == nullptr) tops.add(restored[i]);
  }
  restored.clear();
  for (int i = 0; i < tops.count(); ++i) api_delete_entity(tops[i]);
  return same;
}

// Saves the restored model again, takes it through the other format, then finds the first
// differing byte. `same` and `through` hold the two answers and select the report. Once the
// session has started, each return goes through session.finish.
int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("check");
  session.set_quiet(args.has("--quiet"));
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  const char* original = session.text().data();
  const size_t original_length = session.text().size();
  // The resave uses the version in the file's own header, since another version could write
  // different bytes for an unchanged model.
  int version = gattr_header_version(original, original_length);
  const save_format format = session.format();
  const bool binary = format == SAVE_FORMAT_BINARY;
  const char* format_name = binary ? "binary" : "text";
  const char* other_name = binary ? "text" : "binary";
  char* text = nullptr;
  size_t length = 0;
  outcome result;
  // Stays false unless the resave succeeded and the second trip gave the same bytes.
  bool through = false;
  {
    // The block ends the life of `progress` before an error or the result is printed.
    gattr_progress progress("check", session.quiet(), original_length);
    progress.phase("saving again");
    result = api_save_entity_list_data(session.model(), version, format, text, length);
    if (result.ok())
      through = same_through_other_format(session.model(), version, format, text, length);
  }
  if (!result.ok()) return session.finish(session.fail(result, path));

  // Compared a slice at a time, each slice of the file given back once
  // compared.
  size_t at = 0;
  const size_t slice = size_t{16} << 20;
  // Both loops stop at the shorter length, so neither buffer is read past its end.
  const size_t common = original_length < length ? original_length : length;
  // A differing slice leaves `at` at its start, and the byte loop below finds the exact place.
  // With a difference at byte 20000000, the first slice matches, `at` stops at 16777216, and the
  // byte loop advances the remaining 3222784.
  while (at < common) {
    const size_t n = common - at < slice ? common - at : slice;
    if (std::memcmp(original + at, text + at, n) != 0) break;
    at += n;
    session.text().done_with(at);
  }
  while (at < common && original[at] == text[at]) ++at;
  // Both lengths are needed: if the file has 100 bytes and the resave is its first 90, `at` ends
  // at 90 without a mismatch, yet they differ.
  const bool same = at == original_length && at == length;
  const bool identical = same && through;
  int line = 1;
  // Counts the line ends before `at`, so the line number starts at 1. For binary data the
  // condition fails at once, as lines mean nothing there.
  for (size_t i = 0; i < at && !binary; ++i) {
    if (original[i] == '\n') ++line;
  }
  size_t was_column = 0;
  size_t now_column = 0;
  std::string was, now;
  // The excerpts are copied into strings here because `text` is released just below, before any
  // report is printed.
  if (!same && binary) {
    was = shown_bytes(original, original_length, at);
    now = shown_bytes(text, length, at);
  } else if (!same) {
    was = shown_line(original, original_length, at, was_column);
    now = shown_line(text, length, at, now_column);
  }
  kora_delete(text);

  if (args.has("--json")) {
    gattr_json document = {{"file", path},
                           {"format", format_name},
                           {"version", version},
                           {"records", session.model().count()},
                           {"bytes", original_length},
                           {"resaved_bytes", length},
                           {"identical", identical},
                           {"same_through_other_format", through}};
    // A null difference does not by itself mean identical: if only the trip through the other
    // format failed, "identical" is false as well and "same_through_other_format" tells why.
    if (same) {
      document["difference"] = nullptr;
    } else if (binary) {
      document["difference"] = {
          {"line", nullptr}, {"byte", at}, {"file_line", was}, {"resave_line", now}};
    } else {
      document["difference"] = {
          {"line", line}, {"byte", at}, {"file_line", was}, {"resave_line", now}};
    }
    gattr_print_json(document);
    return session.finish(identical ? gattr_exit_ok : gattr_exit_negative);
  }
  if (identical) {
    std::printf(
        "%s: identical: %d records restored and saved again at version %d (%zu bytes of %s), "
        "also through %s\n",
        path, session.model().count(), version, length, format_name, other_name);
    return session.finish(gattr_exit_ok);
  }
  // Reached only when `through` is false, so there is no differing byte to point at.
  if (same) {
    std::printf(
        "%s: its resave is identical, but saved as %s, restored and saved as %s again it "
        "differs\n",
        path, other_name, format_name);
    return session.finish(gattr_exit_negative);
  }
  if (binary) {
    std::printf(
        "%s: differs from its resave at version %d from byte %zu on\n  file:   %s\n"
        "  resave: %s\n",
        path, version, at, was.c_str(), now.c_str());
    return session.finish(gattr_exit_negative);
  }
  // The ten spaces before %*s match the width of "  resave: ", and the empty string padded to
  // `now_column` moves the ^ on under the resave's differing byte. A column of 0 puts it under the
  // first character.
  std::printf(
      "%s: differs from its resave at version %d from line %d (byte %zu) on\n"
      "  file:   %s\n  resave: %s\n          %*s^\n",
      path, version, line, at, was.c_str(), now.c_str(), static_cast<int>(now_column), "");
  return session.finish(gattr_exit_negative);
}

// The entry of null pointers ends the table, which is handed over without a length, so new options
// go before it. The names must match those that `run` asks for.
const gattr_option options[] = {{"--json", nullptr}, {"--quiet", nullptr}, {nullptr, nullptr}};

}  // namespace

// A const at namespace scope is local to its file unless declared extern. `run` and `options` are
// local, and are reached from outside through this object.
extern const gattr_command gattr_check_command = {
    "check",
    "FILE [--json] [--quiet]",
    "check that a save file restores and saves back to the same text",
    "Restores FILE, saves the restored entities again in the format version\n"
    "and the format (text or binary) of FILE's header, and compares the two\n"
    "byte for byte. Then it saves them in the other format, restores that,\n"
    "saves the result in FILE's format again and compares it with the\n"
    "resave: FILE is identical only when both hold.\n"
    "\nWhen a text file and its resave differ, the first differing line of\n"
    "each is printed with its invisible bytes made visible (\\r for a carriage\n"
    "return, \\t, \\xNN for other control bytes and bytes that are not UTF-8;\n"
    "a note when the line has no line end), and a ^ under the first\n"
    "differing byte; for a binary file, the first differing byte and up to\n"
    "16 bytes of each from there, in hexadecimal. FILE - reads standard\n"
    "input.\n"
    "\noptions:\n"
    "  --json   print one JSON document instead (its shape: doc/json.md)\n"
    "  --quiet  no progress line on a large file\n"
    "\nExit status: 0 when they are identical; 1 when they differ; 2 when FILE\n"
    "cannot be restored.\n",
    options,
    1,
    1,
    run};
