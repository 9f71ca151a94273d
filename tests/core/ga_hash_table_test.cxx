// The component's hash tables on their own. ga_hash_table: erase against a
// std::unordered_map model, over a table of collision patterns whose home
// slots the test chooses, and over many keys with the table's own hash.
// ga_ordered_table: equal hashes, runs that reach the end of the storage,
// erase patterns, growth and its memory, against a std::multimap model.
#include "core/ga_hash_table.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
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

// ---------------------------------------------------------------------------
// ga_ordered_table.

// The model: for each hash, its entries' (first, second) words in the order
// they were put in.
using ordered_model = std::multimap<std::uint32_t, std::pair<std::uintptr_t, std::uintptr_t>>;

// Words that look like the pointers the name index stores: aligned, with
// the upper 16 bits clear. The table never reads through them.
std::uintptr_t word(std::uint64_t serial) { return static_cast<std::uintptr_t>(serial * 16 + 4096); }

// Every entry of the model is found from its hash's lower bound, the
// entries of one hash in the model's order; the table lists its entries in
// the order of the hash; the counts agree.
void expect_same(const ga_ordered_table& table, const ordered_model& model,
                 const std::string& label) {
  ASSERT_EQ(table.count(), model.size()) << label;
  std::uint32_t previous = 0;
  std::size_t listed = 0;
  table.for_each([&](const ga_ordered_table::slot& s) {
    EXPECT_GE(s.hash(), previous) << label << ": out of order";
    previous = s.hash();
    ++listed;
  });
  EXPECT_EQ(listed, model.size()) << label;
  for (auto it = model.begin(); it != model.end();) {
    std::uint32_t const hash = it->first;
    auto const range = model.equal_range(hash);
    const ga_ordered_table::slot* s = table.lower_bound(hash);
    for (auto m = range.first; m != range.second; ++m, ++s) {
      ASSERT_FALSE(s->empty()) << label << ": hash " << hash << " ends early";
      ASSERT_EQ(s->hash(), hash) << label;
      EXPECT_EQ(s->first(), m->second.first) << label << ": hash " << hash;
      EXPECT_EQ(s->second(), m->second.second) << label << ": hash " << hash;
    }
    EXPECT_TRUE(s->empty() || s->hash() > hash) << label << ": more entries of " << hash;
    it = range.second;
  }
}

// The slot holding the entry (hash, first).
ga_ordered_table::slot* slot_of(const ga_ordered_table& table, std::uint32_t hash,
                                std::uintptr_t first) {
  for (auto* s = table.lower_bound(hash); !s->empty() && s->hash() == hash; ++s)
    if (s->first() == first) return s;
  return nullptr;
}

void put(ga_ordered_table& table, ordered_model& model, std::uint32_t hash, std::uintptr_t first,
         std::uintptr_t second) {
  while (table.insert(hash, first, second) == nullptr) table.reserve(table.limit() + 1);
  model.emplace(hash, std::make_pair(first, second));
}

void take(ga_ordered_table& table, ordered_model& model, std::uint32_t hash, std::uintptr_t first) {
  auto* const s = slot_of(table, hash, first);
  ASSERT_NE(s, nullptr) << hash;
  table.erase(s);
  auto const range = model.equal_range(hash);
  for (auto m = range.first; m != range.second; ++m) {
    if (m->second.first == first) {
      model.erase(m);
      return;
    }
  }
}

class ordered_table_test : public live_blocks_test {};

