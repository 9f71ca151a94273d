// End-to-end tests of the gattr program: each subcommand is run as a child
// process on save files that the tests make (with the component's API, or
// with gattr demo), and its exit status, standard output and standard
// error are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

  // Runs gattr with `args`; its output goes to files, which are read back.
  static run_result gattr(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = GATTR_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    run_result result;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

  // A model whose every value is known: #0 carries one attribute of each
  // of the sixteen classes (and a few more), #1 is the entity referred to.
  static void make_model(const fs::path& path) {
    ASSERT_TRUE(api_initialize_generic_attributes().ok());
    POINT* part = new POINT(position(1, 2, 3));
    POINT* target = new POINT(position(0, 0, 0));
    new ATTRIB_GENERIC(part);
    new ATTRIB_GEN_NAME(part, nullptr);
    new ATTRIB_GEN_INTEGER(part, "n", 42, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
    new ATTRIB_GEN_REAL(part, "w", 0.1);
    new ATTRIB_GEN_STRING(part, "s", "say \"hi\"");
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
    EXPECT_TRUE(api_save_entity_list(path.c_str(), model, save_version_current()).ok());
    EXPECT_TRUE(api_delete_entity(part).ok());
    EXPECT_TRUE(api_delete_entity(target).ok());
    api_clear_history();
    EXPECT_TRUE(api_terminate_generic_attributes().ok());
  }

  static fs::path model() { return dir / "model.gat"; }

  static fs::path dir;
};

fs::path GattrTest::dir;

// The rows of a dump or find table (the header left out), as cells.
std::vector<std::vector<std::string>> table_rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("#", 0) == 0) rows.push_back(cells_of(line));
  }
  return rows;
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
      // The component's watch on the entity that is referred to.
      {"#1", "reference_watch", "-", "-"},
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
  for (const char* p : patterns)
    EXPECT_TRUE(search(r.out, p)) << p;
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
      {"records", "20"},
      {"reference_watch", "1"},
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
      {"free-list blocks in use", "22"},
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
      {"malformed.gat", "header: expected \"GATTR\""},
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

// Every entity the demo made, the kernel's copies included, is reachable
// from the model and deleted at the end.
TEST_F(GattrDemoTest, LeavesNothingInUse) {
  ASSERT_EQ(demo->status, 0) << demo->err;
  EXPECT_NE(demo->out.find("0 kernel blocks and 0 free-list blocks left"), std::string::npos)
      << demo->out.substr(demo->out.rfind('\n', demo->out.size() - 2));
}

}  // namespace
