// Attribute chains: order, losing, finding, moving, the owner-change
// drivers, and ENTITY_LIST.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/standin/core_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// History off and no API call running: a lost entity is destroyed at once.
class ChainTest : public live_blocks_test {
 protected:
  void SetUp() override {
    history_set_enabled(false);
    probe_log.clear();
    live_blocks_test::SetUp();
    owner_ = new POINT(position(1, 2, 3));
  }
  void TearDown() override {
    if (owner_ != nullptr) owner_->lose();
    live_blocks_test::TearDown();
  }
  std::vector<ATTRIB*> add_probes(int n) { return ::add_probes(owner_, n); }

  POINT* owner_ = nullptr;
};

TEST_F(ChainTest, NewAttributesGoToTheEndInCreationOrder) {
  std::vector<ATTRIB*> made = add_probes(4);
  made.push_back(new ATTRIB_GENERIC(owner_));
  EXPECT_EQ(chain_of(owner_), made);
}

TEST_F(ChainTest, LoseTakesOneAttributeOutAndDestroysIt) {
  static const struct {
    const char* name;
    int index;
  } cases[] = {{"first", 0}, {"middle", 2}, {"last", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<ATTRIB*> model = add_probes(5);
    long destroyed_before = kernel_check_destroy_calls();
    ATTRIB* gone = model[c.index];
    model.erase(model.begin() + c.index);
    gone->lose();
    EXPECT_EQ(chain_of(owner_), model) << c.name;
    // PROBE_ATTRIB, ATTRIB and ENTITY each check once.
    EXPECT_EQ(kernel_check_destroy_calls() - destroyed_before, 3) << c.name;
    for (ATTRIB* a : model) a->lose();
    EXPECT_EQ(owner_->attrib(), nullptr) << c.name;
  }
}

TEST_F(ChainTest, LosingAnEntityLosesItsAttributesAndTheirs) {
  ATTRIB* top = new PROBE_ATTRIB(owner_, 1);
  new PROBE_ATTRIB(top, 2);
  new ATTRIB_GENERIC(top);
  long blocks = free_list_blocks_in_use();
  owner_->lose();
  owner_ = nullptr;
  EXPECT_EQ(free_list_blocks_in_use(), blocks - 2) << "the point and the generic attribute";
}

TEST_F(ChainTest, FindTreatsMinusOneAsAnyType) {
  ATTRIB* p0 = new PROBE_ATTRIB(owner_, 0);
  ATTRIB* g1 = new ATTRIB_GENERIC(owner_);
  ATTRIB* p2 = new PROBE_ATTRIB(owner_, 2);
  ATTRIB* g3 = new ATTRIB_GENERIC(owner_);
  static const struct {
    const char* name;
    int level2, level3;
    const char* expected;  // positions in the chain
  } cases[] = {
      {"any", -1, -1, "0123"},
      {"generic", ATTRIB_GENERIC_TYPE, -1, "13"},
      {"probe", PROBE_ATTRIB_TYPE, -1, "02"},
      {"generic at level 3", ATTRIB_GENERIC_TYPE, ATTRIB_GENERIC_TYPE, ""},
      {"a type at the wrong level", ATTRIB_TYPE, -1, ""},
  };
  ATTRIB* all[] = {p0, g1, p2, g3};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::string found;
    for (ATTRIB* a = find_attrib(owner_, c.level2, c.level3); a != nullptr;
         a = find_next_attrib(a, c.level2, c.level3)) {
      for (int i = 0; i < 4; ++i)
        if (all[i] == a) found += static_cast<char>('0' + i);
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
  EXPECT_EQ(find_attrib(nullptr), nullptr);
  EXPECT_EQ(find_next_attrib(nullptr), nullptr);
}

TEST_F(ChainTest, MoveGoesToTheEndOfTheNewOwner) {
  std::vector<ATTRIB*> model = add_probes(3);
  POINT* other = new POINT(position());
  ATTRIB* theirs = new ATTRIB_GENERIC(other);
  model[1]->move(other);
  EXPECT_EQ(chain_of(owner_), (std::vector<ATTRIB*>{model[0], model[2]}));
  EXPECT_EQ(chain_of(other), (std::vector<ATTRIB*>{theirs, model[1]}));
  model[0]->move(owner_);  // to the end of its own chain
  EXPECT_EQ(chain_of(owner_), (std::vector<ATTRIB*>{model[2], model[0]}));
  theirs->move(nullptr);
  EXPECT_EQ(theirs->entity(), nullptr);
  EXPECT_EQ(chain_of(other), (std::vector<ATTRIB*>{model[1]}));
  theirs->move(owner_);
  EXPECT_EQ(chain_of(owner_), (std::vector<ATTRIB*>{model[2], model[0], theirs}));
  other->lose();
}

TEST_F(ChainTest, DriversWorkOnTheChainAsItStoodBeforeTheFirstCall) {
  // Probe 0 loses probe 1 and probe 2 adds a sibling: 1 is skipped, and the
  // sibling, which was not in the chain at the start, is not told.
  new PROBE_ATTRIB(owner_, 0, PROBE_ATTRIB::lose_next);
  new PROBE_ATTRIB(owner_, 1);
  new PROBE_ATTRIB(owner_, 2, PROBE_ATTRIB::add_sibling);
  new PROBE_ATTRIB(owner_, 3);
  POINT* piece = new POINT(position());
  long blocks = kora_live_blocks();
  split_attrib(owner_, piece);
  EXPECT_EQ(probe_log, "split:0 split:2 split:3 ");
  // Probe 1 was destroyed when the driver ended; the sibling is new.
  EXPECT_EQ(kora_live_blocks(), blocks);
  EXPECT_EQ(chain_of(owner_).size(), 4u);
  piece->lose();
}

TEST_F(ChainTest, MergeTellsTheRemainingFirstAndMarksTheGoing) {
  new PROBE_ATTRIB(owner_, 0);
  new PROBE_ATTRIB(owner_, 1);
  POINT* going = new POINT(position());
  new PROBE_ATTRIB(going, 5);
  merge_attrib(owner_, going);
  EXPECT_EQ(probe_log, "merge:0:0 merge:1:0 merge:5:1 ");
  going->lose();
}

TEST_F(ChainTest, TransformDriverTellsEveryAttribute) {
  new PROBE_ATTRIB(owner_, 0);
  new ATTRIB_GENERIC(owner_);  // the kernel's default does nothing
  new PROBE_ATTRIB(owner_, 2);
  trans_attrib(owner_, translate_transf(vector(1, 0, 0)));
  EXPECT_EQ(probe_log, "trans:0 trans:2 ");
  split_attrib(nullptr, owner_);  // no owner: nothing to do
  EXPECT_EQ(probe_log, "trans:0 trans:2 ");
}

TEST(ChainDeathTest, DestroyingAnAttachedAttributeIsCaught) {
  EXPECT_DEATH(
      {
        POINT* owner = new POINT(position());
        (new PROBE_ATTRIB(owner, 1))->destroy_directly();
      },
      "being destroyed while it is attached to an owner");
}

TEST(EntityListTest, AddKeepsOrderAndDistinctness) {
  std::vector<POINT*> points;
  for (int i = 0; i < 300; ++i) points.push_back(new POINT(position(i, 0, 0)));
  {
    ENTITY_LIST list;
    EXPECT_EQ(list.add(nullptr), -1);
    EXPECT_EQ(list.lookup(nullptr), -1);
    EXPECT_EQ(list.lookup(points[0]), -1) << "empty list";
    for (int i = 0; i < 300; ++i) EXPECT_EQ(list.add(points[i]), i);
    for (int i = 299; i >= 0; --i) EXPECT_EQ(list.add(points[i]), i) << "added twice";
    EXPECT_EQ(list.count(), 300);
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(list.lookup(points[i]), i);
      EXPECT_EQ(list[i], points[i]);
      EXPECT_EQ(points[i]->lookup(list), i);
    }
    EXPECT_EQ(list[300], nullptr);
    EXPECT_EQ(list[-1], nullptr);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.lookup(points[7]), -1);
    EXPECT_EQ(list.add(points[7]), 0);
  }
  for (POINT* p : points) p->lose();
}

