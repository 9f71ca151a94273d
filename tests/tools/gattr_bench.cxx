// gattr's time and memory on a large save file, measured on the program as
// users run it: a child process whose standard output is a pipe read here
// (the first byte's time taken) and whose peak resident memory comes from
// the system (wait4); anonymous and file-backed resident memory and the
// address space are sampled from /proc while it runs.
//
// The file (GATTR_BENCH_MB megabytes, 250 by default) holds points that
// each carry a generic integer and a named string, the shape of a model
// with many small attributes; a second file of the same shape has nothing
// in common with it (other positions, names and values), and a third is a
// copy of the first. Counters of each command:
//   file_MB      the size of the file
//   peak_MB      the peak resident set (the file's mapped pages included)
//   anon_MB      the peak of anonymous memory: what gattr allocated
//   first_s      seconds to the first byte on standard output (0: none)
//   whole_s      seconds to the exit
//   vs_model     peak_MB over that of stats, the restored model alone
//
// What it checks, after the runs (the exit status is 1 when a check fails):
// each command's peak stays within 1.25 times that of stats for each model
// it restores, plus 64 MB; an address space too small for stats ends it
// with status 2 and one line on standard error; the reader of dump's first
// line closing the pipe ends dump at once (within a second), silently,
// with status 141; a diff of two files of 100 000 attributes each with
// nothing in common takes under 5 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string> failures;

void check(bool ok, const std::string& what) {
  if (!ok) failures.push_back(what);
}

// A save text of `points` points, each with a generic integer and a named
// string; `other` gives them positions, names and values that the plain
// file has none of.
std::string make_file(long points, bool other, const char* tag) {
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/gattr_bench_%s.XXXXXX", tag);
  int fd = mkstemp(name);
  if (fd < 0) return std::string();
  close(fd);
  std::ofstream out(name, std::ios::binary);
  const char* count = other ? "tally" : "count";
  const char* note = other ? "s4:memo s11:other words" : "s4:note s11:hello world";
  out << "GATTR 200 " << 3 * points << "\n";
  for (long i = 0; i < points; ++i)
    out << i << " point i2 $" << points + 2 * i << " $" << points + 2 * i + 1 << " r" << i
        << (other ? ".5" : "") << " r0 r1.5 ;\n";
  for (long i = 0; i < points; ++i) {
    const long a = points + 2 * i;
    out << a << " integer_attrib-name_attrib-gen-attrib i0 $" << i
        << " @copy @keep_all @ignore s5:" << count << " i" << (other ? -1 - i : i) << " ;\n";
    out << a + 1 << " named_string_attribute-named_attribute-attrib_nuv-attrib i0 $" << i << " "
        << note << " ;\n";
  }
  out << "end\n";
  return name;
}

struct files {
  std::string big, copy, unlike, small, small_unlike;
  double big_bytes = 0;
  ~files() {
    for (const std::string* f : {&big, &copy, &unlike, &small, &small_unlike})
      if (!f->empty()) std::remove(f->c_str());
  }
};

files& the_files() {
  static files made;
  if (!made.big.empty()) return made;
  const char* mb = std::getenv("GATTR_BENCH_MB");
  const double megabytes = mb != nullptr ? std::atof(mb) : 250.0;
  // About 250 bytes per point with its two attributes.
  const long points = static_cast<long>(megabytes * 1e6 / 253.0) + 1;
  made.big = make_file(points, false, "big");
  made.copy = make_file(points, false, "copy");
  made.unlike = make_file(points, true, "unlike");
  // 100 000 attributes each.
  made.small = make_file(50000, false, "small");
  made.small_unlike = make_file(50000, true, "small_unlike");
  std::ifstream sized(made.big, std::ios::binary | std::ios::ate);
  made.big_bytes = static_cast<double>(sized.tellg());
  return made;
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

struct run_figures {
  int status = -1;  // the exit status; 128 + the signal when one ended it
  double peak = 0, anon = 0, address_space = 0;  // bytes
  double first = 0, whole = 0;                   // seconds
  double after_close = 0;                        // seconds from closing the pipe to the exit
  std::string err;
};

// Runs gattr with `args`; its standard output is read (and dropped), or,
// with `first_line_only`, read up to its first line end and then closed.
// `address_space`, when not 0, limits the child's (RLIMIT_AS).
run_figures run(const std::vector<std::string>& args, bool first_line_only = false,
                rlim_t address_space = 0) {
  run_figures figures;
  std::vector<std::string> copies = {GATTR_PATH};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  char err_name[] = "/tmp/gattr_bench_err.XXXXXX";
  int err_fd = mkstemp(err_name);
  int out[2];
  if (err_fd < 0 || pipe(out) != 0) return figures;
  const auto start = clock_type::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (address_space > 0) {
      rlimit limit = {address_space, address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(out[1], 1);
    dup2(err_fd, 2);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[1 << 16];
  bool got_any = false, open = true;
  long anon = 0, address = 0;
  int status = 0;
  rusage usage{};
  clock_type::time_point closed;
  for (;;) {
    if (open) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0 && !got_any) {
          got_any = true;
          figures.first = std::chrono::duration<double>(clock_type::now() - start).count();
        }
        if (got <= 0 || (first_line_only && std::memchr(buffer, '\n', got) != nullptr)) {
          close(out[0]);
          open = false;
          closed = clock_type::now();
        }
      }
    } else {
      usleep(5000);
    }
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    anon = std::max(anon, status_kb(pid, "RssAnon"));
    address = std::max(address, status_kb(pid, "VmPeak"));
  }
  const auto end = clock_type::now();
  if (open) close(out[0]);
  figures.whole = std::chrono::duration<double>(end - start).count();
  if (!open && first_line_only)
    figures.after_close = std::chrono::duration<double>(end - closed).count();
  figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  figures.peak = usage.ru_maxrss * 1024.0;
  figures.anon = anon * 1024.0;
  figures.address_space = address * 1024.0;
  std::ifstream in(err_name, std::ios::binary);
  figures.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  close(err_fd);
  std::remove(err_name);
  return figures;
}

