// Copy, transform, split, merge and delete through the kernel's API frame.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "generic/attrib_gen_entity.hxx"
#include "generic/attrib_gen_integer.hxx"
#include "tests/standin/core_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// Each test starts with history off, an empty probe log and one point at (1, 2, 3). The point is
// made after the base class has set up and lost before it tears down, so it lives wholly within
// the base fixture's span.
class OperationsTest : public live_blocks_test {
 protected:
  void SetUp() override {
    history_set_enabled(false);
    probe_log.clear();
    live_blocks_test::SetUp();
    source_ = new POINT(position(1, 2, 3));
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, perhaps with a fault still armed or history still on.
    // Both are reset before the point is lost, so that the loss neither meets the fault nor is
    // kept for an undo.
    kernel_fail_allocation(0, 0, false);
    history_set_enabled(false);
    if (source_->is_alive()) source_->lose();
    live_blocks_test::TearDown();
  }

  POINT* source_ = nullptr;
};

TEST_F(OperationsTest, CopyCarriesTheAttributesAndLeavesTheSourceAlone) {
  std::vector<ATTRIB*> own = {new ATTRIB_GENERIC(source_), new PROBE_ATTRIB(source_, 4),
                              new ATTRIB_GENERIC(source_)};
  // This probe hangs on the first attribute, not on the point, so the copy has to descend a level
  // to find it. It is absent from the chain of the point.
  new PROBE_ATTRIB(own[0], 9);
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(is_POINT(copy));
  EXPECT_TRUE(is_equal(static_cast<POINT*>(copy)->coords(), source_->coords()));
  EXPECT_EQ(chain_of(source_), own);
  std::vector<ATTRIB*> copied = chain_of(copy);
  ASSERT_EQ(copied.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    // Different pointers with equal class identities show that each attribute was duplicated in
    // its place, not shared with the source or reordered.
    EXPECT_NE(copied[i], own[i]) << i;
    EXPECT_EQ(copied[i]->identity(2), own[i]->identity(2)) << "same class, same place: " << i;
  }
  EXPECT_EQ(static_cast<PROBE_ATTRIB*>(copied[1])->tag(), 4);
  ASSERT_NE(copied[0]->attrib(), nullptr) << "attributes of attributes are copied too";
  EXPECT_EQ(static_cast<PROBE_ATTRIB*>(copied[0]->attrib())->tag(), 9);
  copy->lose();
}

// A copy reaches another point through references: its attributes may come
// into the copy before that point or before the one they follow, and each
// copied chain must still have the order of its source.
TEST_F(OperationsTest, CopiedChainsKeepTheirOrderWhateverTheReferencesReachFirst) {
  enum target { none, other_point, first_of_other, second_of_other };
  static const struct {
    const char* name;
    target refs[3];  // of the source's three probes
  } rows[] = {
      {"the other point before its attributes", {other_point, none, none}},
      {"an attribute before its owner", {first_of_other, other_point, none}},
      {"an attribute before the one it follows", {other_point, second_of_other, none}},
      {"both attributes before their owner, in reverse",
       {second_of_other, first_of_other, other_point}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    POINT* other = new POINT(position(4, 5, 6));
    std::vector<ATTRIB*> theirs = {new PROBE_ATTRIB(other, 10), new PROBE_ATTRIB(other, 11)};
    std::vector<ATTRIB*> own = {new PROBE_ATTRIB(source_, 1), new PROBE_ATTRIB(source_, 2),
                                new PROBE_ATTRIB(source_, 3)};
    ENTITY* targets[] = {nullptr, other, theirs[0], theirs[1]};
    for (int i = 0; i < 3; ++i) static_cast<PROBE_ATTRIB*>(own[i])->ref = targets[row.refs[i]];

    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(source_, copy).ok());
    EXPECT_EQ(chain_of(other), theirs);
    std::vector<ATTRIB*> copied = chain_of(copy);
    ASSERT_EQ(copied.size(), 3u);
    ENTITY* other_copy = nullptr;
    for (int i = 0; i < 3; ++i) {
      const PROBE_ATTRIB* probe = static_cast<const PROBE_ATTRIB*>(copied[i]);
      EXPECT_EQ(probe->tag(), i + 1) << i;
      if (row.refs[i] == other_point) other_copy = probe->ref;
      if (row.refs[i] == first_of_other || row.refs[i] == second_of_other) {
        ASSERT_NE(probe->ref, nullptr) << i;
        other_copy = probe->ref->owner();
      }
    }
    ASSERT_NE(other_copy, nullptr);
    ASSERT_NE(other_copy, other);
    std::vector<ATTRIB*> their_copies = chain_of(other_copy);
    ASSERT_EQ(their_copies.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NE(their_copies[k], theirs[k]) << k;
      EXPECT_EQ(static_cast<PROBE_ATTRIB*>(their_copies[k])->tag(), 10 + k) << k;
    }
    for (int i = 0; i < 3; ++i) {
      const ENTITY* ref = static_cast<const PROBE_ATTRIB*>(copied[i])->ref;
      switch (row.refs[i]) {
        case none:
          EXPECT_EQ(ref, nullptr) << i;
          break;
        case other_point:
          EXPECT_EQ(ref, other_copy) << i;
          break;
        case first_of_other:
          EXPECT_EQ(ref, their_copies[0]) << i;
          break;
        case second_of_other:
          EXPECT_EQ(ref, their_copies[1]) << i;
          break;
      }
    }
    copy->lose();
    other_copy->lose();
    for (ATTRIB* a : own) a->lose();
    other->lose();
  }
}

