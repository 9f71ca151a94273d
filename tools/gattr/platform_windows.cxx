// gattr's system services on Windows: files read into memory, output
// replaced by MoveFileEx after the path is checked with the file's own
// attributes and type, Graphviz run with CreateProcess.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/gattr/file_text.hxx"
#include "tools/gattr/gattr.hxx"
#include "tools/gattr/output.hxx"
#include "tools/gattr/platform.hxx"

namespace {

// The system's text for the error code `code`, without its line end.
std::string system_message(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

// One read of the C runtime descriptor `fd`.
long read_some(int fd, char* buffer, size_t size) {
  // _read takes an unsigned int count.
  return _read(fd, buffer, size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size));
}

// The kernel's few ways of giving up (abort after one line of its own)
// end gattr with its error status.
extern "C" void on_abort(int) { std::_Exit(gattr_exit_error); }

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    // _write takes an unsigned int count.
    unsigned chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
    int wrote = _write(fd, data, chunk);
    if (wrote < 0) return false;
    data += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// One argument of a command line as the C runtime of the child splits it
// again: quoted when it holds a space, a tab or a quote or is empty, with
// backslashes doubled where a quote follows them.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

void gattr_prepare_process() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::signal(SIGABRT, on_abort);
}

bool gattr_is_null_device(const char* path) {
  return _stricmp(path, "NUL") == 0 || _stricmp(path, "\\\\.\\NUL") == 0 ||
         std::strcmp(path, "/dev/null") == 0;
}

bool gattr_output_pipe_closed() {
  const DWORD code = GetLastError();
  return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE;
}

bool gattr_stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool gattr_stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

void gattr_file_text::release() {
  data_ = nullptr;
  size_ = 0;
  std::string().swap(read_);
}

bool gattr_file_text::load(const char* path, std::string& error, const reading& read) {
  release();
  const bool standard_input = std::strcmp(path, "-") == 0;
  if (!standard_input) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = std::string("cannot read \"") + path + "\": it is a directory";
      return false;
    }
  }
  int fd = standard_input ? _fileno(stdin) : _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    error = std::string("cannot open \"") + path + "\": " + std::strerror(errno);
    return false;
  }
  // A file on a disk is read whole; a pipe or a device up to the limit.
  const bool on_disk = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
  const size_t limit = on_disk ? static_cast<size_t>(-1) : gattr_input_limit();
  const long long expected = on_disk ? _filelengthi64(fd) : 0;
  if (expected > 0) read_.reserve(static_cast<size_t>(expected));
  bool ok = gattr_read_rest(read_some, fd, read_, limit, static_cast<size_t>(expected), read);
  int read_error = errno;
  if (!standard_input) _close(fd);
  if (!ok) {
    std::string().swap(read_);
    error = gattr_read_error(path, standard_input, read_error, limit);
    return false;
  }
  data_ = read_.data();
  size_ = read_.size();
  return true;
}

void gattr_file_text::done_with(size_t) const {}

std::string gattr_output_refusal(const char* path) {
  if (gattr_is_null_device(path)) return std::string();
  // The handle is opened for no access at all, on the link itself rather
  // than what it names, so that any kind of file can be looked at.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  DWORD type = FILE_TYPE_DISK;
  if (file != INVALID_HANDLE_VALUE) {
    type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info;
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info))
      attributes = info.dwFileAttributes;
    CloseHandle(file);
  }
  if (type == FILE_TYPE_DISK && attributes == INVALID_FILE_ATTRIBUTES)
    attributes = GetFileAttributesA(path);
  // Nothing there: a new file.
  if (type == FILE_TYPE_DISK && attributes == INVALID_FILE_ATTRIBUTES) return std::string();
  const char* what = nullptr;
  if (type == FILE_TYPE_CHAR)
    what = "a device";
  else if (type == FILE_TYPE_PIPE)
    what = "a pipe";
  else if (type != FILE_TYPE_DISK)
    what = "not a regular file";
  else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    what = "a directory";
  else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    what = "a symbolic link or another reparse point";
  if (what == nullptr) return std::string();
  return std::string("it is ") + what + "; only a regular file is replaced";
}

int gattr_temporary_beside(const char* path, std::string& name) {
  std::string whole(path);
  size_t slash = whole.size();
  while (slash > 0 && !is_separator(whole[slash - 1]) && whole[slash - 1] != ':') --slash;
  const std::string folder = whole.substr(0, slash);
  const std::string base = whole.substr(slash);
  // Names are tried until one is new; the process id and a count keep two
  // gattr processes, and two files of one, apart.
  static unsigned count = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%lx%x",
                  static_cast<unsigned long>(GetCurrentProcessId()), ++count);
    name = folder + "." + base + suffix;
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int gattr_write_and_close(int fd, const char* data, size_t length, bool sync) {
  bool ok = write_all(fd, data, length) && (!sync || _commit(fd) == 0);
  int error = ok ? 0 : errno;
  if (_close(fd) != 0 && error == 0) error = errno;
  return error;
}

void gattr_remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

bool gattr_replace_with(const char* command, const char* path, const std::string& temporary) {
  // Checked again just before the move, so that what appeared at the path
  // meanwhile is not replaced either.
  std::string refusal = gattr_output_refusal(path);
  if (refusal.empty() &&
      MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (refusal.empty()) refusal = system_message(GetLastError());
  DeleteFileA(temporary.c_str());
  gattr_fail(command, std::string("cannot write \"") + path + "\": " + refusal);
  return false;
}

bool gattr_run_graphviz(const char* program, const std::vector<std::string>& args,
                        std::string& error) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + quoted(arg);
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  // The child writes to gattr's own standard output and error.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    error = std::string("cannot run Graphviz's ") + program + ": " +
            system_message(GetLastError()) + " (install Graphviz, or write a .dot file)";
    return false;
  }
  CloseHandle(process.hThread);
  DWORD status = 1;
  bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &status);
  DWORD wait_error = GetLastError();
  CloseHandle(process.hProcess);
  if (!waited) {
    error = std::string("waiting for ") + program + ": " + system_message(wait_error);
    return false;
  }
  if (status == 0) return true;
  error = std::string(program) + " failed (exit status " + std::to_string(status) + ")";
  return false;
}
