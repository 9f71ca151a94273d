// gattr's system services on a POSIX system: mapped files, output replaced
// by rename after lstat checks, Graphviz run with posix_spawnp.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/gattr/file_text.hxx"
#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/platform.hxx"

// Handed to posix_spawnp, so that Graphviz runs with gattr's own environment.
extern char** environ;

namespace {

// One read of `fd`, tried again when a signal cut it short.
long read_some(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t const got = ::read(fd, buffer, size);
    // 0 means the end of the input and -1 a failure, with errno left for the caller.
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

// The kernel's few ways of giving up (abort after one line of its own on
// standard error, as when memory for its bookkeeping runs out) end gattr
// with its error status, not a core dump.
extern "C" void on_abort(int) { ::_exit(gattr_exit_error); }

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, the next call starts at data + 4 with 6 left. On false, errno tells why.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t wrote = ::write(fd, data, length);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/", where a plain cut at the slash would leave an
// empty name.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void gattr_prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGABRT, on_abort);
}

bool gattr_is_null_device(const char* path) {
  // stat follows links, so a symbolic link to /dev/null counts as the null device too.
  // gattr_output_refusal asks here first, before its lstat would refuse such a link.
  struct stat info, null_info;
  return std::strcmp(path, "/dev/null") == 0 ||
         (::stat(path, &info) == 0 && ::stat("/dev/null", &null_info) == 0 &&
          S_ISCHR(info.st_mode) && info.st_rdev == null_info.st_rdev);
}

// Looks only at errno, so it must be called straight after the failed write, before another call
// can change it.
bool gattr_output_pipe_closed() { return errno == EPIPE; }

bool gattr_stderr_is_terminal() { return ::isatty(2) == 1; }

bool gattr_stdout_is_terminal() { return ::isatty(1) == 1; }

void gattr_file_text::release() {
  // Must come before the resets below, since munmap needs the old address and size.
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
  std::string().swap(read_);
}

// Fills data_ and size_ in one of two ways: a regular file with a size above 0 is mapped, and
// whatever cannot be mapped is read into read_. An empty file takes the second way because mmap
// refuses a length of 0. Descriptor 0 belongs to the process and is left open on every path.
bool gattr_file_text::load(const char* path, std::string& error, const reading& read) {
  release();
  const bool standard_input = std::strcmp(path, "-") == 0;
  int fd = standard_input ? 0 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open \"") + path + "\": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && S_ISDIR(info.st_mode)) {
    error = std::string("cannot read \"") + path + "\": it is a directory";
    if (!standard_input) ::close(fd);
    return false;
  }
  if (ok && S_ISREG(info.st_mode) && info.st_size > 0) {
    size_t size = static_cast<size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // The restore reads the text front to back.
      ::madvise(map, size, MADV_SEQUENTIAL);
      data_ = static_cast<const char*>(map);
      size_ = size;
      mapped_ = true;
      // The mapping outlives the descriptor, so it can be closed here.
      if (!standard_input) ::close(fd);
      return true;
    }
  }
  const size_t limit = gattr_input_limit();
  const size_t expected = ok && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
  ok = ok && gattr_read_rest(read_some, fd, read_, limit, expected, read);
  // Saved before close, which may overwrite errno.
  int read_error = errno;
  if (!standard_input) ::close(fd);
  if (!ok) {
    std::string().swap(read_);
    error = gattr_read_error(path, standard_input, read_error, limit);
    return false;
  }
  // Set only after the reading is over, because read_ may move its buffer as it grows.
  data_ = read_.data();
  size_ = read_.size();
  return true;
}

void gattr_file_text::done_with(size_t end) const {
  if (!mapped_) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to whole pages, so that the page holding `end` stays: with 4096-byte pages, 10000
  // becomes 8192. The dropped pages are unmodified file contents, and reading them again loads
  // them from the file.
  end = std::min(end, size_) / page * page;
  if (end > 0) ::madvise(const_cast<char*>(data_), end, MADV_DONTNEED);
}

std::string gattr_output_refusal(const char* path) {
  if (gattr_is_null_device(path)) return std::string();
  struct stat info;
  // lstat looks at a link itself, not its target. A failure is taken as nothing being there; a
  // missing folder, for one, then shows up when gattr_temporary_beside fails.
  if (::lstat(path, &info) != 0) return std::string();
  if (S_ISREG(info.st_mode)) return std::string();
  const char* what = "not a regular file";
  if (S_ISLNK(info.st_mode)) what = "a symbolic link";
  if (S_ISFIFO(info.st_mode)) what = "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) what = "a device";
  if (S_ISSOCK(info.st_mode)) what = "a socket";
  if (S_ISDIR(info.st_mode)) what = "a directory";
  return std::string("it is ") + what + "; only a regular file is replaced";
}

int gattr_temporary_beside(const char* path, std::string& name) {
  std::string whole(path);
  size_t slash = whole.rfind('/');
  std::string base = slash == std::string::npos ? whole : whole.substr(slash + 1);
  name = folder_of(whole) + "/." + base + ".XXXXXX";
  // mkstemp writes its chosen letters over the X's in `name`, so the caller gets the real name.
  // Being in the same folder keeps the later rename within one file system.
  return ::mkstemp(&name[0]);
}

int gattr_write_and_close(int fd, const char* data, size_t length, bool sync) {
  bool ok = write_all(fd, data, length) && (!sync || ::fsync(fd) == 0);
  int error = ok ? 0 : errno;
  // close runs even after a failed write, and its own error counts only when nothing failed
  // earlier. It is checked because some file systems report a failed write only at this point.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

void gattr_remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool gattr_replace_with(const char* command, const char* path, const std::string& temporary) {
  // mkstemp makes the file 0600: give it the mode of the file it replaces,
  // or what a new file would get.
  struct stat info;
  mode_t mode = 0;
  if (::stat(path, &info) == 0) {
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    mode = info.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // Checked again just before the rename, so that what appeared at the
  // path meanwhile is not replaced either.
  std::string refusal = gattr_output_refusal(path);
  // The mode is set before the rename, so the file appears at `path` with its final permissions
  // already in place.
  if (refusal.empty() && ::chmod(temporary.c_str(), mode) == 0 &&
      std::rename(temporary.c_str(), path) == 0)
    return true;
  // An empty refusal here means chmod or rename failed; errno is read before unlink can change it.
  if (refusal.empty()) refusal = std::strerror(errno);
  ::unlink(temporary.c_str());
  gattr_fail(command, std::string("cannot write \"") + path + "\": " + refusal);
  return false;
}

bool gattr_run_graphviz(const char* program, const std::vector<std::string>& args,
                        std::string& error) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  // argv points into `copies`, which must stay alive and unchanged until the spawn; posix_spawnp
  // wants char*, which the const `args` cannot give.
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) {
    error = std::string("cannot run Graphviz's ") + program + ": " + std::strerror(spawned) +
            " (install Graphviz, or write a .dot file)";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal only interrupts the wait; the child is still there to be waited for.
    if (errno != EINTR) {
      error = std::string("waiting for ") + program + ": " + std::strerror(errno);
      return false;
    }
  }
  // The exit status has a meaning only when WIFEXITED holds. A program that could not be started
  // may also show up here, as status 127, rather than as a spawn error.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = std::string(program) + " failed (" +
          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : std::string("killed by a signal")) +
          ")";
  return false;
}