// The copy's list keeps each entity's index with the entity; an entity made
// during the copy cannot keep one, and the list then indexes by hash. Either
// way every reference within the copied set goes to a copy.
TEST_F(OperationsTest, AnEntityMadeWhileTheCopyScansIsCopiedAndEveryReferenceMapped) {
  auto* first = new PROBE_ATTRIB(source_, 1);
  auto* maker = new PROBE_ATTRIB(source_, 2, PROBE_ATTRIB::make_when_scanned);
  auto* last = new PROBE_ATTRIB(source_, 3);
  first->ref = last;
  maker->ref = source_;
  last->ref = first;
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  std::vector<ATTRIB*> made = chain_of(maker);
  ASSERT_EQ(made.size(), 1u) << "the scan gave the source's probe a probe";
  std::vector<ATTRIB*> copied = chain_of(copy);
  ASSERT_EQ(copied.size(), 3u);
  auto probe = [](ATTRIB* a) { return static_cast<PROBE_ATTRIB*>(a); };
  EXPECT_EQ(probe(copied[0])->ref, copied[2]);
  EXPECT_EQ(probe(copied[1])->ref, copy);
  EXPECT_EQ(probe(copied[2])->ref, copied[0]);
  std::vector<ATTRIB*> made_copies = chain_of(copied[1]);
  ASSERT_EQ(made_copies.size(), 1u) << "the probe made while scanning is copied with its owner";
  EXPECT_NE(made_copies[0], made[0]);
  EXPECT_EQ(probe(made_copies[0])->tag(), 99);
  copy->lose();
}

