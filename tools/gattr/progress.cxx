/*
 * Keeps one status line on standard error current from two threads: the caller, through phase()
 * and advance(), and a ticker that rewrites it about every half second. Both print through
 * print_locked(), which needs lock_ held and gets its text from gattr_progress_line(). When the
 * constructor decides against showing the line, no thread starts and the other calls return at
 * once. phase() and advance() must come from one thread, since units_ and last_shown_ are read
 * outside the lock.
 */
#include "tools/gattr/progress.hxx"

#include <cstdio>

#include "tools/gattr/platform.hxx"

std::string gattr_progress_line(const char* command, const char* step, int percent, size_t bytes,
                                double seconds) {
  char line[160];
  char share[8] = "";
  if (percent >= 0) std::snprintf(share, sizeof share, " %d%%", percent > 100 ? 100 : percent);
  int n = std::snprintf(line, sizeof line, "gattr %s: %s%s, %.1f MB, %.0f s", command, step, share,
                        static_cast<double>(bytes) / 1e6, seconds);
  if (n < 0) return std::string();
  // snprintf returns the length the whole text needed, so a result of 200 is cut to the 159
  // characters that line holds before its null.
  return std::string(
      line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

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
  // Joining before the line is blanked keeps the ticker from printing it again, and lets printed_
  // be read without the lock.
  ticker_.join();
  // Blank the line and return to its start.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(printed_), "");
  std::fflush(stderr);
}

void gattr_progress::phase(const char* step, size_t units) {
  if (!shown_) return;
  std::lock_guard<std::mutex> hold(lock_);
  step_ = step;
  units_ = units;
  percent_ = units > 0 ? 0 : -1;
  last_shown_ = 0;
  started_ = std::chrono::steady_clock::now();
  print_locked();
}

void gattr_progress::advance(size_t done) {
  if (!shown_) return;
  if (units_ == 0) {
    // A size: rewritten every tenth of a megabyte.
    if (done / 100000 == last_shown_ / 100000) return;
    last_shown_ = done;
    std::lock_guard<std::mutex> hold(lock_);
    bytes_ = done;
    print_locked();
    return;
  }
  // With 3 units, 1 done gives 33; the comparison with units_ caps the result at 100.
  const size_t percent = done >= units_ ? 100 : done * 100 / units_;
  if (percent == last_shown_) return;
  last_shown_ = percent;
  std::lock_guard<std::mutex> hold(lock_);
  percent_ = static_cast<int>(percent);
  print_locked();
}

void gattr_progress::print_locked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const std::string line = gattr_progress_line(command_, step_, percent_, bytes_, seconds);
  // Pad over what a longer line left.
  int pad = printed_ > line.size() ? static_cast<int>(printed_ - line.size()) : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  std::fflush(stderr);
  printed_ = line.size();
}

void gattr_progress::tick() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!done_) {
    // Waiting releases the lock, so the caller can update the fields meanwhile; an early wake-up
    // only rewrites the line sooner.
    wake_.wait_for(hold, std::chrono::milliseconds(500));
    if (!done_) print_locked();
  }
}
