// The name index of long chains gives exactly the answers of the chain walk,
// for every finder of both families, after every kind of change: attach,
// lose, rename, undo and redo, restore, copy, split, merge, delete, moves the
// component does not see, and allocation failures while the index grows.
//
// The reference answers come from a walk of the chain written here against
// the kernel's find_attrib and find_next_attrib alone.
#include <cstring>
#include <string>
#include <vector>

#include "core/ga_name_index.hxx"
#include "tests/reliability/reliability_support.hxx"

namespace {

const char* const probe_names[] = {nullptr, "", "n0", "n1", "n2", "n3", "n7", "absent", "renamed"};

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// The reference answers: every attribute of the family in chain order, from
// the kernel's searches, whose name is `name` (the generic family: null
// only for an unnamed one; the named family: null for every one).
std::vector<ATTRIB*> walk_generic(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  for (ATTRIB* a = find_attrib(e, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1); a != nullptr;
       a = find_next_attrib(a, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1))
    if (same_text(static_cast<ATTRIB_GEN_NAME*>(a)->name(), name)) out.push_back(a);
  return out;
}
std::vector<ATTRIB*> walk_named(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  for (ATTRIB* a = find_attrib(e, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1); a != nullptr;
       a = find_next_attrib(a, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1))
    if (name == nullptr || same_text(static_cast<NAMED_ATTRIB*>(a)->name(), name)) out.push_back(a);
  return out;
}
std::vector<ATTRIB*> found_generic(const ENTITY* e, const char* name) {
  return found_generic_names(e, name);
}
std::vector<ATTRIB*> found_named(const ENTITY* e, const char* name) {
  return found_named_names(e, name);
}

std::string label(const char* name) {
  return name == nullptr ? "(null)" : '"' + std::string(name) + '"';
}

// Every finder against the walk on `e`, for every probe name; `where` names
// the change. Continuation with another name than the attribute's own is
// checked from every named attribute.
void expect_walk_answers(ENTITY* e, const std::string& where) {
  for (const char* name : probe_names) {
    EXPECT_EQ(found_generic(e, name), walk_generic(e, name))
        << where << ", generic " << label(name);
    EXPECT_EQ(found_named(e, name), walk_named(e, name)) << where << ", named " << label(name);
    for (int value : {1, 3}) {
      ATTRIB* expected = nullptr;
      for (ATTRIB* a : walk_named(e, name)) {
        if (is_NAMED_INT_ATTRIB(a) && static_cast<NAMED_INT_ATTRIB*>(a)->value() == value) {
          expected = a;
          break;
        }
      }
      EXPECT_EQ(find_named_attribute(e, name, value), expected)
          << where << ", named int " << label(name) << " = " << value;
    }
  }
  std::vector<ATTRIB*> all = walk_named(e, nullptr);
  for (size_t i = 0; i < all.size(); i += 7) {
    for (const char* name : {"n1", "n3"}) {
      ATTRIB* expected = nullptr;
      for (size_t j = i + 1; j < all.size() && expected == nullptr; ++j)
        if (same_text(static_cast<NAMED_ATTRIB*>(all[j])->name(), name)) expected = all[j];
      EXPECT_EQ(find_named_attribute(all[i], name), expected)
          << where << ", after named #" << i << " for " << label(name);
    }
  }
}

// A chain of `n` attributes of both families, names repeating, some null
// or empty, with a plain ATTRIB_GENERIC in between now and then.
void fill_chain(ENTITY* e, int n, int first = 0) {
  for (int i = first; i < first + n; ++i) {
    std::string const name = "n" + std::to_string(i % 8);
    const char* text = i % 11 == 0 ? nullptr : i % 13 == 0 ? "" : name.c_str();
    switch (i % 4) {
      case 0:
        new ATTRIB_GEN_INTEGER(e, text, i % 5, SPLIT_COPY, MERGE_KEEP_ALL);
        break;
      case 1:
        ASSERT_TRUE(add_named_attribute(e, text, i % 5).ok());
        break;
      case 2:
        new ATTRIB_GEN_STRING(e, text, "s", SPLIT_KEEP, MERGE_KEEP_ONE);
        break;
      default:
        if (i % 3 == 0) new ATTRIB_GENERIC(e);
        ASSERT_TRUE(add_named_attribute(e, text).ok());
    }
  }
}

class NameIndexTest : public reliability_test {
 protected:
  void TearDown() override {
    kernel_set_attach_at_head(false);
    reliability_test::TearDown();
  }
  POINT* make_point(int attributes) {
    POINT* p = new POINT(position(0, 0, 0));
    track(p);
    fill_chain(p, attributes);
    return p;
  }
};

TEST_F(NameIndexTest, LongChainsAreIndexedAndShortOnesWalked) {
  POINT* small = make_point(4);
  expect_walk_answers(small, "short chain");
  EXPECT_EQ(ga_index_counters_now().indexes, ga_name_index_threshold == 0 ? 1 : 0);
  POINT* big = make_point(200);
  expect_walk_answers(big, "long chain");
  ga_index_counters const c = ga_index_counters_now();
  EXPECT_GE(c.indexes, 1);
  EXPECT_GE(c.attributes, 150) << "the index holds the named attributes of both families";
}

// A named attribute that carries a long chain of its own: a named find
// handed the attribute goes on after it in its owner's chain, even right
// after its own chain was indexed and asked about from the head.
TEST_F(NameIndexTest, ANamedOwnerOfALongChainIsStillAContinuation) {
  POINT* p = make_point(0);
  ASSERT_TRUE(add_named_attribute(p, "host", 7).ok());
  NAMED_ATTRIB* host = find_named_attribute(p, "host");
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(add_named_attribute(p, "n1", 5).ok());
  NAMED_ATTRIB* after_host = find_named_attribute(host, "n1");
  ASSERT_NE(after_host, nullptr);
  fill_chain(host, 200);
  ASSERT_NE(walk_named(host, "n1").size(), 0u);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(found_generic(host, "n1"), walk_generic(host, "n1"));
    EXPECT_EQ(find_named_attribute(host, "n1"), after_host) << "round " << round;
    EXPECT_EQ(find_named_attribute(host, "n1", 5), after_host) << "round " << round;
    EXPECT_EQ(find_named_attribute(host, "n2"), nullptr) << "round " << round;
  }
  EXPECT_EQ(find_named_attribute(p, "n1"), after_host);
}

