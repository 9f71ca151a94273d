// The bytes of a file that gattr reads once, whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// How many bytes gattr reads from anything but a regular file (standard
// input, a FIFO, a device): GATTR_INPUT_LIMIT in the environment (a number
// of bytes, with K, M or G for 2^10, 2^20, 2^30), 2G by default. More is an
// error that names the limit.
size_t gattr_input_limit();

// The first six bytes of a binary save file: "GATTR" and the byte 0x1a.
const char gattr_binary_magic[] = "GATTR\x1a";

// Whether `length` bytes read first can start a save file: they begin with
// the header's "GATTR " or the binary magic (or, fewer than six, with their
// start). Reading from
// a pipe or device stops at the first bytes that cannot, and the restore
// tells what they are.
bool gattr_may_start_save_text(const char* data, size_t length);
// Whether the bytes start with the binary magic.
bool gattr_is_binary(const char* data, size_t length);

// The bytes that read_some(fd, buffer, size) gives (the platform's read:
// the count, 0 at the end, negative with errno set on failure), appended
// to `out` and told to `told` as they come, up to `limit` bytes (EFBIG past
// it), stopping early at a start that no save file has. False with errno
// set on failure.
using gattr_read_function = long (*)(int fd, char* buffer, size_t size);
bool gattr_read_rest(gattr_read_function read_some, int fd, std::string& out, size_t limit,
                     size_t expected, const std::function<void(size_t, size_t)>& told);

// The one-line message for a read of `path` (standard input when
// `standard_input`) that failed with `err`; `limit` as gattr_read_rest had.
std::string gattr_read_error(const char* path, bool standard_input, int err, size_t limit);

// The bytes of a save file, read once. On a POSIX system a regular file is
// mapped and anything else (standard input, a pipe) read into memory, up to
// gattr_input_limit(); on Windows every file is read into memory, with the
// same limit for what is not a file on a disk.
class gattr_file_text {
 public:
  gattr_file_text() = default;
  ~gattr_file_text() { release(); }
  gattr_file_text(const gattr_file_text&) = delete;
  gattr_file_text& operator=(const gattr_file_text&) = delete;

  // What a read into memory has got so far, and the size expected (0 when
  // it is not known: a pipe, a device).
  using reading = std::function<void(size_t got, size_t expected)>;

  // Reads `path` ("-": standard input). False, with `error` set to a text
  // that names the file, when it cannot be read. `read`, when given, is
  // told after each chunk read into memory (a mapped file is not read).
  bool load(const char* path, std::string& error, const reading& read = nullptr);
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // Tells the system that bytes [0, end) are not needed again soon: the
  // pages of a mapped file are given back (they are read again from the
  // file if touched), so that a pass over a large file does not keep it
  // all in memory. The bytes stay readable. Nothing happens to bytes read
  // into memory.
  void done_with(size_t end) const;
  void release();

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  std::string read_;
};
