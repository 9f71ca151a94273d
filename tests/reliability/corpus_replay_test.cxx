// The fuzz corpus replayed as a normal test: every seed of the restore
// target is a valid save file and passes the restore check, and together
// the seeds use every class of both families; every seed of the API target
// runs through the driver with all its checks holding. Each regression file
// (an input a fuzzer once failed on) passes the same check as its target's
// seeds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fuzz/restore_check.hxx"
#include "tests/reliability/reliability_support.hxx"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const char* folder) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(GA_FUZZ_DIR) / folder;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CorpusReplayTest : public reliability_test {
 protected:
  // The classes of the entities the text restores to.
  void classes_of(const std::string& text, std::set<std::string>& classes) {
    ENTITY_LIST restored;
    ASSERT_TRUE(api_restore_entity_list_text(text.data(), text.size(), restored).ok());
    track_tops(restored);
    for (int i = 0; i < restored.count(); ++i) classes.insert(restored[i]->type_name());
    delete_tracked();
  }

  void replay_api(const fs::path& path) {
    const std::string bytes = contents(path);
    byte_choices choices(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string failure;
    long steps = 0;
    {
      api_driver driver(choices, driver_options());
      while (driver.step()) {
      }
      driver.finish();
      failure = driver.failure();
      steps = driver.figures().steps;
    }
    EXPECT_EQ(failure, "") << path;
    total_steps_ += steps;
  }

  long total_steps_ = 0;
};

TEST_F(CorpusReplayTest, RestoreSeedsAreValidAndCoverEveryClass) {
  std::vector<fs::path> seeds = files_in("corpus/restore");
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << GA_FUZZ_DIR;
  std::set<std::string> classes;
  for (const fs::path& seed : seeds) {
    const std::string text = contents(seed);
    bool restored = false;
    EXPECT_EQ(check_restore(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &restored),
              "")
        << seed;
    EXPECT_TRUE(restored) << seed << " is not a valid save file";
    if (restored) classes_of(text, classes);
  }
  for (const char* name :
       {"point", "gen", "name_attrib", "entity_attrib", "integer_attrib", "pointer_attrib",
        "position_attrib", "real_attrib", "string_attrib", "vector_attrib", "named_attribute",
        "named_int_attribute", "named_logical_attribute", "named_pos_attribute",
        "named_real_attribute", "named_string_attribute", "named_vec_attribute"}) {
    EXPECT_EQ(classes.count(name), 1u) << "no seed has a " << name;
  }
  std::printf("fuzz corpus: %zu restore seeds\n", seeds.size());
}

TEST_F(CorpusReplayTest, RestoreRegressionsPassTheCheck) {
  std::vector<fs::path> files = files_in("regressions/restore");
  for (const fs::path& file : files) {
    const std::string text = contents(file);
    EXPECT_EQ(check_restore(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "")
        << file;
  }
  std::printf("fuzz regressions: %zu restore inputs\n", files.size());
}

TEST_F(CorpusReplayTest, ApiSeedsAndRegressionsRunClean) {
  std::vector<fs::path> seeds = files_in("corpus/api");
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << GA_FUZZ_DIR;
  for (const fs::path& seed : seeds) replay_api(seed);
  std::vector<fs::path> regressions = files_in("regressions/api");
  for (const fs::path& file : regressions) replay_api(file);
  std::printf("fuzz corpus: %zu API seeds and %zu regressions, %ld steps\n", seeds.size(),
              regressions.size(), total_steps_);
}

}  // namespace
