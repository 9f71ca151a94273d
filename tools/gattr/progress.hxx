// A progress line on standard error while gattr works on a large file.
//
// Shown only when standard error is a terminal, the file is larger than
// gattr_progress_threshold bytes and --quiet was not given. The line names
// the step ("restoring", "saving", ...), the file's size and the seconds
// spent in the step; a thread of its own rewrites it twice a second while
// the step, one call into the kernel, runs. That thread touches nothing of
// the kernel or the model: it reads the step's name and start time under
// a lock and writes to standard error. The line is cleared when the object
// is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// Files above 4 MB show progress.
const size_t gattr_progress_threshold = size_t{4} << 20;

class gattr_progress {
 public:
  gattr_progress(const char* command, bool quiet, size_t bytes);
  ~gattr_progress();
  gattr_progress(const gattr_progress&) = delete;
  gattr_progress& operator=(const gattr_progress&) = delete;

  // Starts a step: the line now shows `step` and counts its seconds anew.
  void phase(const char* step);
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
  std::chrono::steady_clock::time_point started_;
  size_t printed_ = 0;
  std::thread ticker_;
};
