// Shared parts of the reliability tests: a sample model that uses every
// class of both families and every action, and a fixture that starts the
// component and checks at the end that every block came back. The live
// blocks and the save helpers are the shared ones of tests/support/.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/api_driver.hxx"
#include "generic_attributes.hxx"
#include "standin/standin.hxx"
#include "tests/support/live_blocks.hxx"
#include "tests/support/save_restore.hxx"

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
// (track, untrack and track_tops are the live-block fixture's: untrack is
// for an entity the test deletes itself while the history is off, which
// destroys it.)
class reliability_test : public live_blocks_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Deletes the tracked entities, and the top-level entities they refer
  // to, now and clears the history.
  void delete_tracked();
};
