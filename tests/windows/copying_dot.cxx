// A stand-in for Graphviz's dot that gattr graph can run under Wine, where
// Graphviz is not installed: called as "dot -T<format> -o <out> <in>", it
// copies <in> to <out> unchanged. It cannot draw PNG: for -Tpng it writes
// nothing and exits with status 3, as a dot that fails does.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5 || std::strncmp(argv[1], "-T", 2) != 0 || std::strcmp(argv[2], "-o") != 0) {
    std::fprintf(stderr, "copying_dot: usage: copying_dot -TFORMAT -o OUT IN\n");
    return 2;
  }
  if (std::strcmp(argv[1], "-Tpng") == 0) {
    std::fprintf(stderr, "copying_dot: no PNG here\n");
    return 3;
  }
  std::FILE* in = std::fopen(argv[4], "rb");
  std::FILE* out = in != nullptr ? std::fopen(argv[3], "wb") : nullptr;
  bool ok = out != nullptr;
  char buffer[4096];
  size_t got = 0;
  while (ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = std::fwrite(buffer, 1, got, out) == got;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (in != nullptr) std::fclose(in);
  return ok ? 0 : 2;
}
