// Linked into every test program of a Windows build. Under Wine a test
// program's standard output is a pipe, which the C library buffers in
// full, so a program that dies loses everything it had printed; with
// unbuffered output the last lines of a failing test reach the log.
#include <cstdio>

namespace {

struct unbuffered_output {
  unbuffered_output() { std::setvbuf(stdout, nullptr, _IONBF, 0); }
} const at_start;

}  // namespace
