/*
 * Fails a test that leaves kernel blocks behind. SetUp records the blocks in use, the test hands
 * over its top-level entities as it makes them, and TearDown deletes those still alive and counts
 * again.
 */
#include "tests/support/live_blocks.hxx"

#include <algorithm>

live_blocks live_blocks::now() {
  live_blocks blocks;
  blocks.kora_blocks = kora_live_blocks();
  blocks.kora_bytes = kora_live_bytes();
  blocks.free_list_blocks = free_list_blocks_in_use();
  return blocks;
}

bool live_blocks::operator==(const live_blocks& other) const {
  return kora_blocks == other.kora_blocks && kora_bytes == other.kora_bytes &&
         free_list_blocks == other.free_list_blocks;
}

std::string describe(const live_blocks& blocks) {
  return std::to_string(blocks.kora_blocks) + " kora_new blocks of " +
         std::to_string(blocks.kora_bytes) + " bytes, " +
         std::to_string(blocks.free_list_blocks) + " free-list blocks";
}

void live_blocks_test::SetUp() { expected_ = live_blocks::now(); }

void live_blocks_test::TearDown() {
  release_tracked();
  expect_blocks_back();
}

void live_blocks_test::track(ENTITY* e) {
  if (e == nullptr) return;
  // Keeps each entity once, so that release_tracked() does not come back to one it has just
  // deleted.
  if (std::find(tracked_.begin(), tracked_.end(), e) == tracked_.end()) tracked_.push_back(e);
}

void live_blocks_test::track_tops(const ENTITY_LIST& entities) {
  for (int i = 0; i < entities.count(); ++i) {
    if (entities[i]->owner() == nullptr) track(entities[i]);
  }
}

void live_blocks_test::untrack(ENTITY* e) {
  tracked_.erase(std::remove(tracked_.begin(), tracked_.end(), e), tracked_.end());
}

void live_blocks_test::release_tracked() {
  for (ENTITY* e : tracked_) {
    if (e->is_alive()) {
      EXPECT_TRUE(api_delete_entity(e).ok());
    }
  }
  tracked_.clear();
  // Deleted entities can stay in memory while the history holds them, so it must be cleared before
  // the blocks are counted.
  api_clear_history();
}

void live_blocks_test::expect_blocks_back() {
  // Comparing the descriptions makes a failure print all three counts.
  EXPECT_EQ(describe(live_blocks::now()), describe(expected_))
      << "kernel blocks left behind or released twice";
}
