/*
 * Redraws one status line in place from two threads: the caller's when a step starts, and a ticker
 * between those moments. Both go through print_locked, which must be called with lock_ held, as it
 * reads the step and updates printed_, the width now on the screen. When the constructor decides
 * to show nothing, no thread is started and the other calls return at once.
 */
#include "tools/gattr/progress.hxx"

#include <cstdio>

#include "tools/gattr/platform.hxx"

gattr_progress::gattr_progress(const char* command, bool quiet, size_t bytes)
    : command_(command), bytes_(bytes) {
  shown_ = !quiet && bytes > gattr_progress_threshold && gattr_stderr_is_terminal();
  started_ = std::chrono::steady_clock::now();
  if (shown_) ticker_ = std::thread(&gattr_progress::tick, this);
}

gattr_progress::~gattr_progress() {
  if (!shown_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  wake_.notify_all();
  // After the join nothing else prints, so printed_ can be read without the lock.
  ticker_.join();
  // Blank the line and return to its start.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(printed_), "");
  std::fflush(stderr);
}

void gattr_progress::phase(const char* step) {
  if (!shown_) return;
  std::lock_guard<std::mutex> hold(lock_);
  step_ = step;
  started_ = std::chrono::steady_clock::now();
  print_locked();
}

void gattr_progress::print_locked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char line[160];
  int n = std::snprintf(line, sizeof line, "gattr %s: %s, %.1f MB, %.0f s", command_, step_,
                        static_cast<double>(bytes_) / 1e6, seconds);
  if (n < 0) return;
  // snprintf returns the length it wanted: 200 would mean that 159 characters are in `line`.
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // Pad over what a longer line left.
  int pad = printed_ > length ? static_cast<int>(printed_ - length) : 0;
  std::fprintf(stderr, "\r%s%*s", line, pad, "");
  std::fflush(stderr);
  printed_ = length;
}

void gattr_progress::tick() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!done_) {
    // The lock is released during the wait, which lets phase and the destructor in. done_ is
    // tested again afterwards so that no line is drawn once the end is asked for.
    wake_.wait_for(hold, std::chrono::milliseconds(500));
    if (!done_) print_locked();
  }
}