// Hashes chosen to make runs: equal hashes, neighbouring homes, the first
// and the last homes (whose runs spill into the spare slots), and a lookup
// of a hash that is not there inside and after each run. Then the entries
// at the given positions are erased one at a time.
TEST_F(ordered_table_test, EveryRunPatternStaysOrderedAndFindable) {
  constexpr std::uint32_t top = 0xffffffffu;
  static const struct {
    const char* label;
    std::vector<std::uint32_t> hashes;
    std::vector<int> erase_order;
  } cases[] = {
      {"one entry", {7u << 28}, {0}},
      {"equal hashes, first erased", {5u << 28, 5u << 28, 5u << 28, 5u << 28}, {0}},
      {"equal hashes, middle erased", {5u << 28, 5u << 28, 5u << 28, 5u << 28}, {2}},
      {"equal hashes, all from the back", {5u << 28, 5u << 28, 5u << 28}, {2, 1, 0}},
      {"one home, rising hashes put in falling", {(5u << 28) + 3, (5u << 28) + 2, (5u << 28) + 1},
       {1, 0, 2}},
      {"neighbouring homes pushed along", {1u << 28, 1u << 28, 1u << 28, 2u << 28, 3u << 28},
       {0, 1}},
      {"an entry at its home after the hole stays", {1u << 28, 1u << 28, 3u << 28}, {0}},
      {"first home", {0, 0, 1, 0}, {2, 0}},
      {"last home spills into the spare slots", {top, top, top, top, top - 1, top - 2}, {4, 0, 5}},
      {"full to the limit", {9u << 28, 9u << 28, 9u << 28, 9u << 28, 9u << 28, 9u << 28, 9u << 28,
                             9u << 28, 3u << 28, 3u << 28, 3u << 28, 3u << 28},
       {3, 11, 0, 8}},
  };
  for (auto const& c : cases) {
    ga_ordered_table table;
    table.reserve(0);
    ASSERT_GE(table.limit(), c.hashes.size()) << c.label;
    ordered_model model;
    std::vector<std::uintptr_t> firsts;
    for (std::size_t i = 0; i < c.hashes.size(); ++i) {
      ASSERT_NE(table.insert(c.hashes[i], word(i + 1), word(100 + i) | 1), nullptr) << c.label;
      model.emplace(c.hashes[i], std::make_pair(word(i + 1), word(100 + i) | 1));
      firsts.push_back(word(i + 1));
    }
    expect_same(table, model, c.label);
    for (std::uint32_t hash : c.hashes) {
      for (std::uint32_t absent : {hash - 1, hash + 1}) {
        if (model.count(absent) != 0) continue;
        const auto* s = table.lower_bound(absent);
        EXPECT_TRUE(s->empty() || s->hash() > absent) << c.label << ": " << absent;
      }
    }
    for (int position : c.erase_order) {
      take(table, model, c.hashes[position], firsts[position]);
      expect_same(table, model, std::string(c.label) + ", after erasing #" + std::to_string(position));
    }
    table.release();
  }
}

// Entries that all want the last home fill the spare slots: once the next
// one would take the storage's last slot, insert refuses and changes
// nothing, and after the table grows it takes it.
TEST_F(ordered_table_test, ARunPastTheSpareSlotsWaitsForGrowth) {
  ga_ordered_table table;
  table.reserve(100);
  ordered_model model;
  std::uint64_t serial = 1;
  ga_ordered_table::slot* made;
  while ((made = table.insert(0xffffffffu, word(serial), 0)) != nullptr) {
    model.emplace(0xffffffffu, std::make_pair(word(serial), std::uintptr_t{0}));
    ++serial;
  }
  ASSERT_LT(table.count(), table.limit()) << "the spare slots, not the limit, stopped it";
  expect_same(table, model, "refused");
  put(table, model, 0xffffffffu, word(serial), 0);
  expect_same(table, model, "after growth");
  table.release();
}

// Many entries, a small range of hashes so that equal hashes are common:
// inserts (growing the table) and erases in a random order, checked against
// the model at intervals, then erased down to nothing.
TEST_F(ordered_table_test, RandomInsertsAndErasesMatchTheModel) {
  ga_ordered_table table;
  table.reserve(0);
  ordered_model model;
  std::mt19937_64 random(20270103);
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> present;
  std::uint64_t serial = 1;
  for (int step = 0; step < 40000; ++step) {
    if (present.empty() || random() % 3 != 0) {
      auto const hash = static_cast<std::uint32_t>(random() % 6000) * 715827u;
      put(table, model, hash, word(serial), word(serial + 7) | 2);
      present.emplace_back(hash, word(serial));
      ++serial;
    } else {
      std::size_t const at = random() % present.size();
      take(table, model, present[at].first, present[at].second);
      present[at] = present.back();
      present.pop_back();
    }
    if (step % 4000 == 0) expect_same(table, model, "step " + std::to_string(step));
  }
  expect_same(table, model, "the end");
  while (!present.empty()) {
    take(table, model, present.back().first, present.back().second);
    present.pop_back();
  }
  EXPECT_EQ(table.count(), 0u);
  table.release();
}