std::map<std::string, run_figures> measured;

void report(benchmark::State& state, const std::string& name, const run_figures& f) {
  const files& made = the_files();
  state.SetIterationTime(f.whole);
  state.counters["file_MB"] = made.big_bytes / 1e6;
  state.counters["peak_MB"] = f.peak / 1e6;
  state.counters["anon_MB"] = f.anon / 1e6;
  state.counters["first_s"] = f.first;
  state.counters["whole_s"] = f.whole;
  auto stats = measured.find("stats");
  if (stats != measured.end()) state.counters["vs_model"] = f.peak / stats->second.peak;
  measured[name] = f;
}

// One command on the large files; `expected` its exit status, `models`
// how many models it restores.
void command(benchmark::State& state, const std::string& name, const std::vector<std::string>& args,
             int expected, int models) {
  if (the_files().big.empty()) {
    state.SkipWithError("cannot make the files");
    return;
  }
  run_figures f;
  for (auto _ : state) f = run(args);
  check(f.status == expected, name + ": exit status " + std::to_string(f.status) + ", not " +
                                  std::to_string(expected) + (f.err.empty() ? "" : ": " + f.err));
  report(state, name, f);
  auto stats = measured.find("stats");
  if (stats != measured.end() && name != "stats") {
    const double bound = 1.25 * models * stats->second.peak + 64e6;
    check(f.peak <= bound, name + ": peak " + std::to_string(f.peak / 1e6) + " MB, above " +
                               std::to_string(bound / 1e6) + " MB");
  }
}

void BM_Stats(benchmark::State& s) { command(s, "stats", {"stats", the_files().big}, 0, 1); }
void BM_Dump(benchmark::State& s) { command(s, "dump", {"dump", the_files().big}, 0, 1); }
void BM_DumpJson(benchmark::State& s) {
  command(s, "dump --json", {"dump", the_files().big, "--json"}, 0, 1);
}
void BM_Find(benchmark::State& s) {
  command(s, "find", {"find", the_files().big, "count", "7"}, 0, 1);
}
void BM_DiffOfCopies(benchmark::State& s) {
  command(s, "diff of copies", {"diff", the_files().big, the_files().copy}, 0, 2);
}
void BM_DiffOfUnlikeFiles(benchmark::State& s) {
  command(s, "diff, nothing in common", {"diff", the_files().big, the_files().unlike}, 1, 2);
}
void BM_GraphRefused(benchmark::State& s) {
  command(s, "graph (refused)", {"graph", the_files().big, "-o", "/dev/null"}, 2, 1);
}

// dump's reader takes one line and goes.
void BM_DumpHeadOne(benchmark::State& state) {
  run_figures f;
  for (auto _ : state) f = run({"dump", the_files().big}, true);
  report(state, "dump | head -1", f);
  state.counters["after_close_s"] = f.after_close;
  check(f.status == 141 && f.err.empty(), "dump | head -1: status " + std::to_string(f.status) +
                                              ", standard error \"" + f.err + "\"");
  check(f.after_close < 1.0,
        "dump | head -1: " + std::to_string(f.after_close) + " s after the pipe closed");
}

// stats in an address space of the model's start (its peak less half of
// what it allocated).
void BM_StatsOutOfMemory(benchmark::State& state) {
  auto stats = measured.find("stats");
  if (stats == measured.end() || stats->second.address_space == 0) {
    state.SkipWithError("stats was not measured");
    return;
  }
  const rlim_t limit = static_cast<rlim_t>(stats->second.address_space - stats->second.anon / 2);
  run_figures f;
  for (auto _ : state) f = run({"stats", the_files().big}, false, limit);
  report(state, "stats, address space cut", f);
  state.counters["limit_MB"] = static_cast<double>(limit) / 1e6;
  const long lines = std::count(f.err.begin(), f.err.end(), '\n');
  check(f.status == 2 && lines == 1 && f.err.find("out of memory") != std::string::npos,
        "stats in " + std::to_string(limit / 1000000) + " MB of address space: status " +
            std::to_string(f.status) + ", standard error \"" + f.err + "\"");
}

// Two files of 100 000 attributes each with nothing in common.
void BM_DiffOfUnlikeSmallFiles(benchmark::State& state) {
  run_figures f;
  for (auto _ : state) f = run({"diff", the_files().small, the_files().small_unlike});
  report(state, "diff, 1e5 attributes, nothing in common", f);
  check(f.status == 1, "diff of 1e5 attributes: status " + std::to_string(f.status));
  check(f.whole < 5.0, "diff of 1e5 attributes: " + std::to_string(f.whole) + " s");
}

// Registered in this order: stats first, which the others are compared with.
#define GATTR_BENCH(name) BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
GATTR_BENCH(BM_Stats);
GATTR_BENCH(BM_Dump);
GATTR_BENCH(BM_DumpJson);
GATTR_BENCH(BM_Find);
GATTR_BENCH(BM_DiffOfCopies);
GATTR_BENCH(BM_DiffOfUnlikeFiles);
GATTR_BENCH(BM_GraphRefused);
GATTR_BENCH(BM_DumpHeadOne);
GATTR_BENCH(BM_StatsOutOfMemory);
GATTR_BENCH(BM_DiffOfUnlikeSmallFiles);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& f : failures) std::fprintf(stderr, "gattr_bench: %s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}