// A list grows from a small index, which mixes every address bit, to a
// large one, which hashes for locality; entries laid out densely in one
// region, at power-of-two strides or one per region must all be found at
// their index on both sides of that change. The list never reads through
// its entries, so plain addresses stand for entities.
TEST(EntityListTest, FindsEveryEntryWhateverTheLayoutAsTheIndexGrows) {
  static const struct {
    const char* name;
    size_t stride;
    int count;
  } cases[] = {
      {"dense, 16 bytes apart", 16, 20000},   {"a cache line apart", 64, 20000},
      {"144 bytes apart", 144, 20000},        {"a page apart", 4096, 20000},
      {"one per 64 KB region", 65536, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const uintptr_t base = uintptr_t(1) << 32;
    auto at = [&](int i) {
      return reinterpret_cast<ENTITY*>(base + c.stride * static_cast<uintptr_t>(i));
    };
    ENTITY_LIST list;
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(list.add(at(i)), i);
    for (int i = c.count - 1; i >= 0; i -= 7) ASSERT_EQ(list.add(at(i)), i) << "added twice";
    EXPECT_EQ(list.count(), c.count);
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(list.lookup(at(i)), i);
    EXPECT_EQ(list.lookup(at(c.count)), -1);
    const ENTITY* between = reinterpret_cast<ENTITY*>(base + 8);
    EXPECT_EQ(list.lookup(between), -1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Observed entities.

namespace observed {

std::vector<std::pair<const void*, std::string>> labels;
std::vector<std::string> events;

std::string label_of(const void* e) {
  for (const auto& l : labels) {
    if (l.first == e) return l.second;
  }
  return "?";
}

void record(int event, ENTITY* entity, ATTRIB* attrib) {
  static const char* const names[] = {"", "linked", "unlinked", "destroyed"};
  std::string text = std::string(names[event]) + " " + label_of(entity);
  if (attrib != nullptr) text += " " + label_of(attrib);
  events.push_back(text);
}

}  // namespace observed

// Every link into and out of an observed entity's chain is told, wherever
// it happens (construction, move, loss, undo, the seam that links at the
// head), and so is its destruction; an entity that is not observed is
// never told of.
TEST_F(ChainTest, AnObservedEntityHearsOfEveryChangeOfItsChainAndOfItsEnd) {
  entity_observer_fn before = set_entity_observer(observed::record);
  observed::events.clear();
  history_set_enabled(true);
  POINT* p = new POINT(position(0, 0, 0));
  POINT* q = new POINT(position(1, 0, 0));
  observe_entity(p);
  observed::labels = {{p, "p"}, {q, "q"}};
  EXPECT_TRUE(is_observed_entity(p));
  EXPECT_FALSE(is_observed_entity(q));
  ATTRIB* a = new PROBE_ATTRIB(p, 1);
  ATTRIB* b = new PROBE_ATTRIB(p, 2);
  observed::labels.push_back({a, "a"});
  observed::labels.push_back({b, "b"});
  new PROBE_ATTRIB(q, 3);
  b->move(q);
  b->move(p);
  ASSERT_TRUE(api_note_state().ok());
  a->lose();
  ASSERT_TRUE(api_undo().ok());
  kernel_set_attach_at_head(true);
  ATTRIB* c = new PROBE_ATTRIB(p, 4);
  kernel_set_attach_at_head(false);
  observed::labels.push_back({c, "c"});
  EXPECT_EQ(chain_of(p), (std::vector<ATTRIB*>{c, a, b}));
  history_set_enabled(false);
  p->lose();
  q->lose();
  set_entity_observer(before);
  // a and b were linked before they had labels.
  const std::vector<std::string> expected = {
      "linked p ?", "linked p ?",   "unlinked p b", "linked p b",   "unlinked p a", "linked p a",
      "linked p ?", "unlinked p c", "unlinked p a", "unlinked p b", "destroyed p"};
  EXPECT_EQ(observed::events, expected);
}
