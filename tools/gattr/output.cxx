/*
 * Delivers gattr's results to standard output or to a file, and turns text into forms fit to show.
 * A file's bytes go through a temporary that is written, synced and closed, and only then renamed
 * onto the path. Standard output is buffered, so a failed write may surface late: some functions
 * end the process on it, while gattr_finish_output turns it into the exit code as the last step.
 * They rely on errno being cleared before the stdio call and read before anything else changes it.
 * The text functions share one UTF-8 decoder, which must be called with an offset below the
 * length.
 */
#include "tools/gattr/output.hxx"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gattr/gattr.hxx"
#include "tools/gattr/platform.hxx"

namespace {

// The length of the UTF-8 sequence starting at text[at], or 0 when the
// bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF included).
size_t utf8_sequence(const unsigned char* text, size_t at, size_t length) {
  unsigned char lead = text[at];
  if (lead < 0x80) return 1;
  size_t n = 0;
  unsigned code = 0;
  unsigned lowest = 0;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
    code = lead & 0x1f;
    lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    code = lead & 0x0f;
    lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    code = lead & 0x07;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (length - at < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char next = text[at + i];
    if ((next & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    code = (code << 6) | (next & 0x3f);
  }
  // The lead byte alone does not rule these out: e0 80 80 decodes to 0, below 0x800, and ed a0 80
  // to the surrogate 0xd800.
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

// Set once a failed write to standard output has been reported.
bool output_failure_reported = false;

}  // namespace

bool gattr_write_output(const char* command, const char* path, const char* data, size_t length) {
  if (gattr_is_null_device(path)) return true;
  if (std::strcmp(path, "-") == 0) {
    gattr_print(command, data, length);
    errno = 0;
    if (std::fflush(stdout) == 0) return true;
    if (gattr_output_pipe_closed()) std::_Exit(gattr_exit_closed_pipe);
    gattr_fail(command, std::string("cannot write standard output: ") + std::strerror(errno));
    // Keeps gattr_finish_output from printing a second line for the same failure; it still returns
    // the error status.
    output_failure_reported = true;
    return false;
  }
  std::string refusal = gattr_output_refusal(path);
  if (!refusal.empty()) {
    gattr_fail(command, std::string("cannot write \"") + path + "\": " + refusal);
    return false;
  }
  std::string temporary;
  int fd = gattr_temporary_beside(path, temporary);
  if (fd < 0) {
    gattr_fail(command, std::string("cannot write \"") + path + "\": " + std::strerror(errno));
    return false;
  }
  // The sync comes before the rename, so that a system crash does not leave the new name on
  // contents that never reached the disk.
  int error = gattr_write_and_close(fd, data, length, true);
  // gattr_replace_with removes the temporary and reports its own failure, so only a failed write
  // is cleaned up below.
  if (error == 0) return gattr_replace_with(command, path, temporary);
  gattr_remove_file(temporary);
  gattr_fail(command, std::string("cannot write \"") + path + "\": " + std::strerror(error));
  return false;
}

void gattr_print(const char* command, const char* data, size_t length) {
  errno = 0;
  if (std::fwrite(data, 1, length, stdout) == length) return;
  // Nothing of the model needs saving: the process ends here.
  if (gattr_output_pipe_closed()) std::_Exit(gattr_exit_closed_pipe);
  const char* reason = errno != 0 ? std::strerror(errno) : "a write failed";
  std::fprintf(stderr, "gattr %s: cannot write standard output: %s\n", command, reason);
  std::_Exit(gattr_exit_error);
}

void gattr_check_output(const char* command) {
  if (!std::ferror(stdout)) return;
  // The write is tried again, to learn why it failed.
  errno = 0;
  std::fflush(stdout);
  if (gattr_output_pipe_closed()) std::_Exit(gattr_exit_closed_pipe);
  const char* reason = errno != 0 ? std::strerror(errno) : "a write failed";
  std::fprintf(stderr, "gattr %s: cannot write standard output: %s\n", command, reason);
  std::_Exit(gattr_exit_error);
}

int gattr_finish_output(const char* command, int code) {
  errno = 0;
  // Both tests are needed: a flush with nothing left to write can succeed although an earlier
  // write failed, which only the sticky error indicator remembers.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  if (gattr_output_pipe_closed()) return gattr_exit_closed_pipe;
  if (output_failure_reported) return gattr_exit_error;
  const char* reason = errno != 0 ? std::strerror(errno) : "a write failed";
  std::fprintf(stderr, "gattr %s: cannot write standard output: %s\n", command, reason);
  return gattr_exit_error;
}

std::string gattr_visible(const char* text, size_t length, bool quote) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.reserve(length + (quote ? 2 : 0));
  if (quote) out += '"';
  for (size_t at = 0; at < length;) {
    unsigned char byte = bytes[at];
    size_t n = utf8_sequence(bytes, at, length);
    if (n > 1) {
      out.append(text + at, n);
      at += n;
      continue;
    }
    // Only one byte is passed over after an invalid one, so decoding picks up again at once: e2 41
    // gives \xe2 and then A.
    ++at;
    if (quote && (byte == '"' || byte == '\\')) {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (n == 0 || byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (quote) out += '"';
  return out;
}

size_t gattr_display_width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing, so c3 a9 counts as one.
    if ((c & 0xc0) != 0x80) ++width;
  }
  return width;
}

bool gattr_valid_utf8(const char* text, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t at = 0; at < length;) {
    size_t n = utf8_sequence(bytes, at, length);
    if (n == 0) return false;
    at += n;
  }
  return true;
}
