// A progress line on standard error while gattr works on a large file.
//
// Shown only when standard error is a terminal, the file is larger than
// gattr_progress_threshold bytes and --quiet was not given. The line names
// the step ("reading", "restoring", "writing", ...), how far it is when the
// step can tell (the bytes read into memory, the entities written, as a
// percentage), the file's size and the seconds spent in the step. A step
// that is one call into the kernel (the restore, a save) cannot tell: a
// thread of its own rewrites the line twice a second while it runs, so that
// its seconds count. That thread touches nothing of the kernel or the
// model: it reads the line's fields under a lock and writes to standard
// error. The line is cleared when the object is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// Files above 4 MB show progress.
const size_t gattr_progress_threshold = size_t{4} << 20;

// The text of the line: "gattr dump: writing 37%, 250.0 MB, 4 s"; without
// the percentage when `percent` is negative.
std::string gattr_progress_line(const char* command, const char* step, int percent, size_t bytes,
                                double seconds);

class gattr_progress {
 public:
  gattr_progress(const char* command, bool quiet, size_t bytes);
  ~gattr_progress();
  gattr_progress(const gattr_progress&) = delete;
  gattr_progress& operator=(const gattr_progress&) = delete;

  // Starts a step: the line now shows `step` and counts its seconds anew.
  // A step of `units` > 0 things shows the percentage that advance() tells.
  void phase(const char* step, size_t units = 0);
  // `done` of the step's units are done; in a step without units, `done`
  // is the size in bytes shown. The line is rewritten when the whole
  // percentage (or tenth of a megabyte) changes, from the calling thread.
  void advance(size_t done);
  bool shown() const { return shown_; }

 private:
  void print_locked();
  void tick();

  const char* command_;
  size_t bytes_;
  bool shown_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  const char* step_ = "";
  size_t units_ = 0;
  int percent_ = -1;
  std::chrono::steady_clock::time_point started_;
  size_t printed_ = 0;
  // What advance() last showed; the calling thread's alone.
  size_t last_shown_ = 0;
  std::thread ticker_;
};
