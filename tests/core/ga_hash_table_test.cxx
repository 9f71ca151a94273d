// The component's hash table on its own: erase against a std::unordered_map
// model, over a table of collision patterns whose home slots the test
// chooses, and over many keys with the table's own hash.
#include "core/ga_hash_table.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/live_blocks.hxx"

namespace {

// Keys that carry their home slot: key = home << 8 | serial.
struct chosen_home {
  static constexpr std::uint64_t empty = 0;
  static std::uint32_t home(std::uint64_t key, std::uint32_t capacity) {
    return static_cast<std::uint32_t>(key >> 8) & (capacity - 1);
  }
};

using chosen_table = ga_hash_table<std::uint64_t, std::uint64_t, chosen_home>;
using model = std::unordered_map<std::uint64_t, std::uint64_t>;

// Every key of the model is in the table with its value, the erased ones
// are not, and the counts agree.
void expect_same(const chosen_table& table, const model& kept,
                 const std::vector<std::uint64_t>& erased, const std::string& label) {
  EXPECT_EQ(table.count(), kept.size()) << label;
  for (auto const& [key, value] : kept) {
    auto* const e = table.find(key);
    ASSERT_NE(e, nullptr) << label << ": key " << key << " lost";
    EXPECT_EQ(e->value, value) << label << ": key " << key;
  }
  for (std::uint64_t key : erased) EXPECT_EQ(table.find(key), nullptr) << label << ": " << key;
}

class hash_table_test : public live_blocks_test {};

// A table of 16 slots (at most 8 keys). The homes are put in the order
// given, then the keys at the given positions are erased one at a time.
TEST_F(hash_table_test, EraseKeepsEveryCollisionPatternFindable) {
  static const struct {
    const char* label;
    std::vector<std::uint32_t> homes;
    std::vector<int> erase_order;
  } cases[] = {
      {"one key", {5}, {0}},
      {"run of one home, first erased", {3, 3, 3, 3}, {0}},
      {"run of one home, middle erased", {3, 3, 3, 3}, {1}},
      {"run of one home, last erased", {3, 3, 3, 3}, {3}},
      {"run of one home, all from the front", {3, 3, 3, 3}, {0, 1, 2, 3}},
      {"run of one home, all from the back", {3, 3, 3, 3}, {3, 2, 1, 0}},
      {"run of mixed homes, first erased", {2, 3, 2, 4, 3}, {0}},
      {"run of mixed homes, middle erased", {2, 3, 2, 4, 3}, {1}},
      {"run of mixed homes, last erased", {2, 3, 2, 4, 3}, {4}},
      {"entry at its home after the hole stays", {2, 2, 4, 2}, {0}},
      {"two runs that meet", {4, 4, 6, 6, 5}, {0, 2}},
      {"wrap-around run, first erased", {15, 15, 15, 0, 0}, {0}},
      {"wrap-around run, middle erased", {15, 15, 15, 0, 0}, {1}},
      {"wrap-around run, last erased", {15, 15, 15, 0, 0}, {4}},
      {"wrap-around, hole before the end, homes past it", {14, 15, 14, 0, 15, 1}, {0, 1}},
      {"wrap-around, hole after the end", {15, 15, 15, 0, 1, 0}, {3, 0}},
      {"full to the limit", {7, 7, 7, 7, 7, 7, 7, 7}, {4, 0, 7, 2}},
      {"near miss: neighbours, no collision", {1, 2, 3, 4}, {1, 2}},
  };
  for (auto const& c : cases) {
    chosen_table table;
    model kept;
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < c.homes.size(); ++i) {
      std::uint64_t const key = static_cast<std::uint64_t>(c.homes[i]) << 8 | (i + 1);
      table.reserve_one();
      table.insert(key)->value = key * 3;
      kept[key] = key * 3;
      keys.push_back(key);
    }
    ASSERT_EQ(table.capacity(), 16u) << c.label;
    expect_same(table, kept, {}, c.label);
    std::vector<std::uint64_t> erased;
    for (int position : c.erase_order) {
      std::uint64_t const key = keys[position];
      table.erase(key);
      kept.erase(key);
      erased.push_back(key);
      expect_same(table, kept, erased,
                  std::string(c.label) + ", after erasing #" + std::to_string(position));
    }
    // Erasing a key that is not there changes nothing.
    table.erase(std::uint64_t{0xfe01});
    expect_same(table, kept, erased, std::string(c.label) + ", after erasing a missing key");
    table.release();
  }
}

// Many keys with the table's own hash: growth, erases and reinsertions in
// a random order, checked against the model at every step, then every
// block back.
TEST_F(hash_table_test, RandomInsertsAndErasesMatchTheModel) {
  ga_hash_table<std::uint64_t, std::uint64_t> table;
  model kept;
  std::mt19937_64 random(20240614);
  std::vector<std::uint64_t> keys;
  for (int step = 0; step < 20000; ++step) {
    bool const insert = kept.empty() || random() % 3 != 0;
    if (insert) {
      // Keys from a small range, so that some are put back after an erase.
      std::uint64_t const key = 1 + random() % 4096;
      if (table.find(key) != nullptr) continue;
      table.reserve_one();
      table.insert(key)->value = step;
      kept[key] = step;
      keys.push_back(key);
    } else {
      std::size_t const at = random() % keys.size();
      std::uint64_t const key = keys[at];
      keys[at] = keys.back();
      keys.pop_back();
      table.erase(key);
      kept.erase(key);
      ASSERT_EQ(table.find(key), nullptr) << "step " << step;
    }
    ASSERT_EQ(table.count(), kept.size()) << "step " << step;
  }
  for (auto const& [key, value] : kept) {
    auto* const e = table.find(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->value, value) << key;
  }
  std::size_t seen = 0;
  table.for_each([&](const auto& e) { seen += kept.count(e.key); });
  EXPECT_EQ(seen, kept.size());
  table.release();
}

// Address keys: the homes of a large table keep blocks made side by side
// in neighbouring slots; erase there is checked against the model too.
TEST_F(hash_table_test, AddressKeysOfALargeTableEraseLikeAnyOther) {
  ga_hash_table<const char*, int> table;
  static char blocks[16 * 20000];
  for (int i = 0; i < 20000; ++i) {
    table.reserve_one();
    table.insert(&blocks[16 * i])->value = i;
  }
  ASSERT_GE(table.capacity(), ga_hash_key<const char*>::local_home_min_capacity);
  for (int i = 0; i < 20000; i += 3) table.erase(static_cast<const char*>(&blocks[16 * i]));
  for (int i = 0; i < 20000; ++i) {
    auto* const e = table.find(&blocks[16 * i]);
    if (i % 3 == 0) {
      EXPECT_EQ(e, nullptr) << i;
      continue;
    }
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->value, i);
  }
  table.release();
}

}  // namespace
