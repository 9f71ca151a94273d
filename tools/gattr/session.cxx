#include "tools/gattr/session.hxx"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/platform.hxx"

namespace {

// Where `needle` first occurs in text[0, length), or null.
const char* find_bytes(const char* text, size_t length, const std::string& needle) {
  const char* end = text + length;
  const char* found = std::search(text, end, needle.begin(), needle.end());
  return found == end ? nullptr : found;
}

// Whether the save text ends with its closing line.
bool ends_complete(const char* text, size_t length) {
  static const char closing[] = "\nend\n";
  const size_t n = sizeof closing - 1;
  return length >= n && std::memcmp(text + length - n, closing, n) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The kernel shows at most a few bytes of the token it stopped at, then
// "...". When `message` has such a cut picture, the token is looked up in
// `text` (in the record the message names) and told whole: where it is,
// what it holds, and its first byte that is not printable ASCII. Empty
// when there is nothing to add.
std::string offending_token(const std::string& message, const char* text, size_t length) {
  const size_t cut = message.find("...\"");
  if (cut == std::string::npos) return std::string();
  const size_t open = message.rfind('"', cut);
  if (open == std::string::npos) return std::string();
  // The picture's bytes: printable ones as they are, others as \xNN.
  std::string prefix;
  for (size_t i = open + 1; i < cut; ++i) {
    if (message[i] == '\\' && i + 3 < cut + 1 && message[i + 1] == 'x') {
      prefix += static_cast<char>(std::strtol(message.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      prefix += message[i];
    }
  }
  if (prefix.empty()) return std::string();
  // Start at the record the message names.
  size_t from = 0;
  const size_t record = message.find("record ");
  if (record != std::string::npos) {
    std::string line_start = "\n" + std::to_string(std::atoi(message.c_str() + record + 7)) + " ";
    const char* found = find_bytes(text, length, line_start);
    if (found != nullptr) from = static_cast<size_t>(found - text);
  }
  const char* token = find_bytes(text + from, length - from, prefix);
  if (token == nullptr) return std::string();
  const size_t at = static_cast<size_t>(token - text);
  size_t end = at;
  while (end < length && !is_space(text[end])) ++end;
  const size_t shown = std::min<size_t>(end - at, 40);
  std::string out = "; the token at byte " + std::to_string(at) + " is " +
                    gattr_visible(text + at, shown, true) + (shown < end - at ? " (cut)" : "") +
                    ", " + std::to_string(end - at) + " bytes";
  for (size_t i = at; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", c);
      out += "; its first byte that is not printable ASCII is " + std::string(byte) + " at byte " +
             std::to_string(i);
      break;
    }
  }
  return out;
}

// Why text[0, length) is not a save file at all, or "" when it starts with
// the header. Compressed data and archives are named by their magic bytes;
// other bytes are binary when the first few thousand hold a NUL or are not
// UTF-8, and text otherwise, whose first line is shown (cut short).
std::string not_a_save_file(const char* text, size_t length) {
  if (length >= 6 && std::memcmp(text, "GATTR ", 6) == 0) return std::string();
  if (gattr_is_binary(text, length)) return std::string();
  static const struct {
    const char* magic;
    size_t size;
    const char* what;
  } kinds[] = {
      {"\x1f\x8b", 2, "gzip-compressed data (gunzip it first)"},
      {"BZh", 3, "bzip2-compressed data (bunzip2 it first)"},
      {"\xfd"
       "7zXZ",
       6, "xz-compressed data (unxz it first)"},
      {"\x28\xb5\x2f\xfd", 4, "zstd-compressed data (unzstd it first)"},
      {"PK\x03\x04", 4, "a zip archive"},
      {"7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive"},
      {"\x89HDF\r\n\x1a\n", 8, "an HDF5 file"},
      {"SQLite format 3", 16, "an SQLite database"},
  };
  for (const auto& k : kinds) {
    if (length >= k.size && std::memcmp(text, k.magic, k.size) == 0)
      return std::string("not a save file: it is ") + k.what;
  }
  const size_t sample = std::min<size_t>(length, 4096);
  size_t checked = sample;
  // A UTF-8 sequence cut by the end of the sample is not held against it.
  while (checked > 0 && sample - checked < 3 &&
         (static_cast<unsigned char>(text[checked - 1]) & 0xc0) == 0x80)
    --checked;
  if (checked > 0 && sample < length &&
      (static_cast<unsigned char>(text[checked - 1]) & 0xc0) == 0xc0)
    --checked;
  if (std::memchr(text, '\0', sample) != nullptr || !gattr_valid_utf8(text, checked))
    return "not a save file: it holds binary data and no \"GATTR\" header";
  size_t line = 0;
  while (line < length && text[line] != '\n' && text[line] != '\r') ++line;
  const size_t shown = std::min<size_t>(line, 40);
  return "not a save file: it is text without the \"GATTR <version> <records>\" header; its "
         "first line is " +
         gattr_visible(text, shown, true) + (shown < line ? " (cut)" : "");
}

// Where the closing line ends when the kernel found `token` after it: the
// first "end" line whose following text, past spaces and line ends, starts
// with the token. npos when there is none.
size_t after_end_line(const char* text, size_t length, const std::string& token) {
  for (size_t at = 0; at + 4 <= length; ++at) {
    const char* found = find_bytes(text + at, length - at, "\nend");
    if (found == nullptr) return std::string::npos;
    at = static_cast<size_t>(found - text);
    size_t next = at + 4;
    if (next < length && !is_space(text[next])) continue;
    size_t rest = next;
    while (rest < length && is_space(text[rest])) ++rest;
    if (length - rest >= token.size() && std::memcmp(text + rest, token.data(), token.size()) == 0)
      return next;
  }
  return std::string::npos;
}

}  // namespace

size_t gattr_input_limit() {
  const size_t fallback = size_t{2} << 30;
  const char* text = std::getenv("GATTR_INPUT_LIMIT");
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return fallback;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift > 0) ++end;
  if (*end != '\0') return fallback;
  return static_cast<size_t>(value << shift);
}

bool gattr_read_rest(gattr_read_function read_some, int fd, std::string& out, size_t limit,
                     size_t expected, const std::function<void(size_t, size_t)>& told) {
  char buffer[1 << 16];
  for (;;) {
    long const got = read_some(fd, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    if (out.size() + static_cast<size_t>(got) > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<size_t>(got));
    if (told) told(out.size(), expected);
    if (!gattr_may_start_save_text(out.data(), out.size())) return true;
  }
}

std::string gattr_read_error(const char* path, bool standard_input, int err, size_t limit) {
  if (err == EFBIG) {
    return std::string(standard_input ? "standard input" : path) + " holds more than " +
           std::to_string(limit) +
           " bytes, the most gattr reads from a pipe or device (GATTR_INPUT_LIMIT sets it; a "
           "regular file has no limit)";
  }
  return std::string("cannot read \"") + path + "\": " + std::strerror(err);
}

bool gattr_may_start_save_text(const char* data, size_t length) {
  static const char header[] = "GATTR";
  if (std::memcmp(data, header, std::min<size_t>(length, 5)) != 0) return false;
  return length < 6 || data[5] == ' ' || data[5] == gattr_binary_magic[5];
}

bool gattr_is_binary(const char* data, size_t length) {
  return length >= 6 && std::memcmp(data, gattr_binary_magic, 6) == 0;
}

namespace {

// The unknown records of a save text; `file`, when given, holds the text
// and has its pages given back as the scan goes.
std::vector<gattr_unknown_record> unknown_in_text(const char* text, size_t length,
                                                  ENTITY_LIST& model, const gattr_file_text* file) {
  // The pages behind the scan are given back every so many bytes.
  const size_t stride = size_t{16} << 20;
  size_t given_back = 0;
  std::vector<gattr_unknown_record> found;
  size_t at = 0;
  // The header line.
  while (at < length && text[at] != '\n') ++at;
  int record = 0;
  while (at < length && record < model.count()) {
    while (at < length && is_space(text[at])) ++at;
    // The index, then the chain.
    while (at < length && !is_space(text[at])) ++at;
    while (at < length && is_space(text[at])) ++at;
    size_t chain = at;
    while (at < length && !is_space(text[at])) ++at;
    size_t chain_end = at;
    size_t first_end = chain;
    while (first_end < chain_end && text[first_end] != '-') ++first_end;
    const char* type = model[record]->type_name();
    size_t type_length = std::strlen(type);
    if (type_length != first_end - chain || std::memcmp(type, text + chain, type_length) != 0)
      found.push_back({record, std::string(text + chain, chain_end - chain)});
    // The fields, up to the token ";". A counted token (s<n>:, u<n>:)
    // holds n bytes of any kind.
    for (;;) {
      while (at < length && is_space(text[at])) ++at;
      if (at >= length) break;
      size_t token = at;
      if (text[at] == ';' && (at + 1 == length || is_space(text[at + 1]))) {
        ++at;
        break;
      }
      size_t digits = token + 1;
      while (digits < length && text[digits] >= '0' && text[digits] <= '9') ++digits;
      if (std::isalpha(static_cast<unsigned char>(text[token])) && digits > token + 1 &&
          digits < length && text[digits] == ':') {
        size_t count = std::strtoull(text + token + 1, nullptr, 10);
        at = digits + 1 + std::min(count, length - digits - 1);
        continue;
      }
      while (at < length && !is_space(text[at])) ++at;
    }
    ++record;
    if (file != nullptr && at - given_back > stride) {
      file->done_with(at);
      given_back = at;
    }
  }
  if (file != nullptr) file->done_with(length);
  return found;
}

}  // namespace

std::vector<gattr_unknown_record> gattr_unknown_records(const gattr_file_text& file,
                                                        ENTITY_LIST& model) {
  if (!gattr_is_binary(file.data(), file.size()))
    return unknown_in_text(file.data(), file.size(), model, &file);
  // The chains of binary data are read from its text form: the restored
  // model, whose list is in record order, saved as text.
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_text(model, gattr_header_version(file.data(), file.size()),
                                             text, length);
  if (!result.ok()) return {};
  std::vector<gattr_unknown_record> found = unknown_in_text(text, length, model, nullptr);
  kora_delete(text);
  return found;
}

gattr_session::~gattr_session() {
  if (started_) finish(gattr_exit_ok);
}

bool gattr_session::start() {
  outcome result = api_initialize_generic_attributes();
  if (!result.ok()) {
    fail(result, nullptr);
    return false;
  }
  started_ = true;
  return true;
}

bool gattr_session::restore(const char* path) {
  std::string error;
  // A read into memory that grows large shows its progress: a percentage
  // of the file, or (from a pipe) the bytes read so far.
  auto reading = [this](size_t got, size_t expected) {
    if (!progress_) {
      const size_t size = expected > 0 ? expected : got;
      if (quiet_ || size <= gattr_progress_threshold) return;
      progress_ = std::make_unique<gattr_progress>(command_, quiet_, size);
      progress_->phase("reading", expected);
    }
    progress_->advance(got);
  };
  const bool loaded = text_.load(path, error, reading);
  if (!loaded) {
    progress_.reset();
    gattr_fail(command_, error);
    return false;
  }
  const char* shown = std::strcmp(path, "-") == 0 ? "standard input" : path;
  if (text_.size() == 0) {
    progress_.reset();
    gattr_fail(command_, std::string(shown) + ": header: the file is empty");
    return false;
  }
  const std::string refusal = not_a_save_file(text_.data(), text_.size());
  if (!refusal.empty()) {
    progress_.reset();
    gattr_fail(command_, std::string(shown) + ": " + refusal);
    return false;
  }
  if (progress_ == nullptr)
    progress_ = std::make_unique<gattr_progress>(command_, quiet_, text_.size());
  progress_->phase("restoring");
  outcome result = api_restore_entity_list_text(text_.data(), text_.size(), model_);
  if (!result.ok() || !progress_kept_) progress_.reset();
  if (result.ok()) {
    // The model holds what it needs of the text now.
    text_.done_with(text_.size());
    return true;
  }
  std::string message = find_err_mess(result.error_number);
  if (gattr_is_binary(text_.data(), text_.size())) {
    // The kernel names the record, the fault and its byte.
    gattr_fail(command_, std::string(shown) + ": " + message);
    return false;
  }
  const std::string trailing = "expected nothing after \"end\", found \"";
  const size_t found = message.find(trailing);
  if (found != std::string::npos) {
    // The kernel shows the first token after the closing line.
    const size_t from = found + trailing.size();
    const size_t quote = message.find('"', from);
    std::string token = message.substr(from, quote == std::string::npos ? 0 : quote - from);
    if (token.size() >= 3 && token.compare(token.size() - 3, 3, "...") == 0)
      token.resize(token.size() - 3);
    const size_t end = after_end_line(text_.data(), text_.size(), token);
    if (end != std::string::npos) {
      gattr_fail(command_, std::string(shown) +
                               ": data after the closing \"end\" line: the save "
                               "text ends at byte " +
                               std::to_string(end) + " and " + std::to_string(text_.size() - end) +
                               " more bytes follow, from \"" + token + "\"");
      return false;
    }
  }
  message += offending_token(message, text_.data(), text_.size());
  if (!ends_complete(text_.data(), text_.size())) {
    message = "the file is truncated: it ends after byte " + std::to_string(text_.size()) +
              " without its closing \"end\" line (" + message + ")";
  }
  gattr_fail(command_, std::string(shown) + ": " + message);
  return false;
}

void gattr_session::writing(size_t entities) {
  if (progress_ == nullptr) return;
  if (!progress_->shown() || gattr_stdout_is_terminal()) {
    progress_.reset();
    return;
  }
  progress_->phase("writing", entities);
}

int gattr_session::fail(const outcome& result, const char* path) const {
  std::string message = find_err_mess(result.error_number);
  if (path != nullptr && message.find(path) == std::string::npos)
    message = std::string(path) + ": " + message;
  return gattr_fail(command_, message);
}

int gattr_session::finish(int code) {
  progress_.reset();
  if (!started_) return code;
  started_ = false;
  // Pick the entities first: a deletion may destroy others of the list (the
  // attributes it loses, when the history is off; what could have been
  // redone), which must not be read after it.
  ENTITY_LIST doomed;
  for (int i = 0; i < model_.count(); ++i) {
    ENTITY* entity = model_[i];
    if (entity->is_alive() && entity->owner() == nullptr) doomed.add(entity);
  }
  model_.clear();
  for (int i = 0; i < doomed.count(); ++i) {
    outcome result = api_delete_entity(doomed[i]);
    if (!result.ok()) code = fail(result, nullptr);
  }
  api_clear_history();
  outcome result = api_terminate_generic_attributes();
  if (!result.ok()) code = fail(result, nullptr);
  return code;
}

bool gattr_read_file(const char* path, std::string& text) {
  gattr_file_text file;
  std::string error;
  if (!file.load(path, error)) return false;
  text.assign(file.data(), file.size());
  return true;
}

int gattr_header_version(const char* text, size_t length) {
  if (gattr_is_binary(text, length)) {
    // A varint: seven bits a byte, least significant first.
    long version = 0;
    for (size_t at = 6, shift = 0; at < length && at < 9; ++at, shift += 7) {
      const unsigned char byte = static_cast<unsigned char>(text[at]);
      version |= static_cast<long>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return static_cast<int>(version);
    }
    return -1;
  }
  const char magic[] = "GATTR ";
  const size_t n = sizeof magic - 1;
  if (length < n || std::memcmp(text, magic, n) != 0) return -1;
  long version = 0;
  size_t at = n;
  for (; at < length && at < n + 7 && text[at] >= '0' && text[at] <= '9'; ++at)
    version = version * 10 + (text[at] - '0');
  if (at == n || version > 1000000) return -1;
  return static_cast<int>(version);
}