TEST_F(NameIndexTest, AnswersStayThoseOfTheWalkThroughChanges) {
  history_set_enabled(true);
  POINT* p = make_point(300);
  POINT* other = make_point(60);
  expect_walk_answers(p, "built");
  long const builds = ga_index_counters_now().builds;

  fill_chain(p, 40, 300);
  expect_walk_answers(p, "attached at the end");
  EXPECT_EQ(ga_index_counters_now().builds, builds) << "appended attributes need no rebuild";

  ASSERT_TRUE(remove_named_attribute(p, "n1").ok());
  ASSERT_TRUE(remove_named_attribute(p, "n3", 3).ok());
  find_named_attrib(p, "n0")->lose();
  expect_walk_answers(p, "lost");

  find_named_attrib(p, "n2")->set_name("renamed");
  find_named_attrib(p, "n4")->set_name(nullptr);
  expect_walk_answers(p, "renamed");

  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(remove_named_attribute(p, "n5").ok());
  fill_chain(p, 10, 400);
  find_named_attrib(p, "n6")->set_name("n7");
  ASSERT_TRUE(api_note_state().ok());
  expect_walk_answers(p, "before undo");
  ASSERT_TRUE(api_undo().ok());
  expect_walk_answers(p, "undone");
  ASSERT_TRUE(api_redo().ok());
  expect_walk_answers(p, "redone");
  ASSERT_TRUE(api_undo().ok());
  expect_walk_answers(p, "undone again");

  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(p, copy).ok());
  track(copy);
  expect_walk_answers(copy, "copy");
  expect_walk_answers(p, "copied");

  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(p, piece).ok());
  track(piece);
  expect_walk_answers(p, "split");
  expect_walk_answers(piece, "split piece");

  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_merge_entities(p, other).ok());
  expect_walk_answers(p, "merged");
  ASSERT_TRUE(api_undo().ok());
  expect_walk_answers(p, "merge undone");
  expect_walk_answers(other, "merge undone, going entity");

  ENTITY_LIST list;
  list.add(p);
  char* text = nullptr;
  size_t length = 0;
  ASSERT_TRUE(api_save_entity_list_text(list, save_version_current(), text, length).ok());
  ENTITY_LIST restored;
  outcome const read = api_restore_entity_list_text(text, length, restored);
  kora_delete(text);
  ASSERT_TRUE(read.ok());
  track_tops(restored);
  for (int i = 0; i < restored.count(); ++i)
    if (is_POINT(restored[i])) expect_walk_answers(restored[i], "restored");

  ASSERT_TRUE(api_delete_entity(piece).ok());
  expect_walk_answers(p, "piece deleted");
}

