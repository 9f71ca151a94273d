// The memory that gattr check and gattr stats take on a large save file,
// measured on the program as users run it: a child process, whose peak
// resident memory is read from the system (wait4), and whose anonymous
// and file-backed resident memory are sampled from /proc while it runs.
//
// The file (GATTR_BENCH_MB megabytes, 200 by default) holds points that
// each carry a generic integer and a named string, the shape of a model
// with many small attributes. Counters, per byte of the file:
//   peak_rss   the peak resident set (the file's mapped pages included)
//   peak_anon  the peak of anonymous memory: the model, the kernel's
//              tables and the text saved again; what the file's size is
//              compared with
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string big_file() {
  static std::string path;
  if (!path.empty()) return path;
  const char* mb = std::getenv("GATTR_BENCH_MB");
  const double megabytes = mb != nullptr ? std::atof(mb) : 200.0;
  // About 250 bytes per point with its two attributes.
  const long points = static_cast<long>(megabytes * 1e6 / 253.0) + 1;
  char name[] = "/tmp/gattr_bench.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return path;
  close(fd);
  std::ofstream out(name, std::ios::binary);
  out << "GATTR 200 " << 3 * points << "\n";
  for (long i = 0; i < points; ++i)
    out << i << " point i2 $" << points + 2 * i << " $" << points + 2 * i + 1 << " r" << i
        << " r0 r1.5 ;\n";
  for (long i = 0; i < points; ++i) {
    const long a = points + 2 * i;
    out << a << " integer_attrib-name_attrib-gen-attrib i0 $" << i
        << " @copy @keep_all @ignore s5:count i" << i << " ;\n";
    out << a + 1 << " named_string_attribute-named_attribute-attrib_nuv-attrib i0 $" << i
        << " s4:note s11:hello world ;\n";
  }
  out << "end\n";
  out.close();
  path = name;
  std::atexit([] { std::remove(path.c_str()); });
  return path;
}

long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

void run_gattr(benchmark::State& state, const char* command) {
  const std::string file = big_file();
  if (file.empty()) {
    state.SkipWithError("cannot make the file");
    return;
  }
  std::ifstream sized(file, std::ios::binary | std::ios::ate);
  const double bytes = static_cast<double>(sized.tellg());
  double peak_rss = 0, peak_anon = 0, peak_file = 0;
  for (auto _ : state) {
    std::string program = GATTR_PATH;
    std::string sub = command;
    std::string path = file;
    char* argv[] = {program.data(), sub.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot run gattr");
      return;
    }
    long anon = 0, mapped = 0;
    int status = 0;
    rusage usage;
    for (;;) {
      pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) break;
      anon = std::max(anon, status_kb(pid, "RssAnon"));
      mapped = std::max(mapped, status_kb(pid, "RssFile"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("gattr failed");
      return;
    }
    peak_rss = std::max(peak_rss, usage.ru_maxrss * 1024.0);
    peak_anon = std::max(peak_anon, anon * 1024.0);
    peak_file = std::max(peak_file, mapped * 1024.0);
  }
  state.counters["file_MB"] = bytes / 1e6;
  state.counters["peak_rss"] = peak_rss / bytes;
  state.counters["peak_anon"] = peak_anon / bytes;
  state.counters["peak_file_pages"] = peak_file / bytes;
}

void BM_GattrCheckMemory(benchmark::State& state) { run_gattr(state, "check"); }
void BM_GattrStatsMemory(benchmark::State& state) { run_gattr(state, "stats"); }

BENCHMARK(BM_GattrCheckMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GattrStatsMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