// Growth keeps every entry and the order; a large table takes 20 to 25
// bytes per entry (16-byte slots, a fifth to a third of the homes free,
// 1/64 spare), and one block.
TEST_F(ordered_table_test, GrowthKeepsTheEntriesInLittleMemory) {
  ga_ordered_table table;
  ordered_model model;
  std::mt19937_64 random(7);
  long const blocks = kora_live_blocks();
  for (std::uint32_t n = 1; n <= 200000; ++n) {
    put(table, model, static_cast<std::uint32_t>(random()), word(n), word(n));
    if (n == 1) {
      EXPECT_EQ(kora_live_blocks(), blocks + 1);
    }
    if (n >= 1000 && n % 9973 == 0) {
      double const per_entry = static_cast<double>(table.bytes()) / n;
      EXPECT_LE(per_entry, 25.5) << n << " entries";
      EXPECT_GE(per_entry, 16.0) << n << " entries";
    }
  }
  expect_same(table, model, "grown");
  table.reserve(table.limit() + 1);
  expect_same(table, model, "grown once more");
  EXPECT_EQ(kora_live_blocks(), blocks + 1);
  table.release();
  EXPECT_EQ(kora_live_blocks(), blocks);
}

// The words keep their values beside the hash, and fits_first() and
// fits_second() tell which words can be stored.
TEST(ordered_table_words, WordsAndHashShareTheSlot) {
  ga_ordered_table table;
  table.reserve(0);
  std::uintptr_t const first = word(3), second = word(4) | 3;
  auto* s = table.insert(0xa5c3f00fu, first, second);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->hash(), 0xa5c3f00fu);
  EXPECT_EQ(s->first(), first);
  EXPECT_EQ(s->second(), second);
  s->set_second(word(9));
  s->set_first(word(8));
  EXPECT_EQ(s->hash(), 0xa5c3f00fu);
  EXPECT_EQ(s->first(), word(8));
  EXPECT_EQ(s->second(), word(9));
  EXPECT_TRUE(ga_ordered_table::fits_first(word(1)));
  EXPECT_FALSE(ga_ordered_table::fits_first(0));
  EXPECT_FALSE(ga_ordered_table::fits_first(word(1) + 4)) << "not aligned to 8";
  EXPECT_TRUE(ga_ordered_table::fits_second(0));
  EXPECT_TRUE(ga_ordered_table::fits_second(word(1) + 7));
  if (sizeof(std::uintptr_t) == 8) {
    auto const high = static_cast<std::uintptr_t>(std::uint64_t{1} << 48);
    EXPECT_FALSE(ga_ordered_table::fits_first(high));
    EXPECT_FALSE(ga_ordered_table::fits_second(high));
    // A first word whose bits 3 to 34 are all set, under the greatest hash,
    // would read as an empty slot.
    EXPECT_FALSE(ga_ordered_table::fits_first(static_cast<std::uintptr_t>(0xffffffffULL << 3)));
    // The highest bits of both words survive.
    auto const wide_first = static_cast<std::uintptr_t>(0xffff00000008ULL);
    auto const wide_second = static_cast<std::uintptr_t>(0xfffffffffffdULL);
    ASSERT_TRUE(ga_ordered_table::fits_first(wide_first));
    auto* t = table.insert(0xffffffffu, wide_first, wide_second);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->first(), wide_first);
    EXPECT_EQ(t->second(), wide_second);
    EXPECT_FALSE(t->empty());
  }
  table.release();
}

}  // namespace