// ATTRIB::move is the kernel's own: the component does not see it. The
// index must notice that the chains changed.
TEST_F(NameIndexTest, MovesTheComponentDoesNotSeeAreNoticed) {
  POINT* a = make_point(120);
  POINT* b = make_point(80);
  expect_walk_answers(a, "a built");
  expect_walk_answers(b, "b built");
  std::vector<ATTRIB*> named = walk_named(a, "n1");
  ASSERT_GE(named.size(), 3u);
  named[1]->move(b);
  expect_walk_answers(a, "moved away");
  expect_walk_answers(b, "moved in");
  named[1]->move(a);
  expect_walk_answers(a, "moved back, now last");
  std::vector<ATTRIB*> generic = walk_generic(a, "n0");
  ASSERT_GE(generic.size(), 3u);
  generic[0]->move(b);
  generic[0]->move(a);
  expect_walk_answers(a, "first moved out and back");
  expect_walk_answers(b, "after moves back");
}

// A failed allocation while the index grows leaves the answer right, the
// finder raises nothing, and no block is left over.
TEST_F(NameIndexTest, AllocationFailuresWhileTheIndexGrowsFallBackToTheWalk) {
  int failures = 0;
  bool built = false;
  for (long n = 1; !built; ++n) {
    ASSERT_LT(n, 200) << "the index is never built";
    POINT* p = make_point(150);
    std::vector<ATTRIB*> const generic = walk_generic(p, "n2");
    std::vector<ATTRIB*> const named = walk_named(p, "n3");
    live_blocks const before = live_blocks::now();
    kernel_fail_allocation(n, KERNEL_NO_MEMORY, true);
    EXPECT_EQ(found_generic(p, "n2"), generic) << "n = " << n;
    EXPECT_EQ(found_named(p, "n3"), named) << "n = " << n;
    EXPECT_EQ(find_named_attrib(p, "absent"), nullptr) << "n = " << n;
    bool const failed = kernel_allocations_since_arming() >= n;
    kernel_fail_allocation(0, 0, false);
    built = ga_index_counters_now().indexes != 0;
    if (failed) {
      ++failures;
      EXPECT_FALSE(built) << "n = " << n << ": an index that failed to grow is dropped";
      EXPECT_EQ(describe(live_blocks::now()), describe(before)) << "n = " << n;
    }
    expect_walk_answers(p, "after failure point " + std::to_string(n));
    // With the history off the deletion destroys the point.
    untrack(p);
    ASSERT_TRUE(api_delete_entity(p).ok());
  }
  EXPECT_GT(failures, 0) << "no allocation of the index was made to fail";
}

// Inside an operation that may fail, finds make no allocation even when
// the chain has no index yet.
TEST_F(NameIndexTest, FindsInsideACallAllocateNothing) {
  POINT* p = make_point(150);
  kernel_fail_allocation(1, KERNEL_NO_MEMORY, true);
  EXPECT_TRUE(remove_named_attribute(p, "absent").ok());
  EXPECT_EQ(kernel_allocations_since_arming(), 0);
  kernel_fail_allocation(0, 0, false);
  expect_walk_answers(p, "indexed afterwards");
  kernel_fail_allocation(1, KERNEL_NO_MEMORY, true);
  EXPECT_TRUE(remove_named_attribute(p, "n1").ok());
  EXPECT_EQ(kernel_allocations_since_arming(), 0);
  kernel_fail_allocation(0, 0, false);
  expect_walk_answers(p, "removed inside a call");
}

// A call that takes every attribute of an indexed chain out of it and is
// rolled back leaves the kernel's blocks as they were: while the call may
// still fail, the index does not give its storage back with its last node.
TEST_F(NameIndexTest, ARolledBackCallThatEmptiesAChainKeepsItsIndex) {
  POINT* p = make_point(150);
  expect_walk_answers(p, "indexed");
  ASSERT_EQ(ga_index_counters_now().indexes, 1);
  const long blocks = kora_live_blocks();
  outcome failed = api_application_call([&] {
    while (ATTRIB* a = p->attrib()) a->lose();
    sys_error(KERNEL_API_FAILED);
  });
  EXPECT_EQ(failed.error_number, KERNEL_API_FAILED);
  EXPECT_EQ(kora_live_blocks(), blocks);
  expect_walk_answers(p, "after the rolled-back call");
}

