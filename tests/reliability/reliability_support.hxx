// Shared parts of the reliability tests: a sample model that uses every
// class of both families and every action, the saved text of a model, the
// kernel's live counters, and a fixture that starts the component and checks
// at the end that every block came back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/api_driver.hxx"
#include "generic_attributes.hxx"
#include "standin/standin.hxx"

// The kernel's live blocks: kora_new and the free lists.
struct live_counters {
  long kora_blocks;
  long free_list_blocks;
  static live_counters now();
  bool operator==(const live_counters& other) const;
  bool operator!=(const live_counters& other) const { return !(*this == other); }
};
std::string describe(const live_counters& counters);

// The message of an outcome's error, with its detail; "ok" for success.
std::string error_text(const outcome& result);

// Three points. `p` carries one attribute of every generic class (copied on
// split, moved over on merge, following transforms), one with custom
// actions, one that is lost on every owner change, a plain ATTRIB_GENERIC,
// one attribute of every named class and a generic attribute that itself
// carries attributes of both families. The entity and pointer attributes
// refer to `q`, which carries a few attributes of its own; `r` carries
// attributes whose merge actions differ, so that merging it into `p`
// exercises each of them. The custom actions are those that
// register_custom_actions registers.
struct sample_model {
  POINT* p = nullptr;
  POINT* q = nullptr;
  POINT* r = nullptr;
  // The points that are still there (an operation may clear a pointer).
  std::vector<ENTITY*> tops() const;
};
void build_sample_model(sample_model& model);

// Starts the component with the history in the mode the test wants, and
// at the end deletes every tracked entity, clears the history and expects
// the live counters back at their values from the start.
class reliability_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Has TearDown delete `e` (a top-level entity) if it is still alive.
  void track(ENTITY* e);
  // Stops tracking `e`: for an entity the test deletes itself while the
  // history is off, which destroys it.
  void untrack(ENTITY* e);
  // Tracks every top-level entity of the list.
  void track_tops(const ENTITY_LIST& entities);
  // Deletes the tracked entities now and clears the history.
  void delete_tracked();

 private:
  std::vector<ENTITY*> tracked_;
  live_counters start_{};
};
