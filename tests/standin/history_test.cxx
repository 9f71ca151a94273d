// The history: backups, creations, losses and moves undone and redone with
// object identity and exact chain positions; failed scopes rolled back.
#include <gtest/gtest.h>

#include <vector>

#include "tests/standin/core_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

class HistoryTest : public live_blocks_test {
 protected:
  void SetUp() override {
    history_set_enabled(true);
    live_blocks_test::SetUp();
    owner_ = new POINT(position(1, 2, 3));
    api_note_state();
  }
  void TearDown() override {
    // Whatever state the test left, losing the owner and forgetting the
    // history must release everything.
    history_set_enabled(false);
    if (owner_->is_alive()) owner_->lose();
    live_blocks_test::TearDown();
  }
  std::vector<ATTRIB*> add_probes(int n) { return ::add_probes(owner_, n); }

  POINT* owner_ = nullptr;
};

TEST_F(HistoryTest, UndoAndRedoExchangeStatesAndKeepObjects) {
  PROBE_ATTRIB* probe = new PROBE_ATTRIB(owner_, 7);
  api_note_state();
  owner_->set_coords(position(4, 5, 6));
  probe->set_tag(8);
  probe->set_tag(9);  // once per step: the first backup holds the old state
  EXPECT_EQ(history_undo_count(), 3) << "two closed states and the open one";
  ASSERT_TRUE(api_undo().ok());
  EXPECT_TRUE(is_equal(owner_->coords(), position(1, 2, 3)));
  EXPECT_EQ(probe->tag(), 7);
  EXPECT_EQ(probe->entity(), owner_);
  EXPECT_EQ(history_redo_count(), 1);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_TRUE(is_equal(owner_->coords(), position(4, 5, 6)));
  EXPECT_EQ(probe->tag(), 9);
  EXPECT_EQ(history_redo_count(), 0);
}

TEST_F(HistoryTest, UndoRestoresExactChainPositions) {
  POINT* other = new POINT(position());
  std::vector<ATTRIB*> a = add_probes(5);
  api_note_state();
  std::vector<ATTRIB*> full = a;
  // One state that loses the second and fourth, moves the middle one away
  // and adds one at the end.
  a[1]->lose();
  a[2]->move(other);
  a[3]->lose();
  ATTRIB* added = new ATTRIB_GENERIC(owner_);
  std::vector<ATTRIB*> changed = {a[0], a[4], added};
  EXPECT_EQ(chain_of(owner_), changed);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(api_undo().ok()) << round;
    EXPECT_EQ(chain_of(owner_), full) << round;
    EXPECT_EQ(other->attrib(), nullptr) << round;
    EXPECT_TRUE(a[1]->is_alive()) << round;
    EXPECT_FALSE(added->is_alive()) << round;
    EXPECT_EQ(added->entity(), nullptr) << round;
    ASSERT_TRUE(api_redo().ok()) << round;
    EXPECT_EQ(chain_of(owner_), changed) << round;
    EXPECT_EQ(chain_of(other), std::vector<ATTRIB*>{a[2]}) << round;
    EXPECT_FALSE(a[3]->is_alive()) << round;
  }
  // Undo the creation of the five as well.
  ASSERT_TRUE(api_undo().ok());
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(owner_->attrib(), nullptr);
  EXPECT_FALSE(other->is_alive());
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(chain_of(owner_), full);
  EXPECT_TRUE(other->is_alive());
  other->lose();
}

TEST_F(HistoryTest, AnEntityLostWithItsAttributesComesBackWhole) {
  POINT* p = new POINT(position(0, 0, 1));
  std::vector<ATTRIB*> made = {new PROBE_ATTRIB(p, 1), new ATTRIB_GENERIC(p), new PROBE_ATTRIB(p, 3)};
  new ATTRIB_GENERIC(made[0]);
  api_note_state();
  ASSERT_TRUE(api_delete_entity(p).ok());
  EXPECT_FALSE(p->is_alive());
  EXPECT_EQ(p->attrib(), nullptr);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_TRUE(p->is_alive());
  EXPECT_EQ(chain_of(p), made);
  EXPECT_NE(made[0]->attrib(), nullptr);
  p->lose();
}

TEST_F(HistoryTest, ANewChangeForgetsWhatCouldBeRedone) {
  live_blocks start = live_blocks::now();
  new PROBE_ATTRIB(owner_, 1);
  owner_->set_coords(position(9, 9, 9));
  api_note_state();
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(history_redo_count(), 1);
  EXPECT_FALSE(live_blocks::now() == start) << "the undone attribute waits for a redo";
  owner_->set_coords(position(0, 0, 0));
  EXPECT_EQ(history_redo_count(), 0);
  // The undone attribute and the backup copy are gone; only the new backup's
  // copy remains.
  live_blocks now = live_blocks::now();
  EXPECT_EQ(now.kora_blocks, start.kora_blocks);
  EXPECT_EQ(now.free_list_blocks, start.free_list_blocks + 1);
  EXPECT_EQ(api_redo().error_num(), KERNEL_NO_HISTORY);
}