// A very long chain gets its index inside a call too, so that a loop of
// finds and adds inside an application's own call stays linear.
TEST_F(NameIndexTest, VeryLongChainsAreIndexedInsideACall) {
  POINT* p = make_point(10000);
  ASSERT_EQ(ga_index_counters_now().indexes, 0);
  EXPECT_TRUE(remove_named_attribute(p, "absent").ok());
  EXPECT_EQ(ga_index_counters_now().indexes, 1) << "the remove's walk built the index";
  EXPECT_TRUE(remove_named_attribute(p, "n1").ok());
  fill_chain(p, 100, 10000);
  expect_walk_answers(p, "after removes and adds in calls");
}

// A chain long enough for the index's tables to place attributes by
// address: attributes lost here and there leave the others reachable, so
// continuing from any of them needs no rebuild.
TEST_F(NameIndexTest, ALargeIndexFollowsLossesWithoutRebuilding) {
  history_set_enabled(false);
  POINT* p = make_point(12000);
  expect_walk_answers(p, "built");
  long const builds = ga_index_counters_now().builds;
  std::vector<ATTRIB*> named = walk_named(p, nullptr);
  for (size_t i = 0; i < named.size(); i += 5) named[i]->lose();
  std::vector<ATTRIB*> generic = walk_generic(p, "n2");
  for (size_t i = 0; i < generic.size(); i += 3) generic[i]->lose();
  expect_walk_answers(p, "after losses");
  EXPECT_EQ(ga_index_counters_now().builds, builds);
}

