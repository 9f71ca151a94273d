// The kernel's live blocks, and a fixture that expects them back where they
// were when its test started.
//
// The fixture tracks the top-level entities a test makes or restores; at
// the end it deletes those still alive, clears the history and expects as
// many kora_new blocks (of as many bytes) and free-list blocks in use as at
// the start, plus what keep() let stay. Fixtures that need more (the
// component started, a point to work on) derive from it and call its
// SetUp and TearDown, or its parts, around their own steps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/standin.hxx"

// Live kernel blocks at one moment: kora_new blocks and their bytes, and
// free-list blocks.
struct live_blocks {
  long kora_blocks = 0;
  long kora_bytes = 0;
  long free_list_blocks = 0;

  static live_blocks now();
  bool operator==(const live_blocks& other) const;
  bool operator!=(const live_blocks& other) const { return !(*this == other); }
};

// "3 kora_new blocks of 120 bytes, 2 free-list blocks".
std::string describe(const live_blocks& blocks);

class live_blocks_test : public ::testing::Test {
 protected:
  // Takes the live blocks.
  void SetUp() override;
  // release_tracked(), then expect_blocks_back().
  void TearDown() override;

  // Has the fixture delete `e` (a top-level entity) at the end, if it is
  // still alive then. Null and entities already tracked are ignored.
  void track(ENTITY* e);
  // Tracks every top-level entity of the list.
  void track_tops(const ENTITY_LIST& entities);
  // Stops tracking `e`: for an entity the test deletes itself.
  void untrack(ENTITY* e);
  const std::vector<ENTITY*>& tracked() const { return tracked_; }
  std::vector<ENTITY*>& tracked() { return tracked_; }

  // Deletes the tracked entities that are still alive, forgets them and
  // clears the history.
  void release_tracked();
  // Expects the live blocks of the start, plus what keep() let stay.
  void expect_blocks_back();

  // Runs `registration` (custom functions, extension methods: they live
  // until unload) and lets the blocks it keeps stay at the end.
  template <class Registration>
  void keep(Registration registration) {
    const live_blocks before = live_blocks::now();
    registration();
    const live_blocks after = live_blocks::now();
    expected_.kora_blocks += after.kora_blocks - before.kora_blocks;
    expected_.kora_bytes += after.kora_bytes - before.kora_bytes;
    expected_.free_list_blocks += after.free_list_blocks - before.free_list_blocks;
  }

 private:
  std::vector<ENTITY*> tracked_;
  live_blocks expected_;
};