// Each entity of a copy keeps its index from copy to copy; a later copy of a
// changed chain, or of another entity referring into it, must believe only
// its own indices: references inside the copied set go to the copies,
// references out of it stay.
TEST_F(OperationsTest, CopiesAfterTheChainChangedMapOnlyWhatTheyCopy) {
  std::vector<PROBE_ATTRIB*> own;
  for (int i = 0; i < 4; ++i) own.push_back(new PROBE_ATTRIB(source_, i));
  for (int i = 0; i < 4; ++i) own[i]->ref = own[(i + 1) % 4];
  auto refs_of = [](const ENTITY* e) {
    std::vector<const ENTITY*> refs;
    for (ATTRIB* a : chain_of(e)) refs.push_back(static_cast<PROBE_ATTRIB*>(a)->ref);
    return refs;
  };
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  std::vector<ATTRIB*> copied = chain_of(copy);
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(refs_of(copy),
            (std::vector<const ENTITY*>{copied[1], copied[2], copied[3], copied[0]}));
  copy->lose();

  // The first two go, a new one comes at the end: the others' places move.
  own[0]->lose();
  own[1]->lose();
  auto* added = new PROBE_ATTRIB(source_, 4);
  added->ref = own[2];
  own[3]->ref = added;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  copied = chain_of(copy);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(refs_of(copy), (std::vector<const ENTITY*>{copied[1], copied[2], copied[0]}));

  // Another point whose entity attribute refers to an attribute of the
  // source, which comes along only with its owner: it is not copied, and
  // the copy refers to it. Its index from the last copy is within the new
  // list, at the entry of another entity.
  POINT* other = new POINT(position(4, 5, 6));
  new ATTRIB_GEN_ENTITY(other, "to", own[2], SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  ENTITY* other_copy = nullptr;
  ASSERT_TRUE(api_copy_entity(other, other_copy).ok());
  copied = chain_of(other_copy);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(static_cast<ATTRIB_GEN_ENTITY*>(copied[0])->value(), own[2]);
  other_copy->lose();
  other->lose();
  copy->lose();
}

// A copy looks up references while its list still grows; a lookup that
// finds nothing there may find an entity the scan reaches later. Either way
// each reference goes to the copy of what it referred to when that is
// copied along, and to the entity itself when it is not.
TEST_F(OperationsTest, EveryReferenceGoesWhereAScanToTheEndSendsIt) {
  enum target { other_point, attribute_of_other, attribute_of_apart };
  static const struct {
    const char* name;
    target refs[2];  // of the source's two entity attributes
  } rows[] = {
      {"an attribute whose owner a later reference brings", {attribute_of_other, other_point}},
      {"an attribute whose owner an earlier reference brings", {other_point, attribute_of_other}},
      {"an attribute whose owner is not copied", {attribute_of_apart, other_point}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(table_row(rows, row));
    POINT* other = new POINT(position(4, 5, 6));
    ATTRIB* theirs = new ATTRIB_GEN_INTEGER(other, "theirs", 5);
    POINT* apart = new POINT(position(7, 8, 9));
    ATTRIB* kept = new ATTRIB_GEN_INTEGER(apart, "kept", 6);
    ENTITY* targets[] = {other, theirs, kept};
    // An attribute that refers to nothing comes first: its copy is fixed
    // before any lookup finds nothing.
    std::vector<ATTRIB*> own = {new ATTRIB_GEN_INTEGER(source_, "first", 1)};
    for (target t : row.refs)
      own.push_back(new ATTRIB_GEN_ENTITY(source_, "to", targets[t], SPLIT_KEEP, MERGE_KEEP_KEPT,
                                          TRANS_IGNORE));

    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(source_, copy).ok());
    EXPECT_EQ(chain_of(source_), own);
    EXPECT_EQ(chain_of(other), std::vector<ATTRIB*>{theirs});
    EXPECT_EQ(chain_of(apart), std::vector<ATTRIB*>{kept});
    std::vector<ATTRIB*> copied = chain_of(copy);
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(static_cast<ATTRIB_GEN_INTEGER*>(copied[0])->value(), 1);
    auto value_of = [&](int k) { return static_cast<ATTRIB_GEN_ENTITY*>(copied[1 + k])->value(); };
    ENTITY* other_copy = value_of(row.refs[0] == other_point ? 0 : 1);
    ASSERT_NE(other_copy, nullptr);
    ASSERT_NE(other_copy, other);
    std::vector<ATTRIB*> their_copies = chain_of(other_copy);
    ASSERT_EQ(their_copies.size(), 1u);
    ASSERT_NE(their_copies[0], theirs);
    EXPECT_EQ(static_cast<ATTRIB_GEN_INTEGER*>(their_copies[0])->value(), 5);
    ENTITY* expected[] = {other_copy, their_copies[0], kept};
    for (int k = 0; k < 2; ++k) EXPECT_EQ(value_of(k), expected[row.refs[k]]) << k;
    copy->lose();
    other_copy->lose();
    for (ATTRIB* a : own) a->lose();
    other->lose();
    apart->lose();
  }
}

// copy_data may add to the copy's list; what it adds is not copied, and
// the references of the rest still map.
TEST_F(OperationsTest, WhatCopyDataAddsToTheListIsNotCopied) {
  POINT* extra = new POINT(position(4, 5, 6));
  auto* adder = new PROBE_ATTRIB(source_, 1, PROBE_ATTRIB::add_when_copied, extra);
  auto* after = new PROBE_ATTRIB(source_, 2);
  after->ref = adder;
  adder->ref = after;
  live_blocks start = live_blocks::now();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  std::vector<ATTRIB*> copied = chain_of(copy);
  ASSERT_EQ(copied.size(), 2u);
  auto probe = [](ATTRIB* a) { return static_cast<PROBE_ATTRIB*>(a); };
  EXPECT_EQ(probe(copied[0])->tag(), 1);
  EXPECT_EQ(probe(copied[0])->ref, copied[1]);
  EXPECT_EQ(probe(copied[1])->ref, copied[0]);
  copy->lose();
  EXPECT_TRUE(live_blocks::now() == start) << "the copy made nothing but itself";
  EXPECT_EQ(chain_of(extra).size(), 0u);
  extra->lose();
}

TEST_F(OperationsTest, CopyFailingAtAnyAllocationLeavesNothingBehind) {
  static const struct {
    const char* name;
    bool refers_ahead;  // to an attribute of a point the scan reaches later
  } models[] = {{"a chain with attributes of attributes", false},
                {"a reference the growing list cannot answer yet", true}};
  for (const auto& model : models) {
    SCOPED_TRACE(table_row(models, model));
    std::vector<ATTRIB*> own = {new ATTRIB_GENERIC(source_), new PROBE_ATTRIB(source_, 4)};
    new ATTRIB_GENERIC(own[1]);
    POINT* other = nullptr;
    if (model.refers_ahead) {
      other = new POINT(position(4, 5, 6));
      ATTRIB* theirs = new ATTRIB_GEN_INTEGER(other, "theirs", 5);
      own.push_back(new ATTRIB_GEN_ENTITY(source_, "to", theirs, SPLIT_KEEP, MERGE_KEEP_KEPT,
                                          TRANS_IGNORE));
      own.push_back(new ATTRIB_GEN_ENTITY(source_, "to", other, SPLIT_KEEP, MERGE_KEEP_KEPT,
                                          TRANS_IGNORE));
    }
    live_blocks start = live_blocks::now();
    int failures = 0;
    for (long n = 1;; ++n) {
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      ENTITY* copy = source_;
      outcome result = api_copy_entity(source_, copy);
      kernel_fail_allocation(0, 0, false);
      if (result.ok()) {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(chain_of(copy).size(), own.size());
        if (other != nullptr) {
          ENTITY* other_copy = static_cast<ATTRIB_GEN_ENTITY*>(chain_of(copy).back())->value();
          ASSERT_NE(other_copy, other);
          other_copy->lose();
        }
        copy->lose();
        break;
      }
      ++failures;
      EXPECT_EQ(result.error_num(), KERNEL_NO_MEMORY) << n;
      EXPECT_EQ(copy, nullptr) << n;
      EXPECT_TRUE(live_blocks::now() == start) << n;
      EXPECT_EQ(chain_of(source_), own) << n;
      ASSERT_LT(n, 100) << "the copy never succeeds";
    }
    EXPECT_GE(failures, 5) << "the list, the array and four new entities each allocate";
    for (ATTRIB* a : own) a->lose();
    if (other != nullptr) other->lose();
  }
}

// The copy of an attribute must be an attribute on no chain; a class whose
// copy_data breaks that fails the copy, which leaves nothing behind.
TEST_F(OperationsTest, ACopyThatIsNoFreeAttributeFailsTheCopy) {
  static const struct {
    const char* name;
    PROBE_ATTRIB::action_kind action;
  } cases[] = {{"not an attribute", PROBE_ATTRIB::copy_as_point},
               {"already on a chain", PROBE_ATTRIB::copy_onto_owner}};
  // An ordinary probe stands ahead of the bad one, so the cleanup has to cover an attribute that
  // copies properly as well as the one that does not.
  new PROBE_ATTRIB(source_, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB* bad = new PROBE_ATTRIB(source_, 2, c.action);
    live_blocks start = live_blocks::now();
    ENTITY* copy = source_;
    outcome result = api_copy_entity(source_, copy);
    EXPECT_EQ(result.error_num(), KERNEL_BAD_ARGUMENT);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(live_blocks::now() == start);
    EXPECT_EQ(chain_of(source_).size(), 2u);
    // The next row expects two attributes again, the ordinary probe and its own bad one.
    bad->lose();
  }
}

TEST_F(OperationsTest, UndoingACopyRemovesItWithItsAttributes) {
  history_set_enabled(true);
  new PROBE_ATTRIB(source_, 1);
  api_note_state();
  // Taken before the copy, with the source and its probe already counted, so the final comparison
  // concerns only what the copy made.
  live_blocks start = live_blocks::now();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(source_, copy).ok());
  ASSERT_TRUE(api_undo().ok());
  EXPECT_FALSE(copy->is_alive());
  ASSERT_TRUE(api_redo().ok());
  EXPECT_TRUE(copy->is_alive());
  EXPECT_EQ(chain_of(copy).size(), 1u);
  ASSERT_TRUE(api_undo().ok());
  // After an undo the copy is dead but still held for a redo; its blocks go only when the history
  // is cleared.
  api_clear_history();
  EXPECT_TRUE(live_blocks::now() == start);
}

