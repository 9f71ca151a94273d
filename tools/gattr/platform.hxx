// The system services gattr uses whose form differs between a POSIX system
// and Windows. platform_posix.cxx and platform_windows.cxx define them (and
// the members of gattr_file_text, and the replacing of files declared in
// output.hxx); the rest of gattr is the same on both.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Called first in main. POSIX: SIGPIPE is ignored, so that a write to a
// closed pipe fails with EPIPE and is reported instead of ending the
// program silently. Windows: standard input and output are put in binary
// mode, so that save files, JSON and DOT text pass through them byte for
// byte (the C runtime's text mode would turn "\n" into "\r\n" and stop
// reading at a ^Z byte).
void gattr_prepare_process();

// Whether the write to standard output that just failed failed because it
// is a pipe whose reader has gone (EPIPE; on Windows also the system's
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, which the C runtime does not map).
bool gattr_output_pipe_closed();

// Whether standard error, or standard output, is a terminal (a console on
// Windows).
bool gattr_stderr_is_terminal();
bool gattr_stdout_is_terminal();

// Writes `length` bytes to the descriptor `fd` of a file that
// gattr_temporary_beside made, forces them to the disk when `sync` is set,
// and closes `fd` (always). 0, or the errno value of what failed first.
int gattr_write_and_close(int fd, const char* data, size_t length, bool sync);

// Removes the file `path`, quietly: what it leaves is a temporary file.
void gattr_remove_file(const std::string& path);

// Runs Graphviz's `program` (looked up on the PATH unless it names a
// folder) with the arguments `args` (the program's own name first) and
// waits for it; false, with `error` set, when it cannot be run or does not
// exit with status 0.
bool gattr_run_graphviz(const char* program, const std::vector<std::string>& args,
                        std::string& error);
