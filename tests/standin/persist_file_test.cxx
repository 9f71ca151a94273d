// Save files: a model written to a file restores from it, and files that
// cannot be read or written give KERNEL_FILE_ERROR (or, for an empty or
// malformed file, KERNEL_BAD_SAVE_FILE) with the path in the detail.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/standin/persist_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// Runs saves and restores against real files in a folder made fresh for each test and removed
// after it. SetUp makes the folder before the base fixture's own setup, and the tests build their
// file names through path(). A saved file is compared byte for byte with what save_data gives for
// the same model, so the file calls and the in-memory calls must agree. The failure tests walk
// tables that pair a bad path or argument with its error number and a piece of the detail text.
class persist_file_test : public persist_test {
 protected:
  void SetUp() override {
    // A new folder of this test's own: the name takes the first free number.
    for (unsigned n = 0;; ++n) {
      std::filesystem::path folder =
          std::filesystem::path(::testing::TempDir()) / ("persist_file_test." + std::to_string(n));
      std::error_code error;
      // create_directory returns true only when it made the folder itself. A name already taken
      // gives false with no error, so with persist_file_test.0 present the loop goes on to
      // persist_file_test.1.
      if (std::filesystem::create_directory(folder, error)) {
        dir_ = folder.generic_string();
        break;
      }
      // A real error could repeat for each number, so the assertion leaves SetUp rather than let
      // the loop run on.
      ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    persist_test::SetUp();
  }
  void TearDown() override {
    std::error_code error;
    // The overload with an error code reports a file system error instead of throwing it, so the
    // base TearDown below still runs.
    std::filesystem::remove_all(dir_, error);
    EXPECT_FALSE(error) << dir_ << ": " << error.message();
    persist_test::TearDown();
  }

  static bool exists(const std::string& file) { return std::filesystem::exists(file); }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  static std::string contents(const std::string& file) {
    // Binary mode keeps line ends untranslated, so callers compare exact bytes. A file that cannot
    // be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static void write(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }

  std::string dir_;
};

TEST_F(persist_file_test, ModelRoundTripsThroughAFile) {
  for (save_format format : {SAVE_FORMAT_TEXT, SAVE_FORMAT_BINARY}) {
    for (int version : {199, 200}) {
      ENTITY_LIST tops;
      sample_model(tops);
      // Each pass uses the same name, so from the second on the save has to replace an existing
      // file.
      std::string file = path("model.gat");
      // The text pass leaves the format argument out, so the comparison with save_data also shows
      // that text is the default.
      outcome saved = format == SAVE_FORMAT_TEXT
                          ? api_save_entity_list(file.c_str(), tops, version)
                          : api_save_entity_list(file.c_str(), tops, version, format);
      ASSERT_TRUE(saved.ok()) << error_text(saved);
      std::string text = save_data(tops, version, format);
      EXPECT_EQ(contents(file), text) << version;
      EXPECT_FALSE(exists(file + ".partial")) << version;

      ENTITY_LIST restored;
      outcome result = api_restore_entity_list(file.c_str(), restored);
      ASSERT_TRUE(result.ok()) << error_text(result);
      adopt(restored);
      for (int i = 0; i < tops.count(); ++i) expect_same_model(tops[i], restored[i], "file");
      EXPECT_EQ(save_data(restored, version, format), text) << version;
    }
  }
}

TEST_F(persist_file_test, UnreadableFilesAreRefused) {
  ASSERT_TRUE(std::filesystem::create_directory(path("folder")));
  write(path("empty.gat"), "");
  // A point needs three reals after its attribute count. This one has two, so the restore meets
  // the semicolon where the third belongs.
  write(path("bad.gat"), "GATTR 200 1\n0 point i0 r0 r0 ;\nend\n");
  static const struct {
    const char* name;
    const char* file;
    int error;
    const char* fragment;
  } cases[] = {
      {"missing file", "missing.gat", KERNEL_FILE_ERROR, "missing.gat\": No such file"},
      {"directory", "folder", KERNEL_FILE_ERROR, "folder\": it is a directory"},
      {"empty file", "empty.gat", KERNEL_BAD_SAVE_FILE, "empty.gat: header: the file is empty"},
      {"malformed file", "bad.gat", KERNEL_BAD_SAVE_FILE,
       "bad.gat: record 0: expected a real, found \";\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ENTITY_LIST restored;
    outcome result = api_restore_entity_list(path(c.file).c_str(), restored);
    EXPECT_EQ(result.error_num(), c.error) << c.name << ": " << error_text(result);
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(restored.count(), 0) << c.name;
  }
  ENTITY_LIST restored;
  EXPECT_EQ(api_restore_entity_list(nullptr, restored).error_num(), KERNEL_BAD_ARGUMENT);
}

TEST_F(persist_file_test, FailedSaveLeavesTheOldFile) {
  POINT* p = point(1, 2, 3);
  ENTITY_LIST list;
  list.add(p);
  std::string file = path("kept.gat");
  write(file, "old contents");
  const struct {
    const char* name;
    std::string target;
    int version;
    int error;
    const char* fragment;
  } cases[] = {
      {"unsupported version", file, 150, KERNEL_BAD_ARGUMENT, "version 150"},
      {"missing folder", path("none/x.gat"), 200, KERNEL_FILE_ERROR, "none/x.gat\": No such file"},
      {"target is a folder", dir_, 200, KERNEL_FILE_ERROR, "cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    outcome result = api_save_entity_list(c.target.c_str(), list, c.version);
    EXPECT_EQ(result.error_num(), c.error) << c.name << ": " << error_text(result);
    EXPECT_NE(error_text(result).find(c.fragment), std::string::npos)
        << c.name << ": " << error_text(result);
    EXPECT_EQ(contents(file), "old contents") << c.name;
    // For the folder row this name lies beside dir_, not inside it, so TearDown would not remove a
    // leftover.
    EXPECT_FALSE(exists(c.target + ".partial")) << c.name;
  }
  EXPECT_EQ(api_save_entity_list(nullptr, list, 200).error_num(), KERNEL_BAD_ARGUMENT);
}

}  // namespace