TEST_F(OperationsTest, NullAndLostEntitiesAreRefused) {
  // A non-null start makes the check after the first call meaningful: a refused copy must still
  // set its result to null.
  ENTITY* out = source_;
  EXPECT_EQ(api_copy_entity(nullptr, out).error_num(), KERNEL_NULL_ENTITY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(api_apply_transf(nullptr, transf()).error_num(), KERNEL_NULL_ENTITY);
  EXPECT_EQ(api_split_entity(nullptr, out).error_num(), KERNEL_NULL_ENTITY);
  EXPECT_EQ(api_merge_entities(source_, nullptr).error_num(), KERNEL_NULL_ENTITY);
  EXPECT_EQ(api_delete_entity(nullptr).error_num(), KERNEL_NULL_ENTITY);
  EXPECT_EQ(api_merge_entities(source_, source_).error_num(), KERNEL_BAD_ARGUMENT);
  ATTRIB* attribute = new ATTRIB_GENERIC(source_);
  EXPECT_EQ(api_split_entity(attribute, out).error_num(), KERNEL_BAD_ARGUMENT);
  EXPECT_NE(std::string(find_err_mess(KERNEL_BAD_ARGUMENT)).find("\"gen\" cannot be split"),
            std::string::npos)
      << find_err_mess(KERNEL_BAD_ARGUMENT);
  // With history on, the deleted attribute stays in memory for an undo, so the second call can
  // look at it and find it lost. With history off the first deletion would release the block and
  // the second would read freed memory.
  history_set_enabled(true);
  ASSERT_TRUE(api_delete_entity(attribute).ok());
  EXPECT_EQ(api_delete_entity(attribute).error_num(), KERNEL_BAD_ARGUMENT) << "lost already";
}

TEST_F(OperationsTest, TransformMovesThePointAndTellsTheAttributesOnce) {
  // The probe on the source transforms the source again and the partner;
  // the partner's probe transforms the source: each is moved exactly once.
  POINT* partner = new POINT(position(0, 0, 0));
  new PROBE_ATTRIB(source_, 1, PROBE_ATTRIB::transform_owner);
  new PROBE_ATTRIB(source_, 2, PROBE_ATTRIB::transform_partner, partner);
  new PROBE_ATTRIB(partner, 3, PROBE_ATTRIB::transform_partner, source_);
  transf t = translate_transf(vector(10, 0, 0));
  ASSERT_TRUE(api_apply_transf(source_, t).ok());
  // The x coordinate goes from 1 to 11; a second move within the same call would show as 21. The
  // partner goes from 0 to 10 in the same way.
  EXPECT_TRUE(is_equal(source_->coords(), position(11, 2, 3)));
  EXPECT_TRUE(is_equal(partner->coords(), position(10, 0, 0)));
  // The third entry comes from the nested transform of the partner, which the second probe starts.
  // Repeated transforms of the source add no entries.
  EXPECT_EQ(probe_log, "trans:1 trans:2 trans:3 ");
  // The guard ends with the outermost call: a second transform works again.
  probe_log.clear();
  ASSERT_TRUE(api_apply_transf(source_, t).ok());
  EXPECT_TRUE(is_equal(source_->coords(), position(21, 2, 3)));
  EXPECT_EQ(probe_log, "trans:1 trans:2 trans:3 ");
  partner->lose();
}

TEST_F(OperationsTest, AFailedTransformIsRolledBackAndClearsItsGuard) {
  // The healthy probe comes first on the chain, so the failure strikes after the operation has got
  // under way.
  new PROBE_ATTRIB(source_, 1);
  new PROBE_ATTRIB(source_, 2, PROBE_ATTRIB::fail_allocation);
  EXPECT_EQ(api_apply_transf(source_, translate_transf(vector(1, 0, 0))).error_num(),
            KERNEL_NO_MEMORY);
  EXPECT_TRUE(is_equal(source_->coords(), position(1, 2, 3)));
  // The second attribute is the failing one. With it gone the same call must succeed, which it
  // could not do properly if the source were still marked as being transformed.
  source_->attrib()->next()->lose();
  // The failed call may have left entries in the log, and the last check expects only those of the
  // second call.
  probe_log.clear();
  ASSERT_TRUE(api_apply_transf(source_, translate_transf(vector(1, 0, 0))).ok());
  EXPECT_TRUE(is_equal(source_->coords(), position(2, 2, 3)));
  EXPECT_EQ(probe_log, "trans:1 ");
}

TEST_F(OperationsTest, SplitMakesASecondPointAndTellsTheAttributes) {
  new PROBE_ATTRIB(source_, 1);
  new ATTRIB_GENERIC(source_);
  new PROBE_ATTRIB(source_, 3);
  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(source_, piece).ok());
  ASSERT_TRUE(is_POINT(piece));
  EXPECT_NE(piece, source_);
  EXPECT_TRUE(is_equal(static_cast<POINT*>(piece)->coords(), source_->coords()));
  // The generic attribute between the two probes writes nothing to the log, so the entries show
  // only the probes, in chain order.
  EXPECT_EQ(probe_log, "split:1 split:3 ");
  EXPECT_EQ(piece->attrib(), nullptr) << "the kernel's attributes stay where they are";
  piece->lose();
}

