// Calls an application can make that would pull the model from under the
// kernel: clearing or switching off the history while a call runs, and
// merges and moves that would make an entity its own owner. Each is refused
// and leaves the model as it was.
#include <stdexcept>
#include <string>

#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

class ModelIntegrityTest : public reliability_test {};

// ---------------------------------------------------------------------------
// The history inside a running call.

// What the application asks of the history inside the call.
enum class history_request { clear, switch_off };

outcome ask(history_request request) {
  return request == history_request::clear ? api_clear_history() : history_set_enabled(false);
}

const struct {
  const char* name;
  history_request request;
} history_requests[] = {
    {"api_clear_history", history_request::clear},
    {"history_set_enabled(false)", history_request::switch_off},
};

// The outcome of the request made inside a custom split.
history_request split_request = history_request::clear;
outcome split_request_result;

// Deletes the new piece, then asks the history to forget it. The split's
// later attributes are still to be copied onto that piece.
void deleting_split(ATTRIB_GEN_NAME*, ENTITY* piece) {
  api_delete_entity(piece);
  split_request_result = ask(split_request);
}

// A custom split that deletes the new piece and then clears the history (or
// switches it off) is refused the clear: the piece stays in memory until
// the split ends, the split's other attributes go nowhere, and the history
// keeps what it could undo. The kernel works on afterwards.
TEST_F(ModelIntegrityTest, ACustomSplitCannotClearTheHistory) {
  keep([] { set_split_method("deleting", deleting_split); });
  for (bool history : {true, false}) {
    for (const auto& r : history_requests) {
      SCOPED_TRACE(table_row(history_requests, r));
      SCOPED_TRACE(history ? "history on" : "history off");
      ASSERT_TRUE(history_set_enabled(history).ok());
      POINT* p = new POINT(position(1, 2, 3));
      track(p);
      new ATTRIB_GEN_INTEGER(p, "deleting", 1, SPLIT_CUSTOM, MERGE_KEEP_ALL, TRANS_IGNORE);
      new ATTRIB_GEN_STRING(p, "copied", "after the deleting one", SPLIT_COPY, MERGE_KEEP_ALL,
                            TRANS_IGNORE);
      ASSERT_TRUE(api_note_state().ok());
      const int undo_count = history_undo_count();

      split_request = r.request;
      split_request_result = outcome();
      ENTITY* piece = nullptr;
      outcome split = api_split_entity(p, piece);
      EXPECT_EQ(split_request_result.error_number, KERNEL_BAD_ARGUMENT);
      EXPECT_NE(error_text(split_request_result).find("while an API call is running"),
                std::string::npos)
          << error_text(split_request_result);
      EXPECT_TRUE(split.ok()) << error_text(split);
      EXPECT_EQ(history_enabled(), history);
      if (history) {
        ASSERT_NE(piece, nullptr);
        EXPECT_FALSE(piece->is_alive());
        EXPECT_EQ(piece->attrib(), nullptr);
        EXPECT_EQ(history_undo_count(), undo_count + 1);
      }
      EXPECT_TRUE(api_note_state().ok());
      EXPECT_TRUE(api_clear_history().ok());
      EXPECT_TRUE(p->is_alive());
      delete_tracked();
    }
  }
  set_split_method("deleting", nullptr);
}

