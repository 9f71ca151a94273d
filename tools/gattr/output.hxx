// Where gattr's results go: files written whole or not at all, standard
// output checked for failed writes, and texts shown faithfully.
#pragma once

#include <cstddef>
#include <string>

// Writes `length` bytes to `path` ("-": standard output; the null device:
// nowhere). The bytes go to a
// temporary file in the same folder, which is renamed onto `path` once it
// is complete: a reader never sees half a file, and a failure leaves what
// was there. Only a regular file is replaced; a symbolic link, a FIFO, a
// device, a socket or a directory at `path` is refused and left as it was.
// A replaced file keeps its permission bits; a new one gets 0666 less the
// umask. On Windows a directory, a reparse point (a symbolic link, a
// junction), a device (NUL, COM1, ...) or a pipe is refused, and the file
// is moved over the old one, whose attributes and security it does not
// take. False, with one line on standard error, on any failure.
bool gattr_write_output(const char* command, const char* path, const char* data, size_t length);

// Why `path` may not be written over, or "" when it may (it does not exist
// or is a regular file).
std::string gattr_output_refusal(const char* path);

// A temporary file beside `path`: its name ("<folder>/.<name>.XXXXXX"; on
// Windows "<folder>\.<name>.<process><count>") and an open descriptor,
// or -1 with errno set.
int gattr_temporary_beside(const char* path, std::string& name);

// Renames the complete file `temporary` onto `path` (with the mode that
// gattr_write_output gives on a POSIX system), unless something other than a regular file
// is at `path` now. The temporary is removed on failure. False, with one
// line on standard error, on failure.
bool gattr_replace_with(const char* command, const char* path, const std::string& temporary);

// Flushes standard output; when a write to it failed (a full disk), prints
// one line on standard error and returns gattr_exit_error, otherwise
// `code`. A pipe whose reader has gone gives gattr_exit_closed_pipe and no
// message.
int gattr_finish_output(const char* command, int code);

// Writes `length` bytes to standard output, for the commands whose output
// grows with the model. A write that fails ends the process at once: a
// closed pipe silently with gattr_exit_closed_pipe, any other failure with
// one line on standard error and gattr_exit_error.
void gattr_print(const char* command, const char* data, size_t length);
inline void gattr_print(const char* command, const std::string& text) {
  gattr_print(command, text.data(), text.size());
}

// Ends the process as gattr_print does when a write to standard output
// made elsewhere (printf, the kernel's printers) has failed.
void gattr_check_output(const char* command);

// Whether `path` names the null device (/dev/null; NUL on Windows): output
// to it is produced and dropped, and it is never replaced.
bool gattr_is_null_device(const char* path);

// `text` for a table cell or a message: valid UTF-8 is kept as it is;
// control bytes, DEL and bytes that are not valid UTF-8 become \xNN
// escapes (\r, \n, \t by name); with `quote` the text is put in double
// quotes with \" and \\ escaped.
std::string gattr_visible(const char* text, size_t length, bool quote);
inline std::string gattr_visible(const std::string& text, bool quote) {
  return gattr_visible(text.data(), text.size(), quote);
}
// The number of characters (code points) of UTF-8 `text`: its width in a
// table of a terminal that shows one column per character.
size_t gattr_display_width(const std::string& text);
// Whether `text` is valid UTF-8.
bool gattr_valid_utf8(const char* text, size_t length);