TEST_F(OperationsTest, MergeLosesTheGoingEntityWithItsAttributes) {
  new PROBE_ATTRIB(source_, 1);
  POINT* going = new POINT(position(5, 5, 5));
  new PROBE_ATTRIB(going, 2);
  new ATTRIB_GENERIC(going);
  live_blocks start = live_blocks::now();
  ASSERT_TRUE(api_merge_entities(source_, going).ok());
  // The last number is 0 for the probe on the entity that stays and 1 for the probe on the one
  // that goes; both sides are told, the staying one first.
  EXPECT_EQ(probe_log, "merge:1:0 merge:2:1 ");
  live_blocks now = live_blocks::now();
  // Probes come from the kernel allocator, points and generic attributes from free lists, so the
  // loss shows in two counters. History is off, which is why the blocks are released by the time
  // the call returns.
  EXPECT_EQ(now.kora_blocks, start.kora_blocks - 1) << "the going probe";
  EXPECT_EQ(now.free_list_blocks, start.free_list_blocks - 2) << "the going point and generic";
  EXPECT_EQ(chain_of(source_).size(), 1u);
}

TEST_F(OperationsTest, AFailedSplitLeavesNoPiece) {
  new PROBE_ATTRIB(source_, 1, PROBE_ATTRIB::fail_allocation);
  // The result starts as a valid pointer, so the null expected below has to come from the failed
  // call.
  ENTITY* piece = source_;
  live_blocks start = live_blocks::now();
  EXPECT_EQ(api_split_entity(source_, piece).error_num(), KERNEL_NO_MEMORY);
  EXPECT_EQ(piece, nullptr);
  EXPECT_TRUE(live_blocks::now() == start) << "the new point was destroyed";
}

