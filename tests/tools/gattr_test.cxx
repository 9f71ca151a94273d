// End-to-end tests of the gattr program: each subcommand is run as a child
// process on save files that the tests make (with the component's API, or
// with gattr demo), and its exit status, standard output and standard
// error are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "generic_attributes.hxx"
#include "standin/standin.hxx"
#include "tests/support/table_row.hxx"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct run_result {
  int status = -1;  // the exit status, or -1 when the child did not exit
  std::string out;
  std::string err;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Whether the extended regular expression `pattern` matches somewhere in
// `text`; ^ and $ match at every line's start and end. (POSIX regex: GCC 12
// reports std::regex's own code as maybe uninitialised in optimised
// builds under the sanitizers.)
bool search(const std::string& text, const char* pattern) {
  regex_t compiled;
  if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NEWLINE | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// Every match of the extended regular expression `pattern` in `text`, in
// order: for each, the whole match and then its groups.
std::vector<std::vector<std::string>> all_matches(const std::string& text, const char* pattern) {
  std::vector<std::vector<std::string>> found;
  regex_t compiled;
  if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NEWLINE) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return found;
  }
  std::vector<regmatch_t> groups(compiled.re_nsub + 1);
  size_t at = 0;
  while (at <= text.size() && regexec(&compiled, text.c_str() + at, groups.size(), groups.data(),
                                      at > 0 ? REG_NOTBOL : 0) == 0) {
    std::vector<std::string> match;
    for (const regmatch_t& g : groups) {
      match.push_back(g.rm_so < 0 ? std::string() : text.substr(at + g.rm_so, g.rm_eo - g.rm_so));
    }
    found.push_back(match);
    at += groups[0].rm_eo > groups[0].rm_so ? groups[0].rm_eo : groups[0].rm_eo + 1;
  }
  regfree(&compiled);
  return found;
}

// The lines of `text` without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The columns of a table row: cells are separated by two spaces or more.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  size_t at = 0;
  while (at < line.size()) {
    size_t gap = line.find("  ", at);
    if (gap == std::string::npos) gap = line.size();
    cells.push_back(line.substr(at, gap - at));
    at = line.find_first_not_of(' ', gap);
    if (at == std::string::npos) break;
  }
  return cells;
}

class GattrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/gattr_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    make_model(dir / "model.gat");
  }

  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Where a run's standard streams come from and go to: by default
  // standard input is empty and both outputs go to files that are read
  // back.
  struct streams {
    std::string input = "/dev/null";       // a file to read standard input from
    std::string output;                    // a file for standard output ("": read back)
    bool closed_pipe = false;              // standard output a pipe nobody reads
    size_t read_then_close = 0;            // with closed_pipe: bytes read before the pipe is closed
    int error_fd = -1;                     // a descriptor for standard error (-1: read back)
    std::vector<std::string> environment;  // NAME=VALUE added to the environment
  };

  static run_result gattr(const std::vector<std::string>& args) { return gattr(args, streams()); }

  static run_result gattr(const std::vector<std::string>& args, const streams& io) {
    std::vector<char*> argv;
    std::string program = GATTR_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables(io.environment);
    std::vector<char*> env;
    for (std::string& v : variables) env.push_back(v.data());
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, io.input.c_str(), O_RDONLY, 0);
    if (io.closed_pipe) {
      if (pipe(pipe_fds) != 0) return run_result();
      if (io.read_then_close == 0) close(pipe_fds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      if (io.read_then_close > 0) posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    } else {
      const std::string target = io.output.empty() ? out.string() : io.output;
      posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (io.error_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, io.error_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    run_result result;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (io.read_then_close > 0) {
      // Read the first bytes, as head does, and go.
      char buffer[4096];
      size_t got = 0;
      while (got < io.read_then_close) {
        ssize_t n = read(pipe_fds[0], buffer, std::min(sizeof buffer, io.read_then_close - got));
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
      }
      close(pipe_fds[0]);
    }
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (io.output.empty() && !io.closed_pipe) result.out = read_text(out);
    if (io.error_fd < 0) result.err = read_text(err);
    return result;
  }

  // Runs `command` with /bin/sh, standard error read back.
  static run_result gattr_shell(const std::string& command) {
    const fs::path err = dir / "stderr.txt";
    run_result result;
    std::string line = command + " > /dev/null 2> " + err.string();
    int status = std::system(line.c_str());
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.err = read_text(err);
    return result;
  }

  // A model whose every value is known: #0 carries one attribute of each
  // of the sixteen classes (and a few more), #1 is the entity referred to.
  // `change`, when given, is applied to the two points before the save: a
  // variant of the model. Points it adds to the list are saved after them.
  using variant = std::function<void(POINT* part, POINT* target, ENTITY_LIST& model)>;
  static void make_model(const fs::path& path, const variant& change = nullptr) {
    ASSERT_TRUE(api_initialize_generic_attributes().ok());
    POINT* part = new POINT(position(1, 2, 3));
    POINT* target = new POINT(position(0, 0, 0));
    new ATTRIB_GENERIC(part);
    new ATTRIB_GEN_NAME(part, nullptr);
    new ATTRIB_GEN_INTEGER(part, "n", 42, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
    new ATTRIB_GEN_REAL(part, "w", 0.1);
    new ATTRIB_GEN_STRING(part, "s", "say \"hi\"", string_split);
    new ATTRIB_GEN_POSITION(part, "p", position(1, -2, 0.5));
    new ATTRIB_GEN_VECTOR(part, "v", vector(0, 0, 1));
    new ATTRIB_GEN_ENTITY(part, "e", target);
    new ATTRIB_GEN_POINTER(part, "ptr", target);
    EXPECT_TRUE(add_named_attribute(part, "flag").ok());
    EXPECT_TRUE(add_named_attribute(part, "n", 42).ok());
    EXPECT_TRUE(add_named_logical_attribute(part, "ok", 5).ok());
    EXPECT_TRUE(add_named_attribute(part, "at", position(1, 2, 3)).ok());
    EXPECT_TRUE(add_named_attribute(part, "w", 0.1).ok());
    EXPECT_TRUE(add_named_attribute(part, "s", "x").ok());
    EXPECT_TRUE(add_named_attribute(part, "nul", static_cast<const char*>(nullptr)).ok());
    EXPECT_TRUE(add_named_attribute(part, "dir", vector(1, 0, 0)).ok());
    ENTITY_LIST model;
    model.add(part);
    model.add(target);
    if (change) change(part, target, model);
    EXPECT_TRUE(api_save_entity_list(path.c_str(), model, save_version_current()).ok());
    for (int i = 0; i < model.count(); ++i) {
      if (model[i]->is_alive() && model[i]->owner() == nullptr) {
        EXPECT_TRUE(api_delete_entity(model[i]).ok());
      }
    }
    api_clear_history();
    EXPECT_TRUE(api_terminate_generic_attributes().ok());
  }

  static fs::path model() { return dir / "model.gat"; }

  // The split action of the generic string "s" in the models made next.
  static split_action string_split;

  static fs::path dir;
};

fs::path GattrTest::dir;
split_action GattrTest::string_split = SPLIT_KEEP;

// A save text of `count` points with no attributes, the k-th at (k, 0, 0).
std::string many_points(int count) {
  std::string text = "GATTR 200 " + std::to_string(count) + "\n";
  for (int k = 0; k < count; ++k)
    text += std::to_string(k) + " point i0 r" + std::to_string(k) + " r0 r0 ;\n";
  return text + "end\n";
}

// The rows of a dump or find table (the header left out), as cells.
std::vector<std::vector<std::string>> table_rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("#", 0) == 0) rows.push_back(cells_of(line));
  }
  return rows;
}

// The names in `folder` that start with a dot: what a write beside a file
// would leave behind.
std::vector<std::string> hidden_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

