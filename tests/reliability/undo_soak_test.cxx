// The randomized undo soak: a seeded random sequence of changes over a
// small model of both families, with states noted, undone and redone at
// random, each step checked by the driver against the text the model must
// save to (after undo the text before the undone state, after redo the
// text after it). GA_SOAK_STEPS sets the number of steps (10000 by
// default; a sanitizer build may ask for fewer, a long run for more) and
// GA_SOAK_SEED the seed; GA_SOAK_TRACE=1 prints each step to stderr.
#include <cstdio>
#include <cstdlib>

#include "tests/reliability/reliability_support.hxx"

namespace {

long from_environment(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtol(value, nullptr, 10);
}

class UndoSoakTest : public reliability_test {
 protected:
  void soak(const char* label, long steps, uint64_t seed, bool faults) {
    seeded_choices choices(seed);
    driver_options options;
    options.faults = faults;
    options.trace = std::getenv("GA_SOAK_TRACE") != nullptr;
    driver_figures figures;
    std::string failure;
    {
      api_driver driver(choices, options);
      for (long i = 0; i < steps && driver.step(); ++i) {
      }
      driver.finish();
      failure = driver.failure();
      figures = driver.figures();
    }
    EXPECT_EQ(failure, "") << label << ", seed " << seed;
    EXPECT_EQ(figures.steps, steps) << label;
    std::printf(
        "undo soak, %s: %ld steps (seed %llu), %ld undos, %ld redos, %ld faults armed, %ld "
        "steps failed at one, %ld failed in a throwing custom action\n",
        label, figures.steps, static_cast<unsigned long long>(seed), figures.undos, figures.redos,
        figures.faults_armed, figures.faults_failed, figures.custom_throws);
    // The run must have taken the rolled-back paths: a throwing custom
    // action, and with faults a failed allocation.
    if (steps >= 1000) {
      EXPECT_GT(figures.custom_throws, 0) << label;
      if (faults) {
        EXPECT_GT(figures.faults_failed, 0) << label;
      }
    }
  }
};

TEST_F(UndoSoakTest, RandomChangesUndoneAndRedone) {
  const long steps = from_environment("GA_SOAK_STEPS", 10000);
  const uint64_t seed = static_cast<uint64_t>(from_environment("GA_SOAK_SEED", 20240611));
  soak("changes", steps, seed, false);
}

// The same with one allocation of some of the steps failing: a failed step
// must leave the model and its history exactly as they were.
TEST_F(UndoSoakTest, RandomChangesWithAllocationFailures) {
  const long steps = from_environment("GA_SOAK_STEPS", 10000) / 4;
  const uint64_t seed = static_cast<uint64_t>(from_environment("GA_SOAK_SEED", 20240611)) + 1;
  soak("with allocation failures", steps, seed, true);
}

}  // namespace
