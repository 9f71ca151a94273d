// gattr check: whether a save file reads back and writes out to the same
// text.
#include <string>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/session.hxx"

namespace {

// The 1-based line holding byte `at` of `text`, and that line's text.
std::string line_at(const std::string& text, size_t at, int& number) {
  number = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') ++number;
  }
  size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
  begin = begin == std::string::npos || at == 0 ? 0 : begin + 1;
  size_t end = text.find('\n', begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

int run(const gattr_args& args) {
  const char* path = args.positional[0].c_str();
  gattr_session session("check");
  if (!session.start()) return gattr_exit_error;
  if (!session.restore(path)) return session.finish(gattr_exit_error);
  std::string original;
  if (!gattr_read_file(path, original))
    return session.finish(gattr_fail("check", std::string(path) + ": cannot read it again"));
  int version = gattr_header_version(original);
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_text(session.model(), version, text, length);
  if (!result.ok()) return session.finish(session.fail(result, path));
  std::string resaved(text, length);
  kora_delete(text);

  if (resaved == original) {
    std::printf("%s: identical: %d records restored and saved again at version %d (%zu bytes)\n",
                path, session.model().count(), version, length);
    return session.finish(gattr_exit_ok);
  }
  size_t at = 0;
  while (at < original.size() && at < resaved.size() && original[at] == resaved[at]) ++at;
  int line = 0;
  std::string was = line_at(original, at, line);
  std::string now = line_at(resaved, at, line);
  std::printf(
      "%s: differs from its resave at version %d from line %d (byte %zu) on\n"
      "  file:   %s\n  resave: %s\n",
      path, version, line, at, was.c_str(), now.c_str());
  return session.finish(gattr_exit_negative);
}

const gattr_option options[] = {{nullptr, nullptr}};

}  // namespace

extern const gattr_command gattr_check_command = {
    "check",
    "FILE",
    "check that a save file restores and saves back to the same text",
    "Restores FILE, saves the restored entities again in the format version\n"
    "of FILE's header, and compares the two texts byte for byte.\n"
    "\nExit status: 0 when they are identical; 1 when they differ (the first\n"
    "differing line of each is printed); 2 when FILE cannot be restored.\n",
    options,
    1,
    1,
    run};