TEST_F(GattrTest, DumpShowsEveryClassWithItsNameAndValue) {
  run_result r = gattr({"dump", model()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  static const struct {
    const char* entity;
    const char* cls;
    const char* name;
    const char* value;
  } cases[] = {
      {"#0", "POINT", "-", "(1, 2, 3)"},
      {"#0", "ATTRIB_GENERIC", "-", "-"},
      // The generic family saves a missing name as the empty text.
      {"#0", "ATTRIB_GEN_NAME", "\"\"", "-"},
      {"#0", "ATTRIB_GEN_INTEGER", "n", "42"},
      {"#0", "ATTRIB_GEN_REAL", "w", "0.1"},
      {"#0", "ATTRIB_GEN_STRING", "s", "\"say \\\"hi\\\"\""},
      {"#0", "ATTRIB_GEN_POSITION", "p", "(1, -2, 0.5)"},
      {"#0", "ATTRIB_GEN_VECTOR", "v", "(0, 0, 1)"},
      {"#0", "ATTRIB_GEN_ENTITY", "e", "#1"},
      {"#0", "ATTRIB_GEN_POINTER", "ptr", "#1"},
      {"#0", "NAMED_ATTRIB", "flag", "-"},
      {"#0", "NAMED_INT_ATTRIB", "n", "42"},
      {"#0", "NAMED_LOGICAL_ATTRIB", "ok", "true (5)"},
      {"#0", "NAMED_POS_ATTRIB", "at", "(1, 2, 3)"},
      {"#0", "NAMED_REAL_ATTRIB", "w", "0.1"},
      {"#0", "NAMED_STRING_ATTRIB", "s", "\"x\""},
      {"#0", "NAMED_STRING_ATTRIB", "nul", "(null)"},
      {"#0", "NAMED_VEC_ATTRIB", "dir", "(1, 0, 0)"},
      {"#1", "POINT", "-", "(0, 0, 0)"},
  };
  std::vector<std::vector<std::string>> rows = table_rows(r.out);
  EXPECT_EQ(rows.size(), sizeof cases / sizeof cases[0]) << r.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    bool found = false;
    for (const auto& row : rows) {
      if (row.size() < 4 || row[0] != c.entity || row[1] != c.cls || row[2] != c.name) continue;
      found = true;
      EXPECT_EQ(row[3], c.value) << c.cls << " " << c.name;
    }
    EXPECT_TRUE(found) << c.cls << " " << c.name << " missing from\n" << r.out;
  }
}

// The kernel's debug output of each top-level entity, attributes included.
TEST_F(GattrTest, DumpRawPrintsTheKernelDebugOutput) {
  run_result r = gattr({"dump", model(), "--raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  static const char* const patterns[] = {
      "^#0$",           "^#1$",      "position +\\(1, 2, 3\\)",
      "integer_attrib", "value +42", "named_string_attribute",
      "name +dir",
  };
  for (const char* p : patterns) EXPECT_TRUE(search(r.out, p)) << p;
}

TEST_F(GattrTest, FindListsMatchesOfBothFamilies) {
  static const struct {
    const char* name;
    const char* value;  // null: by name alone
    int status;
    std::vector<std::string> classes;
  } cases[] = {
      {"n", nullptr, 0, {"ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB"}},
      {"n", "42", 0, {"ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB"}},
      {"n", "41", 1, {}},
      {"N", nullptr, 1, {}},
      {"w", "0.1", 0, {"ATTRIB_GEN_REAL", "NAMED_REAL_ATTRIB"}},
      {"w", "0.10000001", 1, {}},
      {"s", "x", 0, {"NAMED_STRING_ATTRIB"}},
      {"s", "say \"hi\"", 0, {"ATTRIB_GEN_STRING"}},
      {"s", "X", 1, {}},
      {"ok", "true", 0, {"NAMED_LOGICAL_ATTRIB"}},
      {"ok", "false", 1, {}},
      {"ok", "5", 1, {}},
      {"at", "1,2,3", 0, {"NAMED_POS_ATTRIB"}},
      {"p", "(1, -2, 0.5)", 0, {"ATTRIB_GEN_POSITION"}},
      {"p", "(1, -2)", 1, {}},
      {"dir", "(1, 0, 0)", 0, {"NAMED_VEC_ATTRIB"}},
      {"v", "0, 0, 1", 0, {"ATTRIB_GEN_VECTOR"}},
      {"e", "#1", 0, {"ATTRIB_GEN_ENTITY"}},
      {"ptr", "#1", 0, {"ATTRIB_GEN_POINTER"}},
      {"ptr", "#0", 1, {}},
      {"flag", nullptr, 0, {"NAMED_ATTRIB"}},
      {"flag", "x", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<std::string> args = {"find", model(), c.name};
    if (c.value != nullptr) args.push_back(c.value);
    std::string what = std::string(c.name) + " " + (c.value ? c.value : "(no value)");
    run_result r = gattr(args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << what;
    std::vector<std::string> found;
    for (const auto& row : table_rows(r.out)) {
      ASSERT_GE(row.size(), 3u) << what;
      EXPECT_EQ(row[0], "#0") << what;
      EXPECT_EQ(row[2], c.name) << what;
      found.push_back(row[1]);
    }
    EXPECT_EQ(found, c.classes) << what << "\n" << r.out;
    std::string count =
        c.status == 0 ? std::to_string(c.classes.size()) + " attribute" : "no attribute";
    EXPECT_NE(r.out.find(count), std::string::npos) << what << "\n" << r.out;
  }
}

// inf, -inf and nan are values find accepts in any case, each finding its
// own; JSON tells them apart from no value.
TEST_F(GattrTest, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  make_model(dir / "nonfinite.gat", [&](POINT* part, POINT*, ENTITY_LIST&) {
    new ATTRIB_GEN_REAL(part, "r", inf);
    new ATTRIB_GEN_REAL(part, "r", -inf);
    new ATTRIB_GEN_REAL(part, "r", nan);
    new ATTRIB_GEN_REAL(part, "r", 2.5);
    new ATTRIB_GEN_POSITION(part, "q", position(inf, nan, 0));
  });
  static const struct {
    const char* name;
    const char* value;
    std::vector<std::string> values;  // the value cells found
  } cases[] = {
      {"r", "inf", {"inf"}},    {"r", "INF", {"inf"}},     {"r", "-inf", {"-inf"}},
      {"r", "-Inf", {"-inf"}},  {"r", "nan", {"nan"}},     {"r", "NaN", {"nan"}},
      {"r", "2.5", {"2.5"}},    {"r", "1e308", {}},        {"q", "inf, nan, 0", {"(inf, nan, 0)"}},
      {"q", "(inf, 0, 0)", {}}, {"q", "-inf, nan, 0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    run_result r = gattr({"find", dir / "nonfinite.gat", c.name, c.value});
    EXPECT_EQ(r.status, c.values.empty() ? 1 : 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> found;
    for (const auto& row : table_rows(r.out)) {
      ASSERT_GE(row.size(), 4u);
      found.push_back(row[3]);
    }
    EXPECT_EQ(found, c.values) << r.out;
  }
  run_result json = gattr({"dump", dir / "nonfinite.gat", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<nlohmann::json> reals, positions;
  bool null_text = false;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  for (const auto& a : document["entities"][0]["attributes"]) {
    if (a["class"] == "ATTRIB_GEN_REAL" && a["name"] == "r") reals.push_back(a["value"]);
    if (a["class"] == "ATTRIB_GEN_POSITION" && a["name"] == "q") positions.push_back(a["value"]);
    if (a["kind"] == "text" && a["value"].is_null()) null_text = true;
  }
  EXPECT_EQ(reals, (std::vector<nlohmann::json>{"inf", "-inf", "nan", 2.5}));
  EXPECT_EQ(positions, (std::vector<nlohmann::json>{nlohmann::json::array({"inf", "nan", 0.0})}));
  EXPECT_TRUE(null_text) << "the model's text without a value is null";
}

TEST_F(GattrTest, DumpNamesTheActions) {
  run_result r = gattr({"dump", model()});
  ASSERT_EQ(r.status, 0) << r.err;
  bool found = false;
  for (const auto& row : table_rows(r.out)) {
    if (row.size() < 5 || row[1] != "ATTRIB_GEN_INTEGER") continue;
    found = true;
    EXPECT_EQ(row[4], "copy/keep_all/apply");
  }
  EXPECT_TRUE(found) << r.out;
}

// Version 200 writes the actions of generic attributes by name, 199 as
// integers.
TEST_F(GattrTest, Version200SavesActionsByName) {
  const fs::path old_file = dir / "actions199.gat";
  ASSERT_EQ(gattr({"convert", model(), "-o", old_file, "--version", "199"}).status, 0);
  EXPECT_NE(read_text(model()).find("@copy @keep_all @apply"), std::string::npos);
  EXPECT_NE(read_text(old_file).find("i2 i4 i2"), std::string::npos);
}

TEST_F(GattrTest, CheckTellsWhetherTheResaveIsIdentical) {
  run_result good = gattr({"check", model()});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("identical"), std::string::npos) << good.out;

  // Two spaces where the writer puts one: the file restores, but its
  // resave differs on the first record line.
  std::string text = read_text(model());
  size_t at = text.find(" ;");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, " ");
  write_text(dir / "spaced.gat", text);
  run_result spaced = gattr({"check", dir / "spaced.gat"});
  EXPECT_EQ(spaced.status, 1) << spaced.out << spaced.err;
  EXPECT_NE(spaced.out.find("differs"), std::string::npos) << spaced.out;
  EXPECT_NE(spaced.out.find("line 2"), std::string::npos) << spaced.out;
}

TEST_F(GattrTest, ConvertToTheOldVersionAndBackGivesTheSameText) {
  const fs::path old_file = dir / "v199.gat";
  const fs::path new_file = dir / "v200.gat";
  run_result down = gattr({"convert", model(), "-o", old_file, "--version", "199"});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(read_text(old_file).rfind("GATTR 199 ", 0), 0u);
  run_result check = gattr({"check", old_file});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("version 199"), std::string::npos) << check.out;
  run_result up = gattr({"convert", old_file, "-o", new_file, "--version", "200"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(read_text(new_file), read_text(model()));
}

TEST_F(GattrTest, ConvertRefusesAnUnsupportedVersion) {
  static const char* const versions[] = {"7", "198", "201", "20x", ""};
  for (const char* v : versions) {
    const fs::path out = dir / "refused.gat";
    run_result r = gattr({"convert", model(), "-o", out, "--version", v});
    EXPECT_EQ(r.status, 2) << v;
    EXPECT_NE(r.err.find("not supported (versions 199 to 200)"), std::string::npos) << v << r.err;
    EXPECT_FALSE(fs::exists(out)) << v;
  }
}

TEST_F(GattrTest, StatsCountsEveryClassAndTheBlocksInUse) {
  run_result r = gattr({"stats", model()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> value;
  for (const std::string& line : lines_of(r.out)) {
    std::vector<std::string> cells = cells_of(line);
    if (cells.size() == 2) value[cells[0]] = cells[1];
  }
  static const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"version", "200"},
      {"records", "19"},
      {"POINT", "2"},
      {"ATTRIB_GENERIC", "1"},
      {"ATTRIB_GEN_NAME", "1"},
      {"ATTRIB_GEN_INTEGER", "1"},
      {"ATTRIB_GEN_ENTITY", "1"},
      {"ATTRIB_GEN_POINTER", "1"},
      {"NAMED_ATTRIB", "1"},
      {"NAMED_STRING_ATTRIB", "2"},
      {"NAMED_LOGICAL_ATTRIB", "1"},
      // Every restored entity is one free-list block, and each of the two
      // referring attributes has a link block.
      {"free-list blocks in use", "21"},
  };
  for (const auto& c : cases) EXPECT_EQ(value[c.key], c.value) << c.key << "\n" << r.out;
  EXPECT_EQ(value["bytes"], std::to_string(fs::file_size(model())));
  EXPECT_GT(std::atol(value["free-list bytes in use"].c_str()), 0) << r.out;
}

// Every subcommand that reads a file refuses a bad one with one line on
// standard error that names the file and the fault, and exit status 2.
TEST_F(GattrTest, BadFilesGetOneErrorLineAndStatus2) {
  std::string good = read_text(model());
  fs::create_directory(dir / "a_directory");
  write_text(dir / "empty.gat", "");
  write_text(dir / "malformed.gat", "hello world\n");
  write_text(dir / "truncated.gat", good.substr(0, good.size() / 2));
  write_text(dir / "old.gat", "GATTR 150 1\n0 point i0 r0 r0 r0 ;\nend\n");
  // A class this version does not know restores as its nearest known base;
  // an unknown root is refused.
  std::string unknown = good;
  unknown.replace(unknown.find("integer_attrib-name_attrib-gen-attrib"), 37,
                  "integer_attrib-name_attrib-gen-atrib");
  write_text(dir / "unknown.gat", unknown);
  static const struct {
    const char* file;
    const char* fault;
  } cases[] = {
      {"missing.gat", "No such file"},
      {"a_directory", "is a directory"},
      {"empty.gat", "empty"},
      {"malformed.gat", "not a save file: it is text"},
      {"truncated.gat", "record "},
      {"old.gat", "version 150 is not supported"},
      {"unknown.gat", "unknown class \"atrib\""},
  };
  static const char* const commands[] = {"dump", "find", "check", "convert", "stats"};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    for (const char* command : commands) {
      std::string path = (dir / c.file).string();
      std::vector<std::string> args = {command, path};
      if (std::string(command) == "find") args.push_back("n");
      if (std::string(command) == "convert") {
        args.push_back("-o");
        args.push_back((dir / "converted.gat").string());
      }
      run_result r = gattr(args);
      std::string what = std::string(command) + " " + c.file;
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << what << "\n" << r.err;
      EXPECT_EQ(r.err.rfind(std::string("gattr ") + command + ": ", 0), 0u) << what << r.err;
      EXPECT_NE(r.err.find(path), std::string::npos) << what << "\n" << r.err;
      EXPECT_NE(r.err.find(c.fault), std::string::npos) << what << "\n" << r.err;
      EXPECT_FALSE(fs::exists(dir / "converted.gat")) << what;
    }
  }
}

TEST_F(GattrTest, HelpAndUsageErrors) {
  static const char* const commands[] = {"demo", "dump", "find", "check", "convert", "stats"};
  for (const char* command : commands) {
    run_result r = gattr({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: gattr ") + command + " ", 0), 0u) << r.out;
  }
  run_result overview = gattr({"--help"});
  EXPECT_EQ(overview.status, 0);
  for (const char* told :
       {"or diff found a difference", "141 when standard output is a pipe", "GATTR_INPUT_LIMIT"})
    EXPECT_NE(overview.out.find(told), std::string::npos) << told;
  for (const char* command : commands)
    EXPECT_NE(overview.out.find(std::string("  ") + command + " "), std::string::npos) << command;

  static const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage: gattr COMMAND"},
      {{"frob"}, "unknown command 'frob'"},
      {{"dump"}, "missing arguments"},
      {{"dump", "a", "b"}, "unexpected argument 'b'"},
      {{"dump", "a", "--bogus"}, "unknown option '--bogus'"},
      {{"demo", "-o"}, "option '-o' needs FILE"},
      {{"convert", "a"}, "missing -o OUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    run_result r = gattr(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
}

// The subcommands that `gattr --help` lists.
std::vector<std::string> listed_commands(const std::string& overview) {
  std::vector<std::string> names;
  bool inside = false;
  for (const std::string& line : lines_of(overview)) {
    if (line == "commands:") {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside) {
      names.push_back(cells_of(line.substr(2)).at(0));
    }
  }
  return names;
}

// `line` without spaces at either end and with each run of them made one.
std::string squeezed(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What a shell command prints on standard output (its standard error
// discarded).
std::string shell_output(const std::string& command, const fs::path& scratch) {
  const std::string line = command + " > " + scratch.string() + " 2> /dev/null";
  EXPECT_EQ(std::system(line.c_str()), 0) << command;
  return read_text(scratch);
}

// The built manual page, as man (or else groff) shows it, has a section per
// subcommand that holds every line of the subcommand's --help, in order,
// and the overview of gattr --help; without either program, the troff text
// has a subsection per subcommand.
TEST_F(GattrTest, ManualPageShowsEveryCommandsHelp) {
  const std::string page = read_text(GATTR_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << GATTR_MAN_PAGE;
  run_result overview = gattr({"--help"});
  ASSERT_EQ(overview.status, 0);
  const std::vector<std::string> commands = listed_commands(overview.out);
  ASSERT_GE(commands.size(), 8u) << overview.out;
  const std::string quoted = std::string("'") + GATTR_MAN_PAGE + "'";
  std::string shown;
  if (std::system("command -v man > /dev/null") == 0) {
    shown = shell_output("MANWIDTH=200 man -l " + quoted, dir / "man.txt");
  } else if (std::system("command -v groff > /dev/null") == 0) {
    shown = shell_output("groff -man -Tutf8 -rLL=200n " + quoted, dir / "man.txt");
  } else {
    for (const std::string& command : commands)
      EXPECT_NE(page.find("\n.SS gattr " + command + "\n"), std::string::npos) << command;
    GTEST_SKIP() << "neither man nor groff is installed: the troff text alone was checked";
  }
  // Bold and underlined letters, as overstrikes or as terminal sequences.
  std::string plain;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i + 1 < shown.size() && shown[i + 1] == '\b') {
      ++i;
    } else if (shown[i] == '\x1b') {
      while (i < shown.size() && shown[i] != 'm') ++i;
    } else {
      plain += shown[i];
    }
  }
  std::vector<std::string> rendered;
  for (const std::string& line : lines_of(plain)) rendered.push_back(squeezed(line));
  // The lines of `text` come in order among the rendered lines, from `from`
  // on; returns where the last was, or npos (the test failed) when one is
  // missing.
  auto follow = [&](const std::string& text, size_t from, const std::string& what) {
    for (const std::string& line : lines_of(text)) {
      if (squeezed(line).empty()) continue;
      auto found =
          std::find(rendered.begin() + static_cast<long>(from), rendered.end(), squeezed(line));
      if (found == rendered.end()) {
        ADD_FAILURE() << what << ": the page does not show \"" << line << "\"\n" << plain;
        return std::string::npos;
      }
      from = static_cast<size_t>(found - rendered.begin());
    }
    return from;
  };
  const std::vector<std::string> overview_lines = lines_of(overview.out);
  follow(overview.out.substr(overview_lines[0].size() + 1), 0, "the overview");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    auto heading = std::find(rendered.begin(), rendered.end(), "gattr " + command);
    ASSERT_NE(heading, rendered.end()) << plain;
    run_result help = gattr({command, "--help"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out.rfind("usage: ", 0), 0u);
    follow(help.out.substr(7), static_cast<size_t>(heading - rendered.begin()), command);
  }
}

// The bash completion offers the subcommands, each one's options, which
// gattr takes, and file names, also after an option whose value is a file;
// none after an option whose value is a number.
TEST_F(GattrTest, BashCompletionOffersCommandsOptionsAndFiles) {
  if (std::system("command -v bash > /dev/null") != 0) GTEST_SKIP() << "no bash";
  const fs::path here = dir / "completion";
  fs::create_directories(here);
  write_text(here / "model.gat", "");
  write_text(here / "more.txt", "");
  // The words offered for a command line whose last word is being typed.
  auto offered = [&](const std::vector<std::string>& words) {
    std::string script =
        "cd '" + here.string() + "' && source '" GATTR_COMPLETION "' && COMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    script += " ) && COMP_CWORD=" + std::to_string(words.size() - 1) +
              " && _gattr && printf '%s\\n' \"${COMPREPLY[@]}\"";
    write_text(dir / "complete.sh", script + "\n");
    std::vector<std::string> got =
        lines_of(shell_output("bash " + (dir / "complete.sh").string(), dir / "complete.txt"));
    got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
    std::sort(got.begin(), got.end());
    return got;
  };
  run_result overview = gattr({"--help"});
  const std::vector<std::string> commands = listed_commands(overview.out);
  ASSERT_FALSE(commands.empty());
  std::vector<std::string> starting_with_d;
  for (const std::string& c : commands)
    if (c[0] == 'd') starting_with_d.push_back(c);
  std::sort(starting_with_d.begin(), starting_with_d.end());
  EXPECT_EQ(offered({"gattr", "d"}), starting_with_d);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::vector<std::string> options = offered({"gattr", command, "-"});
    EXPECT_NE(std::find(options.begin(), options.end(), "--help"), options.end());
    const std::string help = gattr({command, "--help"}).out;
    for (const std::string& option : options) {
      if (option == "--help") continue;
      EXPECT_NE(help.find("  " + option + " "), std::string::npos) << option << "\n" << help;
      // gattr knows it (it then asks for arguments, or for the option's value).
      run_result r = gattr({command, option});
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << option << ": " << r.err;
    }
  }
  EXPECT_EQ(offered({"gattr", "diff", "a.gat", "--tol"}), std::vector<std::string>{"--tolerance"});
  const std::vector<std::string> files = {"model.gat", "more.txt"};
  EXPECT_EQ(offered({"gattr", "stats", "m"}), files);
  EXPECT_EQ(offered({"gattr", "graph", "model.gat", "-o", "m"}), files);
  EXPECT_EQ(offered({"gattr", "graph", "model.gat", "--max-nodes", ""}),
            std::vector<std::string>{});
}

using json = nlohmann::json;

// The JSON document of a run's standard output; fails the test when it is
// not one.
json document_of(const run_result& r) {
  json parsed = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << "not JSON:\n" << r.out;
  return parsed.is_discarded() ? json::object() : parsed;
}

// The attributes of the dump document's entity `record`, by class and name.
const json* attribute_in(const json& entity, const std::string& cls, const json& name) {
  for (const json& a : entity["attributes"]) {
    if (a["class"] == cls && a.value("name", json()) == name) return &a;
  }
  return nullptr;
}

TEST_F(GattrTest, DumpJsonHoldsEveryEntityAndAttribute) {
  run_result r = gattr({"dump", model(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json doc = document_of(r);
  EXPECT_EQ(doc["file"], model().string());
  EXPECT_EQ(doc["version"], 200);
  // The two points and #0's 17 attributes; #1, the entity that #0's
  // references refer to, carries nothing.
  EXPECT_EQ(doc["records"], 19);
  ASSERT_EQ(doc["entities"].size(), 2u);
  const json& part = doc["entities"][0];
  EXPECT_EQ(part["record"], 0);
  EXPECT_EQ(part["class"], "POINT");
  EXPECT_EQ(part["position"], json::array({1.0, 2.0, 3.0}));
  EXPECT_EQ(doc["entities"][1]["record"], 1);
  EXPECT_EQ(doc["entities"][1]["attributes"], json::array());
  // Every record appears once.
  std::vector<int> records = {0, 1};
  for (const json& a : part["attributes"]) {
    records.push_back(a["record"]);
    EXPECT_EQ(a["owner"], 0) << a;
    EXPECT_EQ(a["attributes"], json::array()) << a;
  }
  std::sort(records.begin(), records.end());
  std::vector<int> expected(19);
  for (int i = 0; i < 19; ++i) expected[i] = i;
  EXPECT_EQ(records, expected);

  static const struct {
    const char* cls;
    json attribute_name;  // null: none
    const char* kind;
    json value;  // null with has_value false: no "value" key
    bool has_value;
  } cases[] = {
      {"ATTRIB_GENERIC", json(), "none", json(), false},
      {"ATTRIB_GEN_NAME", "", "none", json(), false},
      {"ATTRIB_GEN_INTEGER", "n", "integer", 42, true},
      {"ATTRIB_GEN_REAL", "w", "real", 0.1, true},
      {"ATTRIB_GEN_STRING", "s", "text", "say \"hi\"", true},
      {"ATTRIB_GEN_POSITION", "p", "position", json::array({1.0, -2.0, 0.5}), true},
      {"ATTRIB_GEN_VECTOR", "v", "vector", json::array({0.0, 0.0, 1.0}), true},
      {"ATTRIB_GEN_ENTITY", "e", "entity", 1, true},
      {"ATTRIB_GEN_POINTER", "ptr", "entity", 1, true},
      {"NAMED_ATTRIB", "flag", "none", json(), false},
      {"NAMED_INT_ATTRIB", "n", "integer", 42, true},
      {"NAMED_LOGICAL_ATTRIB", "ok", "logical", true, true},
      {"NAMED_POS_ATTRIB", "at", "position", json::array({1.0, 2.0, 3.0}), true},
      {"NAMED_REAL_ATTRIB", "w", "real", 0.1, true},
      {"NAMED_STRING_ATTRIB", "s", "text", "x", true},
      {"NAMED_STRING_ATTRIB", "nul", "text", json(), true},
      {"NAMED_VEC_ATTRIB", "dir", "vector", json::array({1.0, 0.0, 0.0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // ATTRIB_GENERIC has no name at all: looked up without one.
    const json* a = attribute_in(part, c.cls, c.attribute_name);
    ASSERT_NE(a, nullptr) << c.cls << " " << c.attribute_name;
    EXPECT_EQ((*a)["kind"], c.kind) << c.cls;
    EXPECT_EQ(a->contains("value"), c.has_value) << c.cls;
    if (c.has_value) {
      EXPECT_EQ((*a)["value"], c.value) << c.cls;
    }
    EXPECT_EQ((*a)["family"], std::string(c.cls).rfind("ATTRIB_", 0) == 0 ? "generic" : "named");
    EXPECT_EQ(a->contains("actions"),
              std::string(c.cls) != "ATTRIB_GENERIC" && std::string(c.cls).rfind("ATTRIB_", 0) == 0)
        << c.cls;
  }
  EXPECT_FALSE(attribute_in(part, "ATTRIB_GENERIC", json())->contains("name"));
  EXPECT_EQ((*attribute_in(part, "NAMED_LOGICAL_ATTRIB", "ok"))["logical_value"], 5);
  EXPECT_EQ((*attribute_in(part, "ATTRIB_GEN_INTEGER", "n"))["actions"],
            json({{"split", "copy"}, {"merge", "keep_all"}, {"trans", "apply"}}));
  EXPECT_EQ(doc["unknown_records"], json::array());
}

TEST_F(GattrTest, FindStatsAndCheckJson) {
  json found = document_of(gattr({"find", model(), "n", "42", "--json"}));
  EXPECT_EQ(found["name"], "n");
  EXPECT_EQ(found["value"], "42");
  EXPECT_EQ(found["count"], 2);
  ASSERT_EQ(found["attributes"].size(), 2u);
  EXPECT_EQ(found["attributes"][0]["class"], "ATTRIB_GEN_INTEGER");
  EXPECT_EQ(found["attributes"][1]["class"], "NAMED_INT_ATTRIB");
  EXPECT_FALSE(found["attributes"][0].contains("attributes"));
  run_result none = gattr({"find", model(), "zzz", "--json"});
  EXPECT_EQ(none.status, 1);
  json nothing = document_of(none);
  EXPECT_EQ(nothing["count"], 0);
  EXPECT_EQ(nothing["value"], json());

  json stats = document_of(gattr({"stats", model(), "--json"}));
  EXPECT_EQ(stats["records"], 19);
  EXPECT_EQ(stats["bytes"], fs::file_size(model()));
  // A block for each restored entity, and a link block for each of the
  // two referring attributes.
  EXPECT_EQ(stats["free_list_blocks"], 21);
  EXPECT_EQ(stats["unknown_records"], 0);
  ASSERT_GE(stats["classes"].size(), 17u);
  EXPECT_EQ(stats["classes"][0], json({{"class", "ATTRIB_GENERIC"}, {"count", 1}}));
  EXPECT_EQ(stats["classes"][16], json({{"class", "POINT"}, {"count", 2}}));

  json same = document_of(gattr({"check", model(), "--json"}));
  EXPECT_EQ(same["identical"], true);
  EXPECT_EQ(same["difference"], json());
  std::string text = read_text(model());
  text.insert(text.find(" ;"), " ");
  write_text(dir / "spaced_json.gat", text);
  run_result spaced = gattr({"check", dir / "spaced_json.gat", "--json"});
  EXPECT_EQ(spaced.status, 1);
  json differs = document_of(spaced);
  EXPECT_EQ(differs["identical"], false);
  EXPECT_EQ(differs["difference"]["line"], 2);
  // The original's " ;" against the resave's: the space matches, the
  // next byte does not.
  EXPECT_EQ(differs["difference"]["byte"], text.find("  ;") + 1);
}

// Names with spaces, non-ASCII text and bytes that are not UTF-8: shown
// as they are (UTF-8 as UTF-8), quoted where a table could not show them
// otherwise, and kept exactly in the JSON.
TEST_F(GattrTest, NamesAreShownFaithfully) {
  const fs::path file = dir / "names.gat";
  make_model(file, [](POINT*, POINT* target, ENTITY_LIST&) {
    EXPECT_TRUE(add_named_attribute(target, "two  spaces", 1).ok());
    EXPECT_TRUE(add_named_attribute(target,
                                    "\xc3\xbcnic\xc3\xb6"
                                    "de\xe2\x9c\x93",
                                    2)
                    .ok());
    EXPECT_TRUE(add_named_attribute(target, "bad\xff", 3).ok());
    EXPECT_TRUE(add_named_attribute(target, "tab\there", 4).ok());
    EXPECT_TRUE(add_named_attribute(target, "grüße", "caf\xc3\xa9  au lait").ok());
  });
  run_result r = gattr({"dump", file});
  ASSERT_EQ(r.status, 0) << r.err;
  static const struct {
    const char* shown_name;
    const char* shown_value;
  } cases[] = {
      {"\"two  spaces\"", "1"},
      {"\xc3\xbcnic\xc3\xb6"
       "de\xe2\x9c\x93",
       "2"},
      {"\"bad\\xff\"", "3"},
      {"\"tab\\there\"", "4"},
      {"grüße", "\"caf\xc3\xa9  au lait\""},
  };
  // The value column starts at the same character on every row: widths
  // count characters, not bytes.
  std::vector<std::string> lines = lines_of(r.out);
  auto column_of = [](const std::string& line, size_t byte) {
    size_t column = 0;
    for (size_t i = 0; i < byte; ++i)
      column += (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
    return column;
  };
  const size_t value_column = column_of(lines[0], lines[0].find("value"));
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::string needle = std::string(c.shown_name) + " ";
    bool found = false;
    for (const std::string& line : lines) {
      size_t at = line.find("  " + needle);
      if (at == std::string::npos) continue;
      found = true;
      size_t value = line.find_first_not_of(' ', at + 2 + needle.size());
      EXPECT_EQ(line.compare(value, std::strlen(c.shown_value), c.shown_value), 0) << line;
      EXPECT_EQ(column_of(line, value), value_column) << line;
    }
    EXPECT_TRUE(found) << c.shown_name << " not in\n" << r.out;
  }
  json doc = document_of(gattr({"dump", file, "--json"}));
  std::map<std::string, json> by_value;
  for (const json& a : doc["entities"][1]["attributes"])
    by_value[a.value("value", json()).dump()] = a;
  EXPECT_EQ(by_value["1"]["name"], "two  spaces");
  EXPECT_EQ(by_value["2"]["name"],
            "\xc3\xbcnic\xc3\xb6"
            "de\xe2\x9c\x93");
  EXPECT_EQ(by_value["3"]["name_bytes"], "626164ff");
  EXPECT_EQ(by_value["3"]["name"], "bad\xef\xbf\xbd");
  EXPECT_EQ(by_value["4"]["name"], "tab\there");
}

// diff: each kind of change, found as entities and attributes.
// A save text of points with no attributes, at the given positions.
std::string points_at(const std::vector<std::array<double, 3>>& at) {
  std::string text = "GATTR 200 " + std::to_string(at.size()) + "\n";
  char line[160];
  for (size_t k = 0; k < at.size(); ++k) {
    std::snprintf(line, sizeof line, "%zu point i0 r%.17g r%.17g r%.17g ;\n", k, at[k][0], at[k][1],
                  at[k][2]);
    text += line;
  }
  return text + "end\n";
}

// Top-level entities pair by content: one inserted, deleted or moved is
// one difference or none; --tolerance, --quiet and the same bytes.
TEST_F(GattrTest, DiffPairsEntitiesByContent) {
  std::vector<std::array<double, 3>> base;
  for (int k = 0; k < 20; ++k) base.push_back({double(k), double(k % 3), 0.5});
  auto prepended = base;
  prepended.insert(prepended.begin(), {-1, -1, -1});
  auto deleted = base;
  deleted.erase(deleted.begin() + 10);
  auto moved = base;
  std::rotate(moved.begin() + 5, moved.begin() + 6, moved.end());
  auto moved_changed = moved;
  moved_changed.back()[2] = 7;
  auto nudged = base;
  for (auto& p : nudged) p[0] += 1e-9;
  static const struct {
    const char* what;
    std::vector<std::array<double, 3>> b;
    std::vector<std::string> args;
    std::vector<std::string> rows;  // change, A, B of each row
  } cases[] = {
      {"prepended", prepended, {}, {"added - #0"}},
      {"deleted", deleted, {}, {"removed #10 -"}},
      {"moved", moved, {}, {}},
      {"moved and changed", moved_changed, {}, {"changed #5 #19"}},
      {"nudged, tolerated", nudged, {"--tolerance", "1e-6"}, {}},
      {"nudged, within a smaller tolerance",
       nudged,
       {"--tolerance", "1e-12"},
       std::vector<std::string>(20, "changed")},
  };
  write_text(dir / "base.gat", points_at(base));
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    write_text(dir / "other.gat", points_at(c.b));
    std::vector<std::string> args = {"diff", (dir / "base.gat").string(),
                                     (dir / "other.gat").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result text = gattr(args);
    EXPECT_EQ(text.status, c.rows.empty() ? 0 : 1) << text.out << text.err;
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(text.out)) {
      std::vector<std::string> cells = cells_of(line);
      if (cells.size() < 4 || cells[0] == "change") continue;
      rows.push_back(c.rows.size() == 20 ? cells[0] : cells[0] + " " + cells[1] + " " + cells[2]);
    }
    EXPECT_EQ(rows, c.rows) << text.out;
    args.push_back("--quiet");
    run_result quiet = gattr(args);
    EXPECT_EQ(quiet.status, text.status);
    EXPECT_EQ(quiet.out + quiet.err, "");
  }
  // The same bytes: the same model, without restoring (even a file that
  // does not restore is the same as itself).
  write_text(dir / "junk.gat", "GATTR 200 1\nnot a record\n");
  for (const char* file : {"base.gat", "junk.gat"}) {
    run_result same = gattr({"diff", dir / file, dir / file});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("hold the same model (the same bytes)"), std::string::npos) << same.out;
  }
  run_result bad = gattr({"diff", dir / "base.gat", dir / "base.gat", "--tolerance", "-1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--tolerance needs a number of 0 or more"), std::string::npos) << bad.err;
}

// A point carrying `count` generic integers (or reals) named <prefix><k>.
std::string long_chain(int count, bool reals, const char* prefix) {
  std::string text =
      "GATTR 200 " + std::to_string(count + 1) + "\n0 point i" + std::to_string(count);
  for (int k = 0; k < count; ++k) text += " $" + std::to_string(k + 1);
  text += " r0 r0 r0 ;\n";
  for (int k = 0; k < count; ++k) {
    const std::string name = prefix + std::to_string(k);
    text += std::to_string(k + 1) + (reals ? " real_attrib" : " integer_attrib") +
            "-name_attrib-gen-attrib i0 $0 @copy @keep_all @ignore s" +
            std::to_string(name.size()) + ":" + name + (reals ? " r" : " i") + std::to_string(k) +
            " ;\n";
  }
  return text + "end\n";
}

// Chains of 10^5 attributes none of which has a partner on the other side
// are compared in time linear in their length (about a second in a debug
// build; it grew with the square of the length before).
TEST_F(GattrTest, DiffOfLongChainsWithoutPartners) {
  const int count = 100000;
  write_text(dir / "long_a.gat", long_chain(count, false, "a"));
  write_text(dir / "long_b.gat", long_chain(count, true, "b"));
  run_result r = gattr({"diff", dir / "long_a.gat", dir / "long_b.gat"});
  ASSERT_EQ(r.status, 1) << r.err;
  std::map<std::string, int> counted;
  for (const std::string& line : lines_of(r.out)) {
    std::vector<std::string> cells = cells_of(line);
    if (cells.size() >= 4 && cells[0] != "change") ++counted[cells[0] + " " + cells[3]];
  }
  EXPECT_EQ(counted, (std::map<std::string, int>{{"removed ATTRIB_GEN_INTEGER", count},
                                                 {"added ATTRIB_GEN_REAL", count}}));
}

// `points` points that each carry a generic integer named "n" of value
// k + `shift`; the last one's named `last_name`.
std::string counted_points(int points, int shift, const std::string& last_name) {
  std::string text = "GATTR 200 " + std::to_string(2 * points) + "\n";
  for (int k = 0; k < points; ++k)
    text += std::to_string(k) + " point i1 $" + std::to_string(points + k) + " r" +
            std::to_string(k) + " r0 r0 ;\n";
  for (int k = 0; k < points; ++k) {
    const std::string name = k + 1 == points ? last_name : "n";
    text += std::to_string(points + k) + " integer_attrib-name_attrib-gen-attrib i0 $" +
            std::to_string(k) + " @copy @keep_all @ignore s" + std::to_string(name.size()) + ":" +
            name + " i" + std::to_string(k + shift) + " ;\n";
  }
  return text + "end\n";
}

// The columns of diff's table are as wide as their widest cell in any row,
// however far down it comes (here the name of the last attribute of A).
TEST_F(GattrTest, DiffAlignsItsColumnsOverEveryRow) {
  const int points = 6000;
  const std::string long_name = "a_name_wider_than_any_before_it";
  write_text(dir / "counted_a.gat", counted_points(points, 0, long_name));
  write_text(dir / "counted_b.gat", counted_points(points, 1, "n"));
  run_result r = gattr({"diff", dir / "counted_a.gat", dir / "counted_b.gat"});
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(points) + 2) << r.out.substr(0, 2000);
  const size_t what = lines[0].find("what");
  ASSERT_NE(what, std::string::npos) << lines[0];
  EXPECT_GT(what, lines[0].find("name") + long_name.size()) << lines[0];
  for (int k = 1; k <= points; ++k) {
    const std::string& line = lines[static_cast<size_t>(k)];
    ASSERT_GT(line.size(), what) << line;
    EXPECT_EQ(line.substr(what - 2, 2), "  ") << line;
    EXPECT_NE(line[what], ' ') << line;
  }
  EXPECT_EQ(
      cells_of(lines[static_cast<size_t>(points)]),
      (std::vector<std::string>{"changed", "#" + std::to_string(points - 1),
                                "#" + std::to_string(points - 1), "ATTRIB_GEN_INTEGER", long_name,
                                "name " + long_name + " -> n; value " + std::to_string(points - 1) +
                                    " -> " + std::to_string(points)}));
  EXPECT_EQ(lines.back(), std::to_string(points) + " differences between " +
                              (dir / "counted_a.gat").string() + " (A) and " +
                              (dir / "counted_b.gat").string() + " (B)");
}

TEST_F(GattrTest, DiffTellsWhatChanged) {
  struct difference {
    std::string change, cls, field;
  };
  static const struct {
    const char* what;
    variant change;
    std::vector<difference> expected;
  } cases[] = {
      {"the same model", [](POINT*, POINT*, ENTITY_LIST&) {}, {}},
      {"an integer's value",
       [](POINT* part, POINT*, ENTITY_LIST&) {
         static_cast<ATTRIB_GEN_INTEGER*>(find_named_attrib(part, "n"))->set_value(43);
       },
       {{"changed", "ATTRIB_GEN_INTEGER", "value"}}},
      {"a name",
       [](POINT* part, POINT*, ENTITY_LIST&) { find_named_attrib(part, "w")->set_name("weight"); },
       {{"changed", "ATTRIB_GEN_REAL", "name"}}},
      {"an added attribute",
       [](POINT*, POINT* target, ENTITY_LIST&) {
         EXPECT_TRUE(add_named_attribute(target, "new", 1.5).ok());
       },
       {{"added", "NAMED_REAL_ATTRIB", ""}}},
      {"a removed attribute",
       [](POINT* part, POINT*, ENTITY_LIST&) {
         EXPECT_TRUE(remove_named_attribute(part, "flag").ok());
       },
       {{"removed", "NAMED_ATTRIB", ""}}},
      {"a reference to another entity",
       [](POINT* part, POINT*, ENTITY_LIST& model) {
         POINT* other = new POINT(position(9, 9, 9));
         model.add(other);
         static_cast<ATTRIB_GEN_POINTER*>(find_named_attrib(part, "ptr"))->set_value(other);
       },
       {{"changed", "ATTRIB_GEN_POINTER", "value"}, {"added", "POINT", ""}}},
      {"a point's position",
       [](POINT*, POINT* target, ENTITY_LIST&) { target->set_coords(position(0, 0, 1)); },
       {{"changed", "POINT", "position"}}},
  };
  const fs::path a = dir / "diff_a.gat";
  make_model(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const fs::path b = dir / "diff_b.gat";
    make_model(b, c.change);
    run_result text = gattr({"diff", a, b});
    run_result r = gattr({"diff", a, b, "--json"});
    const int status = c.expected.empty() ? 0 : 1;
    EXPECT_EQ(text.status, status) << c.what << "\n" << text.out << text.err;
    EXPECT_EQ(r.status, status) << c.what << "\n" << r.err;
    json doc = document_of(r);
    EXPECT_EQ(doc["same"], c.expected.empty()) << c.what;
    std::vector<std::string> got, want;
    for (const json& d : doc["differences"]) {
      std::string field;
      if (d.contains("fields")) {
        for (const auto& f : d["fields"].items()) field += f.key();
      }
      got.push_back(d["change"].get<std::string>() + " " + d["class"].get<std::string>() + " " +
                    field);
    }
    for (const auto& d : c.expected) want.push_back(d.change + " " + d.cls + " " + d.field);
    EXPECT_EQ(got, want) << c.what << "\n" << text.out;
    // The text names each change on a line of its own, then counts them.
    for (const auto& d : c.expected)
      EXPECT_NE(text.out.find(d.change), std::string::npos) << c.what << "\n" << text.out;
    if (!c.expected.empty()) {
      EXPECT_NE(text.out.find(std::to_string(c.expected.size()) + " difference"), std::string::npos)
          << text.out;
    }
  }
  // Columns A and B name rows that dump shows.
  {
    const fs::path b = dir / "diff_b.gat";
    make_model(b, cases[4].change);
    run_result text = gattr({"diff", a, b});
    std::set<std::string> shown;
    for (const auto& row : table_rows(gattr({"dump", a}).out)) shown.insert(row[0]);
    size_t rows = 0;
    for (const std::string& line : lines_of(text.out)) {
      std::vector<std::string> cells = cells_of(line);
      if (cells.size() < 3 || cells[0] == "change") continue;
      ++rows;
      EXPECT_EQ(shown.count(cells[1]), 1u) << line << "\n" << text.out;
    }
    EXPECT_EQ(rows, 1u) << text.out;
  }
  // Other actions: made with another split action from the start.
  string_split = SPLIT_LOSE;
  const fs::path actions = dir / "diff_actions.gat";
  make_model(actions);
  string_split = SPLIT_KEEP;
  json changed_actions = document_of(gattr({"diff", a, actions, "--json"}));
  ASSERT_EQ(changed_actions["differences"].size(), 1u) << changed_actions;
  EXPECT_EQ(changed_actions["differences"][0]["fields"]["actions"],
            json({{"a", "keep/keep_kept/ignore"}, {"b", "lose/keep_kept/ignore"}}));
  // A rename is one change: the old and new name side by side.
  const fs::path renamed = dir / "diff_renamed.gat";
  make_model(renamed, [](POINT* part, POINT*, ENTITY_LIST&) {
    find_named_attrib(part, "w")->set_name("weight");
  });
  json doc = document_of(gattr({"diff", a, renamed, "--json"}));
  ASSERT_EQ(doc["differences"].size(), 1u);
  EXPECT_EQ(doc["differences"][0]["fields"]["name"], json({{"a", "w"}, {"b", "weight"}}));
  // The format version is not part of the model.
  const fs::path old_version = dir / "diff_199.gat";
  ASSERT_EQ(gattr({"convert", a, "-o", old_version, "--version", "199"}).status, 0);
  run_result converted = gattr({"diff", a, old_version});
  EXPECT_EQ(converted.status, 0) << converted.out;
  EXPECT_NE(converted.out.find("hold the same model"), std::string::npos) << converted.out;
  // An error is status 2, whichever file it is in.
  run_result missing = gattr({"diff", a, dir / "nothing.gat"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nothing.gat"), std::string::npos) << missing.err;
}

// graph: boxes for entities and carrying attributes, arrows for
// references, drawn by Graphviz.
TEST_F(GattrTest, GraphDrawsEntitiesAttributesAndReferences) {
  const fs::path file = dir / "graph.gat";
  make_model(file, [](POINT* part, POINT*, ENTITY_LIST&) {
    // An attribute that carries an attribute.
    EXPECT_TRUE(add_named_attribute(find_named_attrib(part, "n"), "unit", "mm").ok());
  });
  const fs::path dot = dir / "model.dot";
  run_result r = gattr({"graph", file, "-o", dot});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(dot);
  json doc = document_of(gattr({"dump", file, "--json"}));
  const json& part = doc["entities"][0];
  const int entity_attrib = (*attribute_in(part, "ATTRIB_GEN_ENTITY", "e"))["record"];
  const int pointer_attrib = (*attribute_in(part, "ATTRIB_GEN_POINTER", "ptr"))["record"];
  const int carrier = (*attribute_in(part, "ATTRIB_GEN_INTEGER", "n"))["record"];
  static const char* const boxes[] = {"r0 [label=<",         "r1 [label=<",
                                      "#0 POINT (1, 2, 3)",  "#1 POINT (0, 0, 0)",
                                      "NAMED_STRING_ATTRIB", "&quot;x&quot;"};
  for (const char* b : boxes) EXPECT_NE(text.find(b), std::string::npos) << b << "\n" << text;
  const std::string arrows[] = {
      "r0:p" + std::to_string(entity_attrib) + ":e -> r1 [color",
      "r0:p" + std::to_string(pointer_attrib) + ":e -> r1 [style=dashed",
      "r0:p" + std::to_string(carrier) + ":e -> r" + std::to_string(carrier) + " [style=dotted",
      "r" + std::to_string(carrier) + " [label=<",
  };
  for (const std::string& a : arrows)
    EXPECT_NE(text.find(a), std::string::npos) << a << "\n" << text;

  // Drawn by Graphviz: an SVG document and a PNG image.
  const fs::path svg = dir / "model.svg";
  ASSERT_EQ(gattr({"graph", file, "-o", svg}).status, 0);
  EXPECT_NE(read_text(svg).find("<svg"), std::string::npos);
  const fs::path png = dir / "model.png";
  ASSERT_EQ(gattr({"graph", file, "-o", png}).status, 0);
  EXPECT_EQ(read_text(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // No Graphviz: an error, and the old picture stays.
  streams no_dot;
  no_dot.environment = {"GATTR_DOT=/nonexistent/dot"};
  const std::string before = read_text(svg);
  run_result missing = gattr({"graph", file, "-o", svg}, no_dot);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot run Graphviz"), std::string::npos) << missing.err;
  EXPECT_EQ(read_text(svg), before);
  EXPECT_EQ(hidden_files(dir), std::vector<std::string>());

  // Any format dot knows, from the ending or --format; - is standard
  // output; the null device takes anything; a model past --max-nodes is
  // refused before dot runs.
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* out_starts;  // what standard output starts with
    const char* err_has;
  } cases[] = {
      {{"-o", "-"}, 0, "digraph model {", ""},
      {{"-o", "-", "--format", "svg"}, 0, "<?xml", ""},
      {{"-o", "-", "--format", "png"}, 0, "\x89PNG", ""},
      {{"-o", "/dev/null"}, 0, "/dev/null: 2 entities", ""},
      {{"-o", "/dev/null", "--format", "svg"}, 0, "/dev/null: 2 entities", ""},
      {{"-o", "OUT.pdf"}, 0, "", ""},
      {{"-o", "OUT.noending"}, 2, "", "dot failed"},
      {{"-o", "OUT"}, 2, "", "has no ending that names a format"},
      {{"-o", "-", "--max-nodes", "3"}, 2, "", "more than the limit of 3"},
      {{"-o", "-", "--max-nodes", "x"}, 2, "", "--max-nodes needs a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<std::string> args = {"graph", file};
    for (std::string a : c.args) args.push_back(a.rfind("OUT", 0) == 0 ? (dir / a).string() : a);
    run_result r = gattr(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out.substr(0, 80);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.status == 2) {
      // dot, when it runs and fails, tells its own line first.
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(lines_of(r.err).back().rfind("gattr graph: ", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(read_text(dir / "OUT.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(fs::exists(dir / "OUT.noending"));
  EXPECT_EQ(hidden_files(dir), std::vector<std::string>());
  // Every command that writes a file writes to the null device.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", file, "-o", "/dev/null"},
        std::vector<std::string>{"demo", "-o", "/dev/null"}}) {
    run_result r = gattr(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << r.err;
  }
}

// check makes the first difference visible: a carriage return, a missing
// final line end.
TEST_F(GattrTest, CheckShowsInvisibleBytes) {
  std::string text = read_text(model());
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  write_text(dir / "crlf.gat", crlf);
  std::string unended = text.substr(0, text.size() - 1);
  write_text(dir / "unended.gat", unended);
  const std::string header = text.substr(0, text.find('\n'));
  const struct {
    const char* file;
    std::vector<std::string> shown;  // substrings of the output, in order
  } cases[] = {
      {"crlf.gat",
       {"line 1 (byte ", "  file:   " + header + "\\r", "  resave: " + header + "\n", "^"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    run_result r = gattr({"check", dir / c.file});
    if (r.status == 2) {
      // A file that does not restore has nothing to compare.
      ADD_FAILURE() << c.file << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.file << "\n" << r.out;
    size_t at = 0;
    for (const std::string& s : c.shown) {
      size_t found = r.out.find(s, at);
      EXPECT_NE(found, std::string::npos) << c.file << ": " << s << " in\n" << r.out;
      if (found != std::string::npos) at = found + s.size();
    }
  }
  run_result r = gattr({"check", dir / "unended.gat"});
  if (r.status == 1) {
    EXPECT_NE(r.out.find("end  (no line end: the file ends here)"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  }
}

// A file cut anywhere is reported as truncated, whatever the cut makes
// of the last record.
TEST_F(GattrTest, TruncatedFilesAreNamedSo) {
  const std::string text = read_text(model());
  static const struct {
    const char* where;
    const char* cut_after;  // the cut is just after this text's first byte... in the file
    size_t extra;
  } cases[] = {
      {"inside an identifier chain", "integer_attrib-name_", 0},
      {"inside a record index", "\n1", 0},
      {"inside a string", "s8:say \"h", 0},
      {"before the closing line", ";\nend", 0},
      {"inside the closing line", "\nen", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    size_t at = text.find(c.cut_after);
    ASSERT_NE(at, std::string::npos) << c.where;
    const std::string cut =
        text.substr(0, at + std::strlen(c.cut_after) - (c.cut_after[0] == ';' ? 3 : 0));
    write_text(dir / "cut.gat", cut);
    for (const char* command : {"dump", "check", "stats"}) {
      run_result r = gattr({command, dir / "cut.gat"});
      EXPECT_EQ(r.status, 2) << c.where << " " << command << "\n" << r.out;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_NE(
          r.err.find("the file is truncated: it ends after byte " + std::to_string(cut.size())),
          std::string::npos)
          << c.where << " " << command << "\n"
          << r.err;
    }
  }
}

// What is not a save file is told for what it is, apart from a file cut
// short and one with more after its closing line; at most a short piece
// of the file is shown.
TEST_F(GattrTest, MessagesTellWhatTheFileIs) {
  const std::string good = read_text(model());
  std::string binary(3000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
  const std::string long_line(2000, 'x');
  static const struct {
    const char* name;
    std::string bytes;
    const char* told;
  } cases[] = {
      {"gzip", std::string("\x1f\x8b\x08\x00", 4) + binary, "it is gzip-compressed data"},
      {"bzip2", "BZh91AY&SY" + binary, "it is bzip2-compressed data"},
      {"xz",
       std::string("\xfd"
                   "7zXZ\0",
                   6) +
           binary,
       "it is xz-compressed data"},
      {"zstd", "\x28\xb5\x2f\xfd" + binary, "it is zstd-compressed data"},
      {"zip", "PK\x03\x04" + binary, "it is a zip archive"},
      {"random bytes", binary, "it holds binary data and no \"GATTR\" header"},
      {"text", "hello world\nsecond line\n",
       "text without the \"GATTR <version> <records>\" "
       "header; its first line is \"hello world\""},
      {"a long line", long_line + "\n", "its first line is \"xxxx"},
      {"data after end", good + "0 point i0 r0 r0 r0 ;\n",
       "data after the closing \"end\" line: the save text ends at byte "},
      {"two files joined", good + good, "more bytes follow, from \"GATTR\""},
      {"truncated", good.substr(0, good.size() - 6), "the file is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    write_text(dir / "what.gat", c.bytes);
    for (const char* command : {"dump", "stats"}) {
      run_result r = gattr({command, dir / "what.gat"});
      EXPECT_EQ(r.status, 2) << c.name;
      ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_NE(r.err.find(c.told), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_LT(r.err.size(), 240u) << r.err;
      if (std::string(c.name) != "truncated") {
        EXPECT_EQ(r.err.find("truncated"), std::string::npos) << r.err;
      }
    }
  }
  // Through a pipe and from a device, the same, and the reading stops.
  streams zeros;
  zeros.input = "/dev/zero";
  run_result from_zero = gattr({"dump", "-"}, zeros);
  EXPECT_EQ(from_zero.status, 2);
  EXPECT_NE(from_zero.err.find("standard input: not a save file: it holds binary data"),
            std::string::npos)
      << from_zero.err;
}

// What is not a regular file is read up to a limit, which
// GATTR_INPUT_LIMIT sets; a regular file has none.
TEST_F(GattrTest, InputFromAPipeIsBounded) {
  const std::string text = many_points(2000);
  write_text(dir / "points.gat", text);
  streams limited;
  limited.input = (dir / "points.gat").string();
  limited.environment = {"GATTR_INPUT_LIMIT=16K"};
  // From a file given as standard input, redirected: mkfifo makes it a pipe.
  const fs::path fifo = dir / "points.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      ssize_t ignored = write(fd, text.data(), text.size());
      (void)ignored;
    }
    _exit(0);
  }
  run_result over = gattr({"stats", fifo.string()}, limited);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(over.status, 2);
  ASSERT_EQ(lines_of(over.err).size(), 1u) << over.err;
  EXPECT_NE(over.err.find(fifo.string() + " holds more than 16384 bytes"), std::string::npos)
      << over.err;
  EXPECT_NE(over.err.find("GATTR_INPUT_LIMIT"), std::string::npos) << over.err;
  // The same file named on the command line has no limit.
  run_result named = gattr({"stats", dir / "points.gat"}, limited);
  EXPECT_EQ(named.status, 0) << named.err;
  fs::remove(fifo);
}

// Memory that runs out is an error of one line and status 2, not a crash.
TEST_F(GattrTest, OutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator does not work under an address-space limit";
#else
  // Read from a pipe, the text grows a buffer past the limit.
  const fs::path big = dir / "big_input.gat";
  {
    std::ofstream out(big, std::ios::binary);
    out << "GATTR 200 1\n";
    const std::string spaces(1 << 20, ' ');
    for (int i = 0; i < 300; ++i) out << spaces;
  }
  const std::string command =
      "ulimit -v 200000; exec " + std::string(GATTR_PATH) + " stats - < " + big.string();
  run_result r = gattr_shell(command);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("gattr stats: out of memory"), std::string::npos) << r.err;
  fs::remove(big);
#endif
}

// A record of a class this version does not know is restored as its
// nearest known base: dump marks it, stats counts it.
TEST_F(GattrTest, RecordsOfUnknownClassesAreShown) {
  std::string text = read_text(model());
  const std::string chain = "integer_attrib-name_attrib-gen-attrib";
  size_t at = text.find(chain);
  ASSERT_NE(at, std::string::npos);
  const std::string unknown = "counter_attrib-" + chain;
  text.replace(at, chain.size(), unknown);
  const fs::path file = dir / "newer.gat";
  write_text(file, text);
  run_result dump = gattr({"dump", file});
  ASSERT_EQ(dump.status, 0) << dump.err;
  int marked = 0;
  for (const auto& row : table_rows(dump.out))
    marked += row.size() > 1 && row[1] == "ATTRIB_GEN_INTEGER*";
  EXPECT_EQ(marked, 1) << dump.out;
  EXPECT_NE(dump.out.find(unknown), std::string::npos) << dump.out;
  json doc = document_of(gattr({"dump", file, "--json"}));
  ASSERT_EQ(doc["unknown_records"].size(), 1u);
  EXPECT_EQ(doc["unknown_records"][0]["saved_as"], unknown);
  EXPECT_EQ((*attribute_in(doc["entities"][0], "ATTRIB_GEN_INTEGER", "n"))["saved_as"], unknown);
  run_result stats = gattr({"stats", file});
  EXPECT_NE(stats.out.find("records of unknown classes  1"), std::string::npos) << stats.out;
  json counted = document_of(gattr({"stats", file, "--json"}));
  EXPECT_EQ(counted["unknown_records"], 1);
  EXPECT_EQ(counted["unknown_classes"], json::array({{{"saved_as", unknown}, {"count", 1}}}));
  // The known file has none.
  EXPECT_EQ(gattr({"dump", model()}).out.find('*'), std::string::npos);
}

// What the terminal whose master side is `master` has been sent: read
// until nothing more arrives for a fifth of a second.
std::string read_terminal(int master) {
  std::string shown;
  char buffer[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  return shown;
}

// What a terminal on standard error shows while gattr works on a large
// file: a progress line, rewritten in place and cleared at the end; none
// with --quiet, and none when standard error is not a terminal.
TEST_F(GattrTest, ProgressLineOnATerminalForLargeFiles) {
  const fs::path big = dir / "big.gat";
  {
    const int points = 250000;
    std::string text = "GATTR 200 " + std::to_string(points) + "\n";
    for (int i = 0; i < points; ++i) text += std::to_string(i) + " point i0 r0 r0 r0 ;\n";
    text += "end\n";
    ASSERT_GT(text.size(), size_t{4} << 20);
    write_text(big, text);
  }
  auto on_terminal = [&](const std::vector<std::string>& args, int& status) {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    streams io;
    io.error_fd = slave;
    status = gattr(args, io).status;
    close(slave);
    std::string shown = read_terminal(master);
    close(master);
    return shown;
  };
  int status = -1;
  std::string shown = on_terminal({"stats", big.string()}, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(search(shown, "\rgattr stats: restoring, [0-9.]+ MB, [0-9]+ s")) << shown;
  // Cleared: the last thing written returns to the start of a blank line.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\r');
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  // dump goes on to the records written, by whole percentages up to all of
  // them, when its output goes elsewhere than the terminal.
  streams to_null;
  to_null.output = "/dev/null";
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  for (const std::string form : {"--json", "--raw", ""}) {
    SCOPED_TRACE(form.empty() ? "table" : form);
    std::vector<std::string> args = {"dump", big.string()};
    if (!form.empty()) args.push_back(form);
    streams io = to_null;
    io.error_fd = slave;
    EXPECT_EQ(gattr(args, io).status, 0);
    std::string dumped = read_terminal(master);
    EXPECT_TRUE(search(dumped, "\rgattr dump: restoring, [0-9.]+ MB, [0-9]+ s")) << dumped;
    std::vector<int> percentages;
    for (const auto& m : all_matches(dumped, "\rgattr dump: writing ([0-9]+)%"))
      percentages.push_back(std::stoi(m[1]));
    ASSERT_FALSE(percentages.empty()) << dumped;
    EXPECT_EQ(percentages.front(), 0);
    EXPECT_EQ(percentages.back(), 100);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(dumped.back(), '\r');
  }
  close(slave);
  close(master);
  // With standard output on the terminal, the line ends with the restore.
  std::string on_stdout = on_terminal({"stats", big.string()}, status);
  EXPECT_EQ(on_stdout.find("writing"), std::string::npos);
  EXPECT_EQ(on_terminal({"dump", big.string(), "--quiet"}, status), "");
  EXPECT_EQ(on_terminal({"check", big.string(), "--quiet"}, status), "");
  EXPECT_EQ(status, 0);
  // A small file shows nothing.
  EXPECT_EQ(on_terminal({"stats", model().string()}, status), "");
  // Standard error into a file: no progress.
  run_result to_file = gattr({"check", big.string()});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.err, "");
}

// Where the kernel's message cuts a long token short, the token is told
// whole, with where it is and its first byte that is not printable ASCII.
TEST_F(GattrTest, MessagesNameTheOffendingByte) {
  const std::string good = read_text(model());
  const std::string chain = "pointer_attrib-name_attrib-gen-attrib";
  static const struct {
    const char* what;
    std::string bad;    // replaces the first `chain` of the file
    std::string token;  // as the message shows it
    const char* byte;   // the byte named, or null
  } cases[] = {
      {"a control byte deep in a chain",
       "pointer_attrib-name_attrib-gen-attr\x01"
       "b",
       "\"pointer_attrib-name_attrib-gen-attr\\x01b\", 37 bytes", "0x01"},
      {"a byte that is not ASCII", "pointer_attrib-name_attrib-gen-attr\xe9",
       "\"pointer_attrib-name_attrib-gen-attr\\xe9\", 36 bytes", "0xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::string text = good;
    const size_t at = text.find(chain);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, chain.size(), c.bad);
    write_text(dir / "offending.gat", text);
    run_result r = gattr({"dump", dir / "offending.gat"});
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("the token at byte " + std::to_string(at) + " is " + c.token),
              std::string::npos)
        << c.what << "\n"
        << r.err;
    const size_t offset = at + c.bad.size() - (std::string(c.byte) == "0x01" ? 2 : 1);
    EXPECT_NE(r.err.find(std::string("not printable ASCII is ") + c.byte + " at byte " +
                         std::to_string(offset)),
              std::string::npos)
        << c.what << "\n"
        << r.err;
  }
}

// The demo, run into this suite's folder: its steps, and the model it saves.
class GattrDemoTest : public GattrTest {
 protected:
  static void SetUpTestSuite() {
    GattrTest::SetUpTestSuite();
    demo = new run_result(gattr({"demo", "-o", (dir / "demo.gat").string()}));
  }
  static void TearDownTestSuite() {
    delete demo;
    demo = nullptr;
    GattrTest::TearDownTestSuite();
  }

  // The lines of the section whose title starts with `title`.
  static std::vector<std::string> section(const std::string& title) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : lines_of(demo->out)) {
      if (line.rfind("== ", 0) == 0) inside = line.rfind("== " + title, 0) == 0;
      if (inside) lines.push_back(line);
    }
    return lines;
  }

  // The cells of the row `name`/`cls` of a section's table.
  static std::vector<std::string> row(const std::string& title, const char* name, const char* cls) {
    for (const std::string& line : section(title)) {
      std::vector<std::string> cells = cells_of(line);
      if (cells.size() > 2 && cells[0] == name && cells[1] == cls) return cells;
    }
    return {};
  }

  static run_result* demo;
};

run_result* GattrDemoTest::demo = nullptr;

TEST_F(GattrDemoTest, EveryStepChangesWhatTheEntitiesCarry) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  // Columns: attribute, class, then the entities that carry attributes:
  // #0 #3 at first, #0 #3 #4 after the split, #0 #4 once #3 is merged into
  // #0, and #0 #4 #6 with the copy #6.
  static const struct {
    const char* step;
    const char* name;
    const char* cls;
    std::vector<std::string> cells;
  } cases[] = {
      {"what each", "count", "GEN_INTEGER", {"3", "10"}},
      {"what each", "selected", "NAMED", {"yes", "."}},
      // Split: copy duplicates, lose drops, keep stays, the custom split
      // raises the revision on both pieces; named attributes stay.
      {"split", "count", "GEN_INTEGER", {"3", "10", "3"}},
      // No entity carries a generic weight any more: the row is gone.
      {"split", "weight", "GEN_REAL", {}},
      {"split", "weight", "NAMED_REAL", {"2.5", ".", "."}},
      {"split", "normal", "GEN_VECTOR", {"(0, 0, 1)", ".", "."}},
      {"split", "marker", "GEN_ENTITY", {"#1", ".", "#5"}},
      {"split", "datum", "GEN_POINTER", {"#2", ".", "#2"}},
      {"split", "revision", "GEN_INTEGER", {"2", "4", "2"}},
      {"split", "id", "NAMED_INT", {"7", "8", "."}},
      // Merge of #3 into #0.
      {"merge", "count", "GEN_INTEGER", {"3, 10", "3"}},
      {"merge", "material", "GEN_STRING", {"\"steel\"", "\"steel\""}},
      {"merge", "finish", "GEN_STRING", {"\"matt\"", "."}},
      {"merge", "revision", "GEN_INTEGER", {"5", "2"}},
      {"merge", "id", "NAMED_INT", {"7", "."}},
      // Transform of #0: scale 2, move (10, 0, 0).
      {"transform", "anchor", "GEN_POSITION", {"(12, 0, 0)", "(1, 0, 0)"}},
      {"transform", "normal", "GEN_VECTOR", {"(0, 0, 2)", "."}},
      {"transform", "origin", "NAMED_POS", {"(10, 0, 0)", "."}},
      {"transform", "axis", "NAMED_VEC", {"(2, 0, 0)", "."}},
      {"transform", "revision", "GEN_INTEGER", {"6", "2"}},
      {"transform", "count", "GEN_INTEGER", {"3, 10", "3"}},
      // Copy: a third column; undo takes it away, redo brings it back.
      {"copy", "datum", "GEN_POINTER", {"#2", "#2", "#2"}},
      {"copy", "note", "NAMED_STRING", {"\"first part\"", ".", "\"first part\""}},
      {"undo", "note", "NAMED_STRING", {"\"first part\"", "."}},
      {"redo", "note", "NAMED_STRING", {"\"first part\"", ".", "\"first part\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<std::string> cells = row(c.step, c.name, c.cls);
    if (!cells.empty()) cells.erase(cells.begin(), cells.begin() + 2);
    EXPECT_EQ(cells, c.cells) << c.step << " " << c.name << " " << c.cls;
  }
  static const struct {
    const char* step;
    size_t columns;
  } widths[] = {{"what each", 2}, {"split", 3}, {"merge", 2}, {"transform", 2},
                {"copy", 3},      {"undo", 2},  {"redo", 3}};
  for (const auto& w : widths)
    EXPECT_EQ(cells_of(section(w.step)[2]).size(), w.columns + 2) << w.step;
  // The marker entity moves with the transform; the datum does not.
  ASSERT_GE(section("transform").size(), 2u);
  EXPECT_EQ(section("transform")[1],
            "points: #0 at (10, 0, 0), #1 at (10, 0, 2), #2 at (-1, 0, 0), #4 at (0, 0, 0), "
            "#5 at (0, 0, 1)");
}

TEST_F(GattrDemoTest, SavesAModelThatChecksAndDumps) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  EXPECT_TRUE(search(demo->out, "saved [0-9]+ entities"));
  const std::string saved = (dir / "demo.gat").string();
  run_result check = gattr({"check", saved});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  run_result dump = gattr({"dump", saved});
  ASSERT_EQ(dump.status, 0) << dump.err;
  static const char* const classes[] = {"POINT",
                                        "ATTRIB_GENERIC",
                                        "ATTRIB_GEN_NAME",
                                        "ATTRIB_GEN_ENTITY",
                                        "ATTRIB_GEN_INTEGER",
                                        "ATTRIB_GEN_POINTER",
                                        "ATTRIB_GEN_POSITION",
                                        "ATTRIB_GEN_STRING",
                                        "ATTRIB_GEN_VECTOR",
                                        "NAMED_ATTRIB",
                                        "NAMED_INT_ATTRIB",
                                        "NAMED_LOGICAL_ATTRIB",
                                        "NAMED_POS_ATTRIB",
                                        "NAMED_REAL_ATTRIB",
                                        "NAMED_STRING_ATTRIB",
                                        "NAMED_VEC_ATTRIB"};
  for (const char* c : classes) {
    bool found = false;
    for (const auto& r : table_rows(dump.out)) found = found || (r.size() > 1 && r[1] == c);
    EXPECT_TRUE(found) << c;
  }
}

// The copy's ATTRIB_GEN_ENTITY refers to a copy of the marker point, not to
// the original marker.
TEST_F(GattrDemoTest, TheCopyRefersToACopyOfTheMarker) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  std::vector<std::string> header = cells_of(section("copy")[2]);
  std::vector<std::string> marker = row("copy", "marker", "GEN_ENTITY");
  ASSERT_EQ(marker.size(), header.size());
  size_t copy = 0;
  while (copy < header.size() && header[copy] != "#6") ++copy;
  ASSERT_LT(copy, header.size()) << "no column for the copy #6";
  const std::string target = marker[copy];
  const std::string points = section("copy")[1];
  EXPECT_TRUE(points.find(" " + target + " at ") != std::string::npos)
      << "the copy's marker refers to " << target << ", which is no point: " << points;
  EXPECT_NE(target, "#1") << "the copy shares the original marker";
}

// The demo tells the record index that each of its entities has in the
// saved file, and the file agrees: the point it names is where the demo
// put it, and carries what the demo gave it.
TEST_F(GattrDemoTest, TellsTheRecordIndexesThatDumpShows) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  std::vector<std::vector<std::string>> line =
      all_matches(demo->out, "in the file, as gattr dump and find number its records: ([^;]*);");
  ASSERT_EQ(line.size(), 1u) << demo->out;
  // Where the demo's last step left each point, by the demo's label.
  std::map<std::string, std::string> where;
  const std::string points = section("redo")[1];
  for (const auto& m : all_matches(points, "(#[0-9]+) at (\\([^)]*\\))")) where[m[1]] = m[2];
  run_result dump = gattr({"dump", (dir / "demo.gat").string()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::map<std::string, std::string> dumped;
  std::map<std::string, int> attributes;
  for (const auto& row : table_rows(dump.out)) {
    if (row.size() > 3 && row[1] == "POINT") dumped[row[0]] = row[3];
    if (row.size() > 1 && row[1] != "POINT") ++attributes[row[0]];
  }
  int told = 0;
  for (const auto& m : all_matches(line[0][1], "(#[0-9]+) is (#[0-9]+)")) {
    ++told;
    const std::string label = m[1];
    const std::string record = m[2];
    ASSERT_TRUE(where.count(label)) << label << " not among " << points;
    EXPECT_EQ(dumped[record], where[label]) << label << " is said to be " << record;
  }
  EXPECT_EQ(told, 7);
  // #0 and the copy (#6 in the demo) carry the same attributes.
  EXPECT_EQ(attributes["#0"], attributes["#5"]);
  EXPECT_GT(attributes["#0"], 10);
  // And draws the saved model beside it.
  EXPECT_NE(read_text(dir / "demo.svg").find("<svg"), std::string::npos);
  EXPECT_NE(demo->out.find("drew the saved model to " + (dir / "demo.svg").string()),
            std::string::npos);
}

// The README shows the demo's picture, doc/demo.svg: it holds the texts
// that the demo draws now (Graphviz may lay them out otherwise).
TEST_F(GattrDemoTest, TheReadmePictureIsTheDemosModel) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  auto texts = [](const std::string& svg) {
    std::multiset<std::string> found;
    for (const auto& m : all_matches(svg, "<text[^>]*>([^<]*)</text>")) {
      // The graph's title is the saved file's path.
      if (m[1].find("demo.gat") == std::string::npos) found.insert(m[1]);
    }
    return found;
  };
  std::multiset<std::string> drawn = texts(read_text(dir / "demo.svg"));
  EXPECT_GT(drawn.size(), 50u);
  EXPECT_EQ(texts(read_text(fs::path(GATTR_SOURCE_DIR) / "doc" / "demo.svg")), drawn)
      << "doc/demo.svg is not the demo's model: draw it again with "
         "'cd build/dev && bin/gattr demo -o demo.gat' and copy demo.svg";
}

// Every entity the demo made, the kernel's copies included, is reachable
// from the model and deleted at the end.
TEST_F(GattrDemoTest, LeavesNothingInUse) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  EXPECT_NE(demo->out.find("0 kernel blocks and 0 free-list blocks left"), std::string::npos)
      << demo->out.substr(demo->out.rfind('\n', demo->out.size() - 2));
}

// -o writes only over a regular file or onto a new path: whatever else is
// there is refused, left as it was, and nothing is left beside it.
TEST_F(GattrTest, OutputRefusesWhatIsNotARegularFile) {
  const fs::path folder = dir / "outputs";
  fs::create_directory(folder);
  const fs::path target = folder / "target.txt";
  write_text(target, "precious\n");
  struct place {
    const char* what;
    std::function<bool(const fs::path&)> make;
    fs::file_type type;
  };
  const place places[] = {
      {"symbolic link",
       [&](const fs::path& p) {
         fs::create_symlink(target, p);
         return true;
       },
       fs::file_type::symlink},
      {"dangling symbolic link",
       [&](const fs::path& p) {
         fs::create_symlink(folder / "nowhere.gat", p);
         return true;
       },
       fs::file_type::symlink},
      {"FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, fs::file_type::fifo},
      {"directory", [](const fs::path& p) { return fs::create_directory(p); },
       fs::file_type::directory},
      // A device node needs the right to make one; the row is skipped
      // without it.
      {"device",
       [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 7)) == 0; },
       fs::file_type::character},
  };
  struct command {
    const char* name;
    const char* ending;
  };
  const command commands[] = {
      {"convert", ".gat"}, {"demo", ".gat"}, {"graph", ".svg"}, {"graph", ".dot"}};
  for (const place& p : places) {
    SCOPED_TRACE(table_row(places, p));
    for (const command& c : commands) {
      SCOPED_TRACE(table_row(commands, c));
      const fs::path out = folder / (std::string("out") + c.ending);
      std::string what = std::string(c.name) + " over a " + p.what;
      if (!p.make(out)) {
        std::printf("skipped: %s (cannot make one here)\n", what.c_str());
        continue;
      }
      std::vector<std::string> args = {c.name};
      if (std::string(c.name) != "demo") args.push_back(model().string());
      args.insert(args.end(), {"-o", out.string()});
      if (std::string(c.name) == "demo") args.insert(args.end(), {"--graph", "-"});
      run_result r = gattr(args);
      EXPECT_EQ(r.status, 2) << what << "\n" << r.out << r.err;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << what << "\n" << r.err;
      EXPECT_NE(r.err.find("only a regular file is replaced"), std::string::npos) << what << "\n"
                                                                                  << r.err;
      EXPECT_EQ(fs::symlink_status(out).type(), p.type) << what;
      EXPECT_EQ(read_text(target), "precious\n") << what;
      EXPECT_EQ(hidden_files(folder), std::vector<std::string>()) << what;
      fs::remove(out);
    }
  }
}

// A regular file is replaced whole, keeping its permission bits; a new
// file gets them from the umask.
TEST_F(GattrTest, OutputReplacesARegularFileKeepingItsMode) {
  const fs::path folder = dir / "replaced";
  fs::create_directory(folder);
  const fs::path out = folder / "old.gat";
  write_text(out, "stale text that is longer than nothing\n");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  run_result r = gattr({"convert", model(), "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(out), read_text(model()));
  EXPECT_EQ(fs::status(out).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path fresh = folder / "new.gat";
  ASSERT_EQ(gattr({"convert", model(), "-o", fresh}).status, 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions()), 0666 & ~mask);
  // Converted onto itself: the file is read whole before it is replaced.
  ASSERT_EQ(gattr({"convert", fresh, "-o", fresh, "--version", "199"}).status, 0);
  EXPECT_EQ(read_text(fresh).rfind("GATTR 199 ", 0), 0u);
  EXPECT_EQ(hidden_files(folder), std::vector<std::string>());
  // A folder that does not exist: an error, and nothing made.
  run_result missing = gattr({"convert", model(), "-o", folder / "no" / "such.gat"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// A write to standard output that fails (a full device, a pipe that
// nobody reads) is an error: exit status 2 and one line on standard error.
TEST_F(GattrTest, FailedWritesToStandardOutputAreErrors) {
  const std::string file = model().string();
  static const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"dump", "FILE"}},
      {{"dump", "FILE", "--json"}},
      {{"dump", "FILE", "--raw"}},
      {{"find", "FILE", "n"}},
      {{"check", "FILE"}},
      {{"stats", "FILE"}},
      {{"diff", "FILE", "FILE"}},
      {{"convert", "FILE", "-o", "-"}},
      {{"--version"}},
      {{"--help"}},
      {{"dump", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "FILE") a = file;
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    struct target {
      const char* name;
      streams io;
      const char* reason;
    };
    streams full;
    full.output = "/dev/full";
    streams pipe;
    pipe.closed_pipe = true;
    const target targets[] = {{"/dev/full", full, "No space left on device"}};
    for (const target& t : targets) {
      SCOPED_TRACE(table_row(targets, t));
      run_result r = gattr(args, t.io);
      EXPECT_EQ(r.status, 2) << what << "to " << t.name << "\n" << r.err;
      ASSERT_EQ(lines_of(r.err).size(), 1u) << what << "to " << t.name << "\n" << r.err;
      EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << what << r.err;
      EXPECT_NE(r.err.find(t.reason), std::string::npos) << what << r.err;
    }
    // A pipe whose reader has gone ends gattr silently, as SIGPIPE would.
    run_result closed = gattr(args, pipe);
    EXPECT_EQ(closed.status, 141) << what << closed.err;
    EXPECT_EQ(closed.err, "") << what;
  }
}

// dump prints as it goes: a table past its sample of rows keeps its cells
// apart, and the JSON document has the layout of one dumped whole.
TEST_F(GattrTest, DumpStreamsLargeModels) {
  const int count = 10000;
  write_text(dir / "streamed.gat", many_points(count));
  run_result table = gattr({"dump", dir / "streamed.gat"});
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::vector<std::string>> rows = table_rows(table.out);
  ASSERT_EQ(rows.size(), static_cast<size_t>(count));
  for (int k = 0; k < count; k += 999) {
    EXPECT_EQ(rows[k], (std::vector<std::string>{"#" + std::to_string(k), "POINT", "-",
                                                 "(" + std::to_string(k) + ", 0, 0)", "-"}));
  }
  for (const fs::path& file : {model(), dir / "streamed.gat"}) {
    run_result r = gattr({"dump", file, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(2) + "\n", r.out);
  }
}

// A reader that takes the first bytes and closes the pipe, as head does:
// gattr stops silently with status 141 whatever command was printing.
TEST_F(GattrTest, APipeClosedEarlyEndsGattrSilently) {
  const fs::path big = dir / "many_points.gat";
  write_text(big, many_points(20000));
  const std::string file = big.string();
  static const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"dump", "FILE"}},
      {{"dump", "FILE", "--json"}},
      {{"dump", "FILE", "--raw"}},
      {{"convert", "FILE", "-o", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "FILE") a = file;
    streams head;
    head.closed_pipe = true;
    head.read_then_close = 100;
    run_result r = gattr(args, head);
    EXPECT_EQ(r.out.size(), 100u);
    EXPECT_EQ(r.status, 141) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// "-" reads the save file from standard input.
TEST_F(GattrTest, ADashReadsStandardInput) {
  streams from_file;
  from_file.input = model().string();
  run_result piped = gattr({"dump", "-"}, from_file);
  run_result named = gattr({"dump", model()});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, named.out);
  const fs::path out = dir / "from_stdin.gat";
  ASSERT_EQ(gattr({"convert", "-", "-o", out}, from_file).status, 0);
  EXPECT_EQ(read_text(out), read_text(model()));
  // Converted to standard output, the text is all that is printed there.
  run_result to_stdout = gattr({"convert", model(), "-o", "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, read_text(model()));
  streams nothing;
  run_result empty = gattr({"stats", "-"}, nothing);
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("standard input: header: the file is empty"), std::string::npos)
      << empty.err;
}

// Every command that reads a file reads a binary one as it reads the same
// model in text: the same output, but for the file's name and (in stats)
// its format and size.
TEST_F(GattrTest, BinaryFilesReadAsTheirText) {
  const fs::path binary = dir / "model_binary.gat";
  run_result made = gattr({"convert", model(), "-o", binary, "--format", "binary"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("in binary"), std::string::npos) << made.out;
  const std::string data = read_text(binary);
  ASSERT_EQ(data.compare(0, 6, std::string("GATTR\x1a", 6)), 0);
  EXPECT_LT(data.size(), read_text(model()).size());
  const std::string text_name = model().string();
  const std::string binary_name = binary.string();
  auto as_text = [&](std::string out) {
    for (size_t at = out.find(binary_name); at != std::string::npos;
         at = out.find(binary_name, at + text_name.size()))
      out.replace(at, binary_name.size(), text_name);
    return out;
  };
  static const std::vector<std::vector<std::string>> commands = {
      {"dump"},      {"dump", "--json"},      {"dump", "--raw"},
      {"find", "n"}, {"find", "w", "--json"}, {"graph", "-o", "-", "--format", "dot"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> on_text = {command[0], text_name};
    std::vector<std::string> on_binary = {command[0], binary_name};
    for (size_t i = 1; i < command.size(); ++i) {
      on_text.push_back(command[i]);
      on_binary.push_back(command[i]);
    }
    run_result t = gattr(on_text);
    run_result b = gattr(on_binary);
    EXPECT_EQ(t.status, 0) << command[0] << t.err;
    EXPECT_EQ(b.status, t.status) << command[0] << b.err;
    EXPECT_EQ(as_text(b.out), t.out) << command[0];
  }
  run_result diff = gattr({"diff", binary_name, text_name});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  json stats = document_of(gattr({"stats", binary_name, "--json"}));
  EXPECT_EQ(stats["format"], "binary");
  EXPECT_EQ(stats["bytes"], data.size());
  EXPECT_EQ(stats["records"], 19);
  EXPECT_EQ(document_of(gattr({"stats", text_name, "--json"}))["format"], "text");
  streams from_file;
  from_file.input = binary_name;
  run_result piped = gattr({"dump", "-"}, from_file);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, gattr({"dump", model()}).out);
}

// convert keeps the input's format unless told, and text converted to
// binary and back, or binary to text and back, is unchanged at both
// versions.
TEST_F(GattrTest, ConvertBetweenTextAndBinary) {
  for (const char* version : {"199", "200"}) {
    SCOPED_TRACE(version);
    const fs::path text = dir / "convert_text.gat";
    const fs::path binary = dir / "convert_binary.gat";
    const fs::path kept = dir / "convert_kept.gat";
    const fs::path back = dir / "convert_back.gat";
    ASSERT_EQ(gattr({"convert", model(), "-o", text, "--version", version}).status, 0);
    ASSERT_EQ(
        gattr({"convert", text, "-o", binary, "--format", "binary", "--version", version}).status,
        0);
    run_result again = gattr({"convert", binary, "-o", kept, "--version", version});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_text(kept), read_text(binary));
    ASSERT_EQ(
        gattr({"convert", binary, "-o", back, "--format", "text", "--version", version}).status, 0);
    EXPECT_EQ(read_text(back), read_text(text));
    ASSERT_EQ(
        gattr({"convert", back, "-o", kept, "--format", "binary", "--version", version}).status, 0);
    EXPECT_EQ(read_text(kept), read_text(binary));
  }
  run_result bad = gattr({"convert", model(), "-o", dir / "x.gat", "--format", "xml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("format 'xml' is not one of text and binary"), std::string::npos)
      << bad.err;
}

// check of a binary file resaves it in binary and goes through text; a
// file whose resave differs shows the first differing byte of each.
TEST_F(GattrTest, CheckCoversBinaryFiles) {
  const fs::path binary = dir / "check_binary.gat";
  ASSERT_EQ(gattr({"convert", model(), "-o", binary, "--format", "binary"}).status, 0);
  run_result good = gattr({"check", binary});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("identical"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("of binary), also through text"), std::string::npos) << good.out;
  EXPECT_NE(gattr({"check", model()}).out.find("of text), also through binary"), std::string::npos);
  json same = document_of(gattr({"check", binary, "--json"}));
  EXPECT_EQ(same["format"], "binary");
  EXPECT_EQ(same["identical"], true);
  EXPECT_EQ(same["same_through_other_format"], true);

  // The first point's x coordinate, 1, written as its eight bytes where
  // the writer gives a whole number as a varint: the file restores, but
  // its resave differs there.
  std::string data = read_text(binary);
  const std::string compact = std::string("\x0f\x02", 2);
  const size_t at = data.find(compact);
  ASSERT_NE(at, std::string::npos);
  data.replace(at, 2, std::string("\x03\0\0\0\0\0\0\xf0\x3f", 9));
  write_text(dir / "check_long_real.gat", data);
  run_result differs = gattr({"check", dir / "check_long_real.gat"});
  EXPECT_EQ(differs.status, 1) << differs.out << differs.err;
  EXPECT_NE(differs.out.find("from byte " + std::to_string(at) + " on"), std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find("file:   03 00 00 00 00 00 00 f0 3f"), std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find("resave: 0f 02"), std::string::npos) << differs.out;
  json json_differs = document_of(gattr({"check", dir / "check_long_real.gat", "--json"}));
  EXPECT_EQ(json_differs["difference"]["byte"], at);
  EXPECT_EQ(json_differs["difference"]["line"], json());

  // A binary file cut short is refused with the record and the fault.
  write_text(dir / "check_cut.gat", read_text(binary).substr(0, 40));
  run_result cut = gattr({"check", dir / "check_cut.gat"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("record "), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("end of the data"), std::string::npos) << cut.err;
}

TEST_F(GattrTest, VersionNamesTheToolAndTheFormats) {
  for (const char* flag : {"--version", "-V"}) {
    run_result r = gattr({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], std::string("gattr ") + GATTR_VERSION) << flag;
    EXPECT_NE(lines[1].find("read and written: 199 to 200"), std::string::npos) << lines[1];
  }
}

}  // namespace