// An application call that deletes a point, clears the history (or
// switches it off) and then fails, by an exception or a kernel error, is
// rolled back: the point the caller holds is alive and as it was, and the
// history as it was.
TEST_F(ModelIntegrityTest, AFailedCallThatClearedTheHistoryLeavesThePointAlive) {
  const struct {
    const char* name;
    bool throws;
  } endings[] = {{"throws", true}, {"raises a kernel error", false}};
  for (bool history : {true, false}) {
    for (const auto& r : history_requests) {
      for (const auto& e : endings) {
        SCOPED_TRACE(table_row(history_requests, r));
        SCOPED_TRACE(table_row(endings, e));
        SCOPED_TRACE(history ? "history on" : "history off");
        ASSERT_TRUE(history_set_enabled(history).ok());
        POINT* p = new POINT(position(1, 2, 3));
        track(p);
        add_named_attribute(p, "id", 7);
        new ATTRIB_GEN_STRING(p, "material", "steel");
        ASSERT_TRUE(api_note_state().ok());
        const std::string before = saved_text({p});
        const live_blocks counters = live_blocks::now();
        const int undo_count = history_undo_count();

        outcome request;
        bool threw = false;
        outcome call;
        try {
          call = api_application_call([&] {
            api_delete_entity(p);
            request = ask(r.request);
            if (e.throws) throw std::runtime_error("the call failed");
            sys_error(KERNEL_NO_MEMORY);
          });
        } catch (const std::runtime_error&) {
          threw = true;
        }
        EXPECT_EQ(threw, e.throws);
        EXPECT_EQ(call.error_number, e.throws ? 0 : KERNEL_NO_MEMORY);
        EXPECT_EQ(request.error_number, KERNEL_BAD_ARGUMENT);
        EXPECT_EQ(history_enabled(), history);
        ASSERT_TRUE(p->is_alive());
        EXPECT_EQ(saved_text({p}), before);
        EXPECT_EQ(describe(live_blocks::now()), describe(counters));
        EXPECT_EQ(history_undo_count(), undo_count);
        // Outside the call the same requests are carried out.
        EXPECT_TRUE(api_clear_history().ok());
        EXPECT_EQ(history_undo_count(), 0);
        delete_tracked();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Owners never form a cycle.

// A point `a` with an attribute `x`, which carries `y`, which carries `z`;
// `a` and `x` carry attributes whose merge moves or keeps them, so that a
// merge refused late would have changed something.
struct owner_tree {
  POINT* a = nullptr;
  ATTRIB_GEN_NAME* x = nullptr;
  ATTRIB_GEN_NAME* y = nullptr;
  ATTRIB_GEN_NAME* z = nullptr;

  void build() {
    a = new POINT(position(1, 2, 3));
    new ATTRIB_GEN_STRING(a, "finish", "matt", SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
    x = new ATTRIB_GEN_INTEGER(a, "x", 1, SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
    new ATTRIB_GEN_INTEGER(a, "count", 2, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_IGNORE);
    y = new ATTRIB_GEN_INTEGER(x, "y", 3, SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
    add_named_attribute(x, "on x", 4);
    z = new ATTRIB_GEN_INTEGER(y, "z", 5, SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
  }
  // 'a', 'x', 'y' or 'z'.
  ENTITY* pick(char which) const {
    ENTITY* const all[] = {a, x, y, z};
    return which == 'a' ? a : all[which - 'x' + 1];
  }
};

// A merge of an entity with one of its attributes, at any depth and either
// way round, is refused with KERNEL_BAD_ARGUMENT before anything changes:
// the model saves to the text it had, no block is made or freed, and the
// model can be deleted afterwards.
TEST_F(ModelIntegrityTest, AMergeWithAnAttributeOfItsOwnIsRefused) {
  const struct {
    const char* name;
    char remaining;
    char going;
  } merges[] = {
      {"into its own attribute", 'x', 'a'},
      {"into an attribute of its attribute", 'y', 'a'},
      {"into an attribute three levels down", 'z', 'a'},
      {"an attribute into its owner", 'a', 'x'},
      {"an attribute into its owner's owner", 'a', 'y'},
      {"an attribute of an attribute into that attribute", 'x', 'y'},
      {"an attribute into its attribute", 'y', 'z'},
  };
  for (bool history : {false, true}) {
    for (const auto& m : merges) {
      SCOPED_TRACE(table_row(merges, m));
      SCOPED_TRACE(history ? "history on" : "history off");
      ASSERT_TRUE(history_set_enabled(history).ok());
      owner_tree t;
      t.build();
      track(t.a);
      ASSERT_TRUE(api_note_state().ok());
      const std::string before = saved_text({t.a});
      const live_blocks counters = live_blocks::now();
      outcome merged = api_merge_entities(t.pick(m.remaining), t.pick(m.going));
      EXPECT_EQ(merged.error_number, KERNEL_BAD_ARGUMENT) << error_text(merged);
      EXPECT_EQ(saved_text({t.a}), before);
      EXPECT_EQ(describe(live_blocks::now()), describe(counters));
      EXPECT_TRUE(t.a->is_alive() && t.x->is_alive() && t.y->is_alive() && t.z->is_alive());
      EXPECT_EQ(t.x->owner(), t.a);
      EXPECT_EQ(t.z->owner(), t.y);
      delete_tracked();
    }
  }
}

// An attribute moved under itself or under one of its own attributes stays
// where it was, whether the move is made outside any call or inside one,
// and nothing is recorded; a move elsewhere still moves it.
TEST_F(ModelIntegrityTest, AMoveUnderItselfDoesNothing) {
  const struct {
    const char* name;
    char moved;
    char new_owner;
  } moves[] = {
      {"under itself", 'x', 'x'},
      {"under its attribute", 'x', 'y'},
      {"under an attribute of its attribute", 'x', 'z'},
      {"an inner attribute under itself", 'z', 'z'},
      {"an inner attribute under its attribute", 'y', 'z'},
  };
  history_set_enabled(true);
  for (bool inside_call : {false, true}) {
    for (const auto& m : moves) {
      SCOPED_TRACE(table_row(moves, m));
      SCOPED_TRACE(inside_call ? "inside a call" : "outside any call");
      owner_tree t;
      t.build();
      track(t.a);
      ASSERT_TRUE(api_note_state().ok());
      const std::string before = saved_text({t.a});
      const live_blocks counters = live_blocks::now();
      const int undo_count = history_undo_count();
      ATTRIB* moved = static_cast<ATTRIB*>(t.pick(m.moved));
      ENTITY* const owner = moved->owner();
      if (inside_call) {
        EXPECT_TRUE(api_application_call([&] { moved->move(t.pick(m.new_owner)); }).ok());
      } else {
        moved->move(t.pick(m.new_owner));
      }
      EXPECT_EQ(moved->owner(), owner);
      EXPECT_EQ(saved_text({t.a}), before);
      EXPECT_EQ(describe(live_blocks::now()), describe(counters));
      EXPECT_EQ(history_undo_count(), undo_count);
      // Moved under another owner, it goes.
      t.z->move(t.a);
      EXPECT_EQ(t.z->owner(), t.a);
      delete_tracked();
    }
  }
}

}  // namespace
