// gattr.exe end to end on Windows: each subcommand runs as a child process
// (CreateProcess, its output sent to files) on a model that gattr demo saves,
// and its exit status and output are checked.
#define POINT windows_POINT
#include <windows.h>
#undef POINT

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct run_result {
  DWORD status = ~0u;  // the exit code; all ones when the child did not run
  std::string out;
  std::string err;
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

HANDLE inheritable_file(const std::string& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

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

  static void TearDownTestSuite() {
    for (const char* file : {"demo.gat", "old.gat", "cut.gat", "stdout.txt", "stderr.txt"}) {
      DeleteFileA((folder + file).c_str());
    }
    RemoveDirectoryA(folder.c_str());
  }

  // Runs gattr.exe with `args`, each quoted.
  static run_result gattr(const std::vector<std::string>& args) {
    std::string command = "\"" + program_folder() + "gattr.exe\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    const std::string out = folder + "stdout.txt";
    const std::string err = folder + "stderr.txt";
    run_result result;
    HANDLE out_file = inheritable_file(out);
    HANDLE err_file = inheritable_file(err);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started = out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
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
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
  }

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

}  // namespace