TEST_F(HistoryTest, UndoAndRedoWithNothingToDoReportNoHistory) {
  api_clear_history();
  EXPECT_EQ(history_undo_count(), 0);
  EXPECT_EQ(api_undo().error_num(), KERNEL_NO_HISTORY);
  EXPECT_EQ(api_redo().error_num(), KERNEL_NO_HISTORY);
  EXPECT_TRUE(api_note_state().ok()) << "an empty state is not closed";
  EXPECT_EQ(history_undo_count(), 0);
  api_bb_begin(1);
  EXPECT_EQ(api_undo().error_num(), KERNEL_BAD_ARGUMENT) << "not inside an API call";
  outcome ok;
  api_bb_end(ok, 1);
}

TEST_F(HistoryTest, AFailedScopeRollsBackAndForgetsItsChanges) {
  static const struct {
    const char* name;
    bool history;
  } cases[] = {{"history on", true}, {"history off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    history_set_enabled(c.history);
    std::vector<ATTRIB*> model = add_probes(3);
    live_blocks start = live_blocks::now();
    long backups = history_backup_count();
    api_bb_begin(1);
    owner_->set_coords(position(7, 7, 7));
    model[1]->lose();
    ATTRIB* added = new PROBE_ATTRIB(owner_, 10);
    static_cast<PROBE_ATTRIB*>(model[2])->set_tag(20);
    added->move(model[0]);
    api_bb_begin(1);  // a nested scope that succeeds
    model[0]->move(nullptr);
    outcome inner_ok;
    api_bb_end(inner_ok, 1);
    outcome failed(KERNEL_BAD_ARGUMENT);
    api_bb_end(failed, 1);
    EXPECT_EQ(failed.error_num(), KERNEL_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(chain_of(owner_), model) << c.name;
    EXPECT_TRUE(model[1]->is_alive()) << c.name;
    EXPECT_EQ(static_cast<PROBE_ATTRIB*>(model[2])->tag(), 2) << c.name;
    EXPECT_TRUE(is_equal(owner_->coords(), position(1, 2, 3))) << c.name;
    EXPECT_EQ(history_backup_count(), backups + 2) << c.name;
    EXPECT_TRUE(live_blocks::now() == start) << "the new attribute and the copies are gone: " << c.name;
    for (ATTRIB* a : model) a->lose();
  }
}

// A backup cut short forgets the records of what it had made, looking back
// over the open state; the moves recorded before it must come through whole.
TEST_F(HistoryTest, AFailedBackupKeepsTheMovesRecordedBeforeIt) {
  POINT* other = new POINT(position());
  std::vector<ATTRIB*> model = add_probes(3);
  api_note_state();
  model[2]->move(other);
  model[1]->move(other);
  kernel_fail_allocation(1, KERNEL_NO_MEMORY, false);
  int err =
      run_catching([](void* probe) { static_cast<PROBE_ATTRIB*>(probe)->set_tag(9); }, model[0]);
  kernel_fail_allocation(0, 0, false);
  EXPECT_EQ(err, KERNEL_NO_MEMORY);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(chain_of(owner_), model);
  EXPECT_EQ(other->attrib(), nullptr);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(chain_of(other), (std::vector<ATTRIB*>{model[2], model[1]}));
  EXPECT_EQ(chain_of(owner_), std::vector<ATTRIB*>{model[0]});
  other->lose();
}

// What a copy makes is not part of the model until the copy is done: a
// change to it then records no backup. Once the copy is done it is.
TEST_F(HistoryTest, AnEntityACopyMakesIsBackedUpOnceTheCopyIsDone) {
  new PROBE_ATTRIB(owner_, 1, PROBE_ATTRIB::back_up_when_fixed);
  api_note_state();
  long backups = history_backup_count();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  EXPECT_EQ(history_backup_count(), backups) << "the new probe backed itself up while being made";
  api_note_state();
  auto* copied = static_cast<PROBE_ATTRIB*>(copy->attrib());
  copied->set_tag(5);
  EXPECT_EQ(history_backup_count(), backups + 1);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(copied->tag(), 1);
  copy->lose();
}

TEST_F(HistoryTest, ChangesOutsideTheModelAreNotRecorded) {
  new PROBE_ATTRIB(owner_, 1);
  api_note_state();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  ASSERT_TRUE(api_undo().ok());
  ASSERT_FALSE(copy->is_alive());
  long backups = history_backup_count();
  long blocks = kora_live_blocks();
  static_cast<POINT*>(copy)->set_coords(position(5, 5, 5));
  copy->attrib()->lose();
  EXPECT_EQ(history_backup_count(), backups);
  EXPECT_EQ(history_redo_count(), 1) << "the copy can still be redone";
  EXPECT_EQ(kora_live_blocks(), blocks - 1) << "the copied probe went at once";
  ASSERT_TRUE(api_redo().ok());
  EXPECT_TRUE(copy->is_alive());
  EXPECT_EQ(copy->attrib(), nullptr);
  copy->lose();
}

// An attribute of an entity whose creation is undone stays flagged alive,
// but a backup of it must not be recorded: forgetting what could be redone
// destroys it with its owner, and the record would then roll freed memory.
TEST_F(HistoryTest, ABackupOfAnAttributeOfAnUndoneEntityIsNotRecorded) {
  new PROBE_ATTRIB(owner_, 1);
  api_note_state();
  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner_, copy).ok());
  ASSERT_TRUE(api_undo().ok());
  PROBE_ATTRIB* copied = static_cast<PROBE_ATTRIB*>(copy->attrib());
  ASSERT_TRUE(copied->is_alive());
  long backups = history_backup_count();
  copied->set_tag(9);
  EXPECT_EQ(history_backup_count(), backups);
  EXPECT_EQ(history_redo_count(), 1) << "the copy can still be redone";
  owner_->set_coords(position(0, 0, 0));  // a change: the copy is destroyed
  EXPECT_EQ(history_redo_count(), 0);
  ASSERT_TRUE(api_note_state().ok());
  ASSERT_TRUE(api_undo().ok());
  ASSERT_TRUE(api_redo().ok());
}