// An exception thrown by an attribute's owner-change operation goes on to
// the caller of the API function, but only after the kernel has put its
// state back: the caller's error mark, the call rolled back (the tag the
// operation changed, the point's move, the new piece), the drivers'
// snapshots released, the transform guards cleared and the history scope
// closed, so that noting states, undo and redo work afterwards.
TEST_F(OperationsTest, AnExceptionFromAnAttributeIsRolledBackAndThrownOn) {
  static const char* const operations[] = {"split", "merge", "transform"};
  for (bool history : {false, true}) {
    for (const char* operation : operations) {
      const std::string name =
          std::string(operation) + (history ? ", history on" : ", history off");
      history_set_enabled(history);
      POINT* going = new POINT(position(5, 5, 5));
      new PROBE_ATTRIB(source_, 1);
      PROBE_ATTRIB* thrower = new PROBE_ATTRIB(source_, 2, PROBE_ATTRIB::throw_exception);
      new PROBE_ATTRIB(going, 3);
      if (history) {
        ASSERT_TRUE(api_note_state().ok());
      }
      const int undo_count = history_undo_count();
      const int mark_flag = error_mark.flag;
      const live_blocks start = live_blocks::now();
      const std::string what = operation;
      bool thrown = false;
      try {
        ENTITY* piece = nullptr;
        if (what == "split") api_split_entity(source_, piece);
        if (what == "merge") api_merge_entities(source_, going);
        if (what == "transform") api_apply_transf(source_, translate_transf(vector(1, 0, 0)));
      } catch (const std::runtime_error& e) {
        thrown = std::string(e.what()) == "the probe failed";
      }
      EXPECT_TRUE(thrown) << name;
      EXPECT_EQ(error_mark.flag, mark_flag) << name;
      EXPECT_EQ(thrower->tag(), 2) << name;
      EXPECT_TRUE(going->is_alive()) << name;
      EXPECT_TRUE(is_equal(source_->coords(), position(1, 2, 3))) << name;
      EXPECT_TRUE(live_blocks::now() == start) << name << ": blocks left behind";
      EXPECT_EQ(history_undo_count(), undo_count) << name;
      // The kernel works on: a kernel error comes back to the caller's
      // mark, states are noted, and the same operation succeeds once the
      // attribute no longer throws.
      EXPECT_EQ(api_delete_entity(nullptr).error_num(), KERNEL_NULL_ENTITY) << name;
      EXPECT_TRUE(api_note_state().ok()) << name;
      thrower->lose();
      probe_log.clear();
      ASSERT_TRUE(api_apply_transf(source_, translate_transf(vector(1, 0, 0))).ok()) << name;
      EXPECT_EQ(probe_log, "trans:1 ") << name;
      if (history) {
        ASSERT_TRUE(api_note_state().ok()) << name;
        EXPECT_TRUE(api_undo().ok()) << name;
        EXPECT_TRUE(is_equal(source_->coords(), position(1, 2, 3))) << name;
        EXPECT_TRUE(api_redo().ok()) << name;
      }
      EXPECT_TRUE(is_equal(source_->coords(), position(2, 2, 3))) << name;
      going->lose();
      source_->lose();
      api_clear_history();
      source_ = new POINT(position(1, 2, 3));
    }
  }
}

}  // namespace