// An owner destroyed while one of its attributes lives on in another chain
// (moved there by a merge) takes its index with it: a point made in the
// same block starts without one, even when that attribute then comes to
// the end of the new point's chain.
TEST_F(NameIndexTest, NoIndexOutlivesItsOwner) {
  history_set_enabled(false);
  POINT* remaining = make_point(0);
  POINT* going = new POINT(position(1, 0, 0));
  for (int i = 0; i < 40; ++i) {
    new ATTRIB_GEN_NAME(going, "y", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
    ASSERT_TRUE(add_named_attribute(going, "y", i).ok());
  }
  ATTRIB_GEN_NAME* moving =
      new ATTRIB_GEN_NAME(going, "x", SPLIT_KEEP, MERGE_KEEP_ONE, TRANS_IGNORE);
  expect_walk_answers(going, "going, indexed");
  ASSERT_GE(ga_index_counters_now().indexes, 1);
  // The merge moves "x" over and destroys `going` with its other attributes.
  ASSERT_TRUE(api_merge_entities(remaining, going).ok());
  ASSERT_EQ(moving->entity(), remaining);
  void* const going_block = going;

  POINT* fresh = new POINT(position(2, 0, 0));
  track(fresh);
  ASSERT_EQ(static_cast<void*>(fresh), going_block) << "the free list gives the block back first";
  new ATTRIB_GEN_NAME(fresh, "x", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  new ATTRIB_GEN_NAME(fresh, "y", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  ASSERT_TRUE(add_named_attribute(fresh, "y", 1).ok());
  moving->move(fresh);
  for (const char* name : {"x", "y"}) {
    ASSERT_FALSE(walk_generic(fresh, name).empty());
    EXPECT_EQ(find_named_attrib(fresh, name), walk_generic(fresh, name).front()) << label(name);
    EXPECT_EQ(found_generic(fresh, name), walk_generic(fresh, name)) << label(name);
    EXPECT_EQ(found_named(fresh, name), walk_named(fresh, name)) << label(name);
    EXPECT_EQ(found_generic(remaining, name), walk_generic(remaining, name)) << label(name);
  }
  expect_walk_answers(fresh, "new point in the block of the destroyed one");
}

// Moves with ATTRIB::move that no find sees one by one: each script runs
// on a freshly indexed pair of points, and the answers are compared after
// its last move only. `middle` is a named attribute inside the chain,
// `first` its first generic one and `last` its last attribute; each step
// moves one of them to the other point or back to the end of its own.
TEST_F(NameIndexTest, MovesAwayAndBackKeepTheChainOrder) {
  enum which { middle, first, last };
  struct step {
    which attribute;
    bool back;
  };
  static const struct {
    const char* name;
    std::vector<step> steps;
  } scripts[] = {
      {"middle away and back, then the last",
       {{middle, false}, {middle, true}, {last, false}, {last, true}}},
      {"first away and back, then the last",
       {{first, false}, {first, true}, {last, false}, {last, true}}},
      {"middle away and back, then the last away",
       {{middle, false}, {middle, true}, {last, false}}},
      {"middle away and back", {{middle, false}, {middle, true}}},
      {"last away, middle away and back", {{last, false}, {middle, false}, {middle, true}}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    POINT* a = make_point(120);
    POINT* b = make_point(30);
    expect_walk_answers(a, "a indexed");
    expect_walk_answers(b, "b indexed");
    std::vector<ATTRIB*> const named = walk_named(a, "n1");
    std::vector<ATTRIB*> const generic = walk_generic(a, "n0");
    ASSERT_GE(named.size(), 3u);
    ASSERT_GE(generic.size(), 3u);
    ATTRIB* tail = a->attrib();
    while (tail->next() != nullptr) tail = tail->next();
    ATTRIB* const chosen[] = {named[1], generic[0], tail};
    for (const step& s : script.steps) chosen[s.attribute]->move(s.back ? a : b);
    expect_walk_answers(a, "a after the moves");
    expect_walk_answers(b, "b after the moves");
  }
}

// The kernel may link a new attribute anywhere in its chain: here at the
// head, by the stand-in's seam, into a chain that has an index.
TEST_F(NameIndexTest, AttributesLinkedAtTheHeadAreFound) {
  POINT* p = make_point(80);
  expect_walk_answers(p, "indexed");
  kernel_set_attach_at_head(true);
  ATTRIB* const head = new ATTRIB_GEN_NAME(p, "n1", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  ASSERT_EQ(p->attrib(), head);
  expect_walk_answers(p, "generic one at the head");
  ASSERT_TRUE(add_named_attribute(p, "n3", 3).ok());
  expect_walk_answers(p, "named one at the head");
  fill_chain(p, 30, 80);
  expect_walk_answers(p, "many at the head");
}

// Undo links a lost attribute back at its old place, in the middle of a
// chain whose index has followed the loss.
TEST_F(NameIndexTest, UndoLinksALostAttributeBackInTheMiddle) {
  history_set_enabled(true);
  POINT* p = make_point(120);
  std::vector<ATTRIB*> const generic = walk_generic(p, "n2");
  std::vector<ATTRIB*> const named = walk_named(p, "n3");
  ASSERT_GE(generic.size(), 3u);
  ASSERT_GE(named.size(), 3u);
  expect_walk_answers(p, "indexed");
  ASSERT_TRUE(api_note_state().ok());
  generic[1]->lose();
  named[1]->lose();
  expect_walk_answers(p, "lost");
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  ASSERT_EQ(walk_generic(p, "n2"), generic) << "undo brings the lost ones back at their place";
  ASSERT_EQ(walk_named(p, "n3"), named);
  expect_walk_answers(p, "undone");
  ASSERT_TRUE(api_redo().ok());
  expect_walk_answers(p, "redone");
}

// Names that repeat keep a list of their attributes in chain order: the
// continuations walk it, and losing its attributes from the front, the
// middle or the back leaves the answers of the walk, down to one attribute
// of the name and none, and back up again.
TEST_F(NameIndexTest, RepeatedNamesFollowTheirListsThroughLosses) {
  history_set_enabled(false);
  static const struct {
    const char* label;
    std::vector<int> lost;  // positions among the name's attributes, in order of loss
  } cases[] = {
      {"from the front", {0, 0, 0, 0, 0}},
      {"from the back", {5, 4, 3, 2, 1}},
      {"from the middle", {2, 2, 2, 1, 1}},
      {"every other", {0, 1, 2}},
      {"all of them", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    POINT* p = make_point(60);
    for (int i = 0; i < 6; ++i) {
      new ATTRIB_GEN_NAME(p, "twin", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
      ASSERT_TRUE(add_named_attribute(p, "twin", i).ok());
    }
    // Every find of "twin" against the walk, the valued ones included.
    auto expect_twins = [p](const std::string& where) {
      EXPECT_EQ(found_generic(p, "twin"), walk_generic(p, "twin")) << where;
      EXPECT_EQ(found_named(p, "twin"), walk_named(p, "twin")) << where;
      for (int value = 0; value < 10; ++value) {
        ATTRIB* expected = nullptr;
        for (ATTRIB* a : walk_named(p, "twin")) {
          if (static_cast<NAMED_INT_ATTRIB*>(a)->value() == value) {
            expected = a;
            break;
          }
        }
        EXPECT_EQ(find_named_attribute(p, "twin", value), expected) << where << ", " << value;
      }
    };
    expect_walk_answers(p, "indexed");
    expect_twins("indexed");
    long const builds = ga_index_counters_now().builds;
    for (int at : c.lost) {
      std::vector<ATTRIB*> generic = walk_generic(p, "twin");
      std::vector<ATTRIB*> named = walk_named(p, "twin");
      ASSERT_LT(static_cast<size_t>(at), generic.size());
      generic[static_cast<size_t>(at)]->lose();
      named[static_cast<size_t>(at)]->lose();
      expect_twins("lost #" + std::to_string(at));
    }
    EXPECT_EQ(ga_index_counters_now().builds, builds) << "losses need no rebuild";
    new ATTRIB_GEN_NAME(p, "twin", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
    ASSERT_TRUE(add_named_attribute(p, "twin", 9).ok());
    expect_walk_answers(p, "one added again");
    expect_twins("one added again");
  }
}

// Attributes linked at the end between two finds are taken up by the next
// one; the index keeps the first few of them, so that one of those lost
// before the find leaves the others to be taken up, and only losing every
// one it kept while more followed makes it rebuild.
TEST_F(NameIndexTest, AttributesAddedBetweenFindsAreTakenUp) {
  history_set_enabled(false);
  static const struct {
    const char* label;
    int added;
    std::vector<int> lost;  // positions among the added ones, in order of loss
    bool rebuilds;
  } cases[] = {
      {"one added", 1, {}, false},
      {"one added and lost", 1, {0}, false},
      {"four added, the first lost", 4, {0}, false},
      {"four added, the last lost", 4, {3}, false},
      {"nine added, the first lost", 9, {0}, false},
      {"nine added, the fifth lost", 9, {4}, true},
      {"nine added, the first four lost", 9, {0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    POINT* p = make_point(80);
    expect_walk_answers(p, "indexed");
    long const builds = ga_index_counters_now().builds;
    std::vector<ATTRIB*> added;
    for (int i = 0; i < c.added; ++i) {
      std::string const name = "late" + std::to_string(i % 3);
      added.push_back(
          new ATTRIB_GEN_NAME(p, name.c_str(), SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE));
    }
    for (int at : c.lost) {
      added[static_cast<size_t>(at)]->lose();
      added.erase(added.begin() + at);
    }
    for (const char* name : {"late0", "late1", "late2", "n1"})
      EXPECT_EQ(found_generic(p, name), walk_generic(p, name)) << label(name);
    EXPECT_EQ(ga_index_counters_now().builds - builds, c.rebuilds ? 1 : 0);
    expect_walk_answers(p, "after the adds");
  }
}

// A chain of distinct names: the index takes one 16-byte slot per name in a
// table at most four fifths full, some 20 to 25 bytes per attribute.
TEST_F(NameIndexTest, TheIndexOfDistinctNamesTakesFewBytesPerAttribute) {
  history_set_enabled(false);
  POINT* p = make_point(0);
  constexpr int count = 20000;
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(add_named_attribute(p, ("attr_" + std::to_string(i)).c_str(), i).ok());
  long const bytes_before = kora_live_bytes();
  EXPECT_EQ(find_named_attribute(p, "absent"), nullptr);
  EXPECT_NE(find_named_attribute(p, "attr_17"), nullptr);
  ga_index_counters const c = ga_index_counters_now();
  ASSERT_EQ(c.indexes, 1);
  EXPECT_EQ(c.attributes, count);
  // The table of owners, which all indexes share, comes on top.
  EXPECT_GE(kora_live_bytes() - bytes_before, c.bytes);
  EXPECT_LE(kora_live_bytes() - bytes_before, c.bytes + 1024);
  EXPECT_LE(static_cast<double>(c.bytes) / count, 26.0);
}

TEST_F(NameIndexTest, DeletingTheModelReleasesEveryIndex) {
  POINT* p = make_point(100);
  expect_walk_answers(p, "built");
  ASSERT_GE(ga_index_counters_now().indexes, 1);
  delete_tracked();
  EXPECT_EQ(ga_index_counters_now().indexes, 0);
  EXPECT_EQ(ga_index_counters_now().attributes, 0);
}

}  // namespace