TEST_F(HistoryTest, WithHistoryOffALossWaitsForTheOutermostScope) {
  history_set_enabled(false);
  ATTRIB* a = new PROBE_ATTRIB(owner_, 1);
  long blocks = kora_live_blocks();
  api_bb_begin(1);
  api_bb_begin(1);
  a->lose();
  outcome ok;
  api_bb_end(ok, 1);
  EXPECT_EQ(kora_live_blocks(), blocks) << "still held by the outer scope";
  api_bb_end(ok, 1);
  EXPECT_EQ(kora_live_blocks(), blocks - 1);
  EXPECT_EQ(history_undo_count(), 0);
}

// With the history off, the outermost scope that succeeds forgets every
// record it holds, each as its kind requires and in order, whatever the mix:
// creations keep their entities, a loss destroys its entity, a backup its
// copy. A failed scope that follows still rolls back only its own changes.
TEST_F(HistoryTest, WithHistoryOffASucceededScopeForgetsEveryKindOfRecord) {
  history_set_enabled(false);
  std::vector<ATTRIB*> model = add_probes(3);
  live_blocks const start = live_blocks::now();
  api_bb_begin(1);
  ATTRIB* first = new PROBE_ATTRIB(owner_, 10);  // a creation first
  model[0]->lose();                               // then a loss
  ATTRIB* second = new PROBE_ATTRIB(owner_, 11);  // a creation after it
  static_cast<PROBE_ATTRIB*>(model[2])->set_tag(12);  // a backup
  model[1]->move(owner_);                         // a move, last
  outcome ok;
  api_bb_end(ok, 1);
  EXPECT_TRUE(ok.ok());
  std::vector<ATTRIB*> const expected = {model[2], first, second, model[1]};
  EXPECT_EQ(chain_of(owner_), expected);
  EXPECT_EQ(static_cast<PROBE_ATTRIB*>(model[2])->tag(), 12);
  EXPECT_EQ(history_undo_count(), 0);
  EXPECT_EQ(history_redo_count(), 0);
  // Two new attributes, one lost and destroyed, the backup's copy released.
  EXPECT_EQ(kora_live_blocks(), start.kora_blocks + 1);

  api_bb_begin(1);
  new PROBE_ATTRIB(owner_, 13);
  first->lose();
  outcome failed(KERNEL_BAD_ARGUMENT);
  api_bb_end(failed, 1);
  EXPECT_EQ(chain_of(owner_), expected);
  EXPECT_TRUE(first->is_alive());
  EXPECT_EQ(kora_live_blocks(), start.kora_blocks + 1);
  EXPECT_EQ(history_undo_count(), 0);
  for (ATTRIB* a : expected) a->lose();
}

}  // namespace
