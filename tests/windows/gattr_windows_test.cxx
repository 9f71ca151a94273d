// gattr.exe end to end on Windows: each subcommand runs as a child process
// (CreateProcess, its output sent to files) on a model that gattr demo saves,
// and its exit status and output are checked.
#define POINT windows_POINT
#include <windows.h>
#undef POINT

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct run_result {
  DWORD status = ~0u;  // the exit code; all ones when the child did not run
  std::string out;  // standard output with "\r" taken out
  std::string err;
  std::string raw_out;  // standard output byte for byte
};

std::string program_folder() {
  char path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length < sizeof path ? length : 0);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// The file's text with the line ends of the C runtime's text mode made
// plain again.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string plain;
  for (char c : text) {
    if (c != '\r') plain += c;
  }
  return plain;
}

// The file's bytes as they are.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

HANDLE inheritable_file(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritable_input(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The names in `folder` (files and folders, "." and ".." left out).
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// Removes `folder` ("...\\") and everything in it.
void remove_tree(const std::string& folder) {
  for (const std::string& name : names_in(folder)) {
    const std::string path = folder + name;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      remove_tree(path + "\\");
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      RemoveDirectoryA(path.c_str());
    else
      DeleteFileA(path.c_str());
  }
  RemoveDirectoryA(folder.c_str());
}

// Sets an environment variable of this process (and so of the children it
// starts) for the life of the object.
class scoped_environment {
 public:
  scoped_environment(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~scoped_environment() { SetEnvironmentVariableA(name_, nullptr); }
  scoped_environment(const scoped_environment&) = delete;
  scoped_environment& operator=(const scoped_environment&) = delete;

 private:
  const char* name_;
};

class GattrWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char temp[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof temp, temp);
    ASSERT_TRUE(length > 0 && length < sizeof temp);
    folder = std::string(temp) + "gattr_windows_" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_NE(CreateDirectoryA(folder.c_str(), nullptr), 0) << folder;
    run_result demo = gattr({"demo", "-o", folder + "demo.gat"});
    ASSERT_EQ(demo.status, 0u) << demo.err;
  }

  static void TearDownTestSuite() { remove_tree(folder); }

  // Runs gattr.exe with `args`, each quoted, its standard input the file
  // `input` when one is named, its standard output `output` when one is
  // given (a file otherwise, read back into the result).
  static run_result gattr(const std::vector<std::string>& args, const std::string& input = "",
                          HANDLE output = INVALID_HANDLE_VALUE) {
    std::string command = "\"" + program_folder() + "gattr.exe\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    const std::string out = folder + "stdout.txt";
    const std::string err = folder + "stderr.txt";
    run_result result;
    HANDLE out_file = inheritable_file(out);
    HANDLE err_file = inheritable_file(err);
    HANDLE in_file = input.empty() ? INVALID_HANDLE_VALUE : inheritable_input(input);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.empty() ? GetStdHandle(STD_INPUT_HANDLE) : in_file;
    startup.hStdOutput = output != INVALID_HANDLE_VALUE ? output : out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started = out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
                   (input.empty() || in_file != INVALID_HANDLE_VALUE) &&
                   CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    if (started) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &result.status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    if (out_file != INVALID_HANDLE_VALUE) CloseHandle(out_file);
    if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
    if (in_file != INVALID_HANDLE_VALUE) CloseHandle(in_file);
    result.raw_out = read_bytes(out);
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

  static std::string demo_path() { return folder + "demo.gat"; }

  static std::string folder;
};

std::string GattrWindowsTest::folder;

// Each row: the arguments (file names relative to the test's folder are
// completed), the exit status, and a text that standard output (status 0
// and 1) or standard error (status 2) must hold.
TEST_F(GattrWindowsTest, SubcommandsGiveTheirStatusAndOutput) {
  {
    // A short file: the demo's first half.
    std::ifstream in(folder + "demo.gat", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(folder + "cut.gat", std::ios::binary) << text.substr(0, text.size() / 2);
  }
  const std::string demo = folder + "demo.gat";
  const std::string old = folder + "old.gat";
  static const struct {
    const char* name;
    std::vector<std::string> args;
    DWORD status;
    std::string expected;
  } cases[] = {
      {"check of the demo", {"check", demo}, 0, ": identical: "},
      {"find by name and value", {"find", demo, "count", "3"}, 0,
       "3 attributes named \"count\" with value 3"},
      {"find of nothing", {"find", demo, "no such name"}, 1, ""},
      {"convert to 199", {"convert", demo, "-o", old, "--version", "199"}, 0,
       "records written at version 199"},
      {"check of the converted file", {"check", old}, 0, "saved again at version 199"},
      {"dump of a cut file", {"dump", folder + "cut.gat"}, 2, "save file is malformed"},
      {"dump of a missing file", {"dump", folder + "missing.gat"}, 2, "missing.gat"},
      {"unknown command", {"frobnicate"}, 2, ""},
      // (Without its last backslash, which would escape the closing quote.)
      {"dump of a folder", {"dump", folder.substr(0, folder.size() - 1)}, 2, "it is a directory"},
  };
  for (const auto& c : cases) {
    run_result result = gattr(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    const std::string& text = c.status == 2 ? result.err : result.out;
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    if (c.status == 2) {
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1)
          << c.name << ": one line on standard error: " << result.err;
    }
  }
}

// The save file at `path` with one change made to its text.
std::string changed_text(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_bytes(path);
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One line on standard error for every failure (status 2).
void expect_one_error_line(const std::string& name, const run_result& result) {
  if (result.status != 2) return;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1)
      << name << ": one line on standard error: " << result.err;
}

TEST_F(GattrWindowsTest, VersionAndJsonDumpDescribeTheFile) {
  run_result version = gattr({"--version"});
  EXPECT_EQ(version.status, 0u) << version.err;
  EXPECT_EQ(version.out.rfind("gattr ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("save format versions read and written: "), std::string::npos)
      << version.out;

  // The header: "GATTR <version> <records>".
  std::string header = read_text(demo_path());
  header = header.substr(0, header.find('\n'));
  int file_version = 0, records = 0;
  ASSERT_EQ(std::sscanf(header.c_str(), "GATTR %d %d", &file_version, &records), 2) << header;

  run_result dump = gattr({"dump", demo_path(), "--json"});
  ASSERT_EQ(dump.status, 0u) << dump.err;
  nlohmann::json document = nlohmann::json::parse(dump.out, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << dump.out;
  EXPECT_EQ(document.value("version", -1), file_version);
  EXPECT_EQ(document.value("records", -1), records);
  ASSERT_TRUE(document["entities"].is_array());
  ASSERT_FALSE(document["entities"].empty());
  EXPECT_EQ(document["entities"][0].value("class", ""), "POINT");
  EXPECT_EQ(document["entities"][0].value("record", -1), 0);
}

// Standard input and output carry a save file byte for byte: no "\r"
// added before "\n", none dropped, and no end of input at a ^Z byte.
TEST_F(GattrWindowsTest, StandardStreamsCarrySaveFilesUnchanged) {
  const std::string awkward = folder + "awkward.gat";
  // A name of five bytes: 'f', ^Z, CR, LF, 'd'.
  write_bytes(awkward, changed_text(demo_path(), "s5:fixed", std::string("s5:f\x1a\r\nd", 8)));
  run_result from_file = gattr({"dump", awkward});
  ASSERT_EQ(from_file.status, 0u) << from_file.err;
  EXPECT_NE(from_file.out.find("\"f\\x1a\\r\\nd\""), std::string::npos) << from_file.out;
  run_result from_input = gattr({"dump", "-"}, awkward);
  EXPECT_EQ(from_input.status, 0u) << from_input.err;
  EXPECT_EQ(from_input.raw_out, from_file.raw_out);

  const std::string saved = folder + "saved.gat";
  run_result to_file = gattr({"convert", awkward, "-o", saved});
  ASSERT_EQ(to_file.status, 0u) << to_file.err;
  run_result to_output = gattr({"convert", awkward, "-o", "-"});
  ASSERT_EQ(to_output.status, 0u) << to_output.err;
  const std::string bytes = read_bytes(saved);
  EXPECT_EQ(bytes.find("\r\n"), bytes.find(std::string("\x1a\r\n", 3)) + 1);
  EXPECT_EQ(to_output.raw_out, bytes);
}

// A pipe whose reader has gone ends gattr silently with status 141, as on
// a POSIX system (where SIGPIPE would).
TEST_F(GattrWindowsTest, AClosedPipeEndsGattrSilently) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE reader = INVALID_HANDLE_VALUE, writer = INVALID_HANDLE_VALUE;
  ASSERT_NE(CreatePipe(&reader, &writer, &inherit, 0), 0);
  CloseHandle(reader);
  run_result result = gattr({"dump", demo_path()}, "", writer);
  CloseHandle(writer);
  EXPECT_EQ(result.status, 141u) << result.err;
  EXPECT_EQ(result.err, "");
}

// -o replaces a regular file or makes a new one, through a temporary file
// that does not outlive the run, and refuses anything else.
TEST_F(GattrWindowsTest, OutputReplacesOnlyRegularFiles) {
  const std::string place = folder + "outputs\\";
  ASSERT_NE(CreateDirectoryA(place.c_str(), nullptr), 0);
  ASSERT_NE(CreateDirectoryA((place + "a folder").c_str(), nullptr), 0);
  write_bytes(place + "old.gat", "not a save file\n");
  // Wine reports success without making the link: it is looked for.
  CreateSymbolicLinkA((place + "link.gat").c_str(), (place + "old.gat").c_str(), 0);
  const DWORD link_attributes = GetFileAttributesA((place + "link.gat").c_str());
  const bool linked = link_attributes != INVALID_FILE_ATTRIBUTES &&
                      (link_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  struct {
    const char* name;
    std::string out;
    DWORD status;
    std::string expected;  // in standard error for status 2
  } cases[] = {
      {"a new file", place + "new.gat", 0, ""},
      {"a regular file", place + "old.gat", 0, ""},
      {"a directory", place + "a folder", 2, "it is a directory; only a regular file is replaced"},
      {"the device NUL, which takes anything", "NUL", 0, ""},
      {"a device name with an ending", place + "nul.txt", 2, "it is a device"},
      // Without a console, CON cannot be opened to look at; the move onto
      // it fails, and nothing is written.
      {"the console CON", "CON", 2, "cannot write \"CON\": "},
      {"a symbolic link", place + "link.gat", 2, "it is a symbolic link or another reparse point"},
  };
  for (const auto& c : cases) {
    if (c.out == place + "link.gat" && !linked) {
      std::printf("skipped: %s (this system makes no symbolic links)\n", c.name);
      continue;
    }
    run_result result = gattr({"convert", demo_path(), "-o", c.out});
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    expect_one_error_line(c.name, result);
    if (c.status == 0 && c.out != "NUL")
      EXPECT_EQ(read_bytes(c.out), read_bytes(demo_path())) << c.name;
    else
      EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.name << ": " << result.err;
  }
  // What was refused is as it was; no temporary file is left.
  EXPECT_EQ(GetFileAttributesA((place + "a folder").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  std::vector<std::string> names = names_in(place);
  std::vector<std::string> expected = {"a folder", "new.gat", "old.gat"};
  if (linked) expected.push_back("link.gat");
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(GattrWindowsTest, DiffTellsSameChangedAndUnreadable) {
  const std::string changed = folder + "changed.gat";
  write_bytes(changed, changed_text(demo_path(), "s5:count i3 ", "s5:count i4 "));
  static const struct {
    const char* name;
    const char* b;  // the second file, in the test's folder
    DWORD status;
    const char* expected;  // in standard output, or standard error for status 2
  } cases[] = {
      {"the same model", "demo.gat", 0, "hold the same model"},
      {"a changed value", "changed.gat", 1, "value 3 -> 4"},
      {"a missing file", "missing.gat", 2, "missing.gat"},
  };
  for (const auto& c : cases) {
    run_result result = gattr({"diff", demo_path(), folder + c.b});
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    const std::string& text = c.status == 2 ? result.err : result.out;
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    expect_one_error_line(c.name, result);
  }
}

// graph writes DOT text itself and has dot draw the rest, run as a child
// process with its arguments quoted (the folder's name holds a space).
TEST_F(GattrWindowsTest, GraphRunsDotAsAChildProcess) {
  const std::string place = folder + "with space\\";
  ASSERT_NE(CreateDirectoryA(place.c_str(), nullptr), 0);
  run_result text = gattr({"graph", demo_path(), "-o", place + "model.dot"});
  ASSERT_EQ(text.status, 0u) << text.err;
  const std::string dot = read_bytes(place + "model.dot");
  EXPECT_EQ(dot.rfind("digraph model {\n", 0), 0u) << dot;

  {
    scoped_environment stand_in("GATTR_DOT", program_folder() + "copying_dot.exe");
    run_result drawn = gattr({"graph", demo_path(), "-o", place + "model.svg"});
    EXPECT_EQ(drawn.status, 0u) << drawn.err;
    EXPECT_EQ(read_bytes(place + "model.svg"), dot);

    write_bytes(place + "model.png", "the old picture");
    run_result failed = gattr({"graph", demo_path(), "-o", place + "model.png"});
    EXPECT_EQ(failed.status, 2u) << failed.err;
    EXPECT_NE(failed.err.find("failed (exit status 3)"), std::string::npos) << failed.err;
    EXPECT_EQ(read_bytes(place + "model.png"), "the old picture");
  }
  {
    scoped_environment missing("GATTR_DOT", place + "no_such_dot.exe");
    run_result not_run = gattr({"graph", demo_path(), "-o", place + "other.svg"});
    EXPECT_EQ(not_run.status, 2u) << not_run.err;
    EXPECT_NE(not_run.err.find("cannot run Graphviz's"), std::string::npos) << not_run.err;
    EXPECT_NE(not_run.err.find("(install Graphviz, or write a .dot file)"), std::string::npos)
        << not_run.err;
  }
  // Only the pictures drawn are left: the DOT text handed to dot and the
  // pictures not drawn went with their temporary files.
  std::vector<std::string> names = names_in(place);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"model.dot", "model.png", "model.svg"}));
}

}  // namespace
