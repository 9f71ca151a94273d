// Allocation-failure sweeps: every outcome function of the component and
// every whole-model operation of the kernel runs on a fresh sample model
// with the n-th kernel allocation failing, n = 1, 2, ... until a run no
// longer reaches the failure. That is done once with a single failing
// allocation and once with every allocation failing from the n-th on, with
// the history off and on. After every failed run the call must report the
// error, the model must save to the text it saved to before the call, the
// live counters of kora_new and the free lists must be unchanged, and so
// must what the history can undo and redo. The number of injection points
// that made a call fail is printed for each operation.
#include <cstdio>
#include <memory>

#include "tests/reliability/reliability_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

struct sweep_context {
  sample_model model;
  std::string text;  // a saved text of the model, for restore
  // A failed restore leaves the list as it was, but growing it may have
  // given it more storage, which is the list's own until it is destroyed:
  // the cleanup releases it before the counters are compared.
  std::unique_ptr<ENTITY_LIST> restored{new ENTITY_LIST};
  ENTITY_LIST list;        // the model's points, for save
  ENTITY* made = nullptr;  // a copy or a split piece
  bool started = false;    // an extra start of the component is pending
};

struct sweep_op {
  const char* name;
  // The call makes no kernel allocation: it cannot fail for lack of memory,
  // and the sweep checks exactly that.
  bool allocation_free;
  bool needs_history;
  void (*prepare)(sweep_context& c);
  outcome (*run)(sweep_context& c);
  // Puts back what a successful (or failed) run leaves that the model's
  // deletion does not clean up.
  void (*cleanup)(sweep_context& c, const outcome& result);
};

void no_prepare(sweep_context&) {}
void no_cleanup(sweep_context&, const outcome&) {}

ATTRIB_GEN_NAME* generic_named(ENTITY* e, const char* name) { return find_named_attrib(e, name); }

// Changes made with the history on and closed as a state of their own.
void change_and_note(sweep_context& c) {
  ASSERT_TRUE(api_note_state().ok());
  static_cast<ATTRIB_GEN_INTEGER*>(generic_named(c.model.p, "integer"))->set_value(99);
  static_cast<ATTRIB_GEN_STRING*>(generic_named(c.model.p, "string"))->set_value("changed");
  generic_named(c.model.p, "real")->set_name("renamed");
  ASSERT_TRUE(add_named_attribute(c.model.p, "added", 4).ok());
  ASSERT_TRUE(remove_named_attribute(c.model.p, "plain").ok());
  ASSERT_TRUE(api_apply_transf(c.model.q, translate_transf(vector(1, 1, 1))).ok());
  ASSERT_TRUE(api_note_state().ok());
}

const sweep_op operations[] = {
    {"add_named_attribute(name)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new"); }, no_cleanup},
    {"remove_named_attribute(name)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "plain"); }, no_cleanup},
    {"add_named_attribute(int)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new", 5); }, no_cleanup},
    {"remove_named_attribute(int)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "int", 3); }, no_cleanup},
    {"add_named_logical_attribute", false, false, no_prepare,
     [](sweep_context& c) { return add_named_logical_attribute(c.model.p, "new", 0); }, no_cleanup},
    {"remove_named_logical_attribute", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_logical_attribute(c.model.p, "logical", 1); },
     no_cleanup},
    {"add_named_attribute(position)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new", position(3, 2, 1)); },
     no_cleanup},
    {"remove_named_attribute(position)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "pos", position(1, 1, 1)); },
     no_cleanup},
    {"add_named_attribute(real)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new", 0.25); }, no_cleanup},
    {"remove_named_attribute(real)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "real", 1.5); }, no_cleanup},
    {"add_named_attribute(string)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new", "new text"); },
     no_cleanup},
    {"remove_named_attribute(string)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "text", "value"); },
     no_cleanup},
    {"add_named_attribute(vector)", false, false, no_prepare,
     [](sweep_context& c) { return add_named_attribute(c.model.p, "new", vector(1, 0, 0)); },
     no_cleanup},
    {"remove_named_attribute(vector)", true, false, no_prepare,
     [](sweep_context& c) { return remove_named_attribute(c.model.p, "vec", vector(0, 0, 1)); },
     no_cleanup},
    {"api_initialize_generic_attributes", true, false, no_prepare,
     [](sweep_context&) { return api_initialize_generic_attributes(); },
     [](sweep_context&, const outcome& result) {
       if (result.ok()) {
         EXPECT_TRUE(api_terminate_generic_attributes().ok());
       }
     }},
    {"api_terminate_generic_attributes", true, false,
     [](sweep_context& c) {
       ASSERT_TRUE(api_initialize_generic_attributes().ok());
       c.started = true;
     },
     [](sweep_context&) { return api_terminate_generic_attributes(); },
     [](sweep_context&, const outcome& result) {
       if (!result.ok()) {
         EXPECT_TRUE(api_terminate_generic_attributes().ok());
       }
     }},
    {"save", false, false,
     [](sweep_context& c) {
       for (ENTITY* e : c.model.tops()) c.list.add(e);
     },
     [](sweep_context& c) {
       char* text = nullptr;
       size_t length = 0;
       outcome result = api_save_entity_list_text(c.list, save_version_current(), text, length);
       if (!result.ok()) {
         EXPECT_EQ(text, nullptr);
       }
       kora_delete(text);
       return result;
     },
     no_cleanup},
    {"restore", false, false, [](sweep_context& c) { c.text = saved_text(c.model.tops()); },
     [](sweep_context& c) {
       return api_restore_entity_list_text(c.text.data(), c.text.size(), *c.restored);
     },
     [](sweep_context& c, const outcome& result) {
       if (result.ok()) return;
       EXPECT_EQ(c.restored->count(), 0);
       c.restored.reset(new ENTITY_LIST);
     }},
    {"restore, classes unknown", false, false,
     [](sweep_context& c) {
       c.text =
           "GATTR 200 4\n"
           "0 point i1 $1 r1 r2 r3 ;\n"
           "1 link_attrib-entity_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore "
           "s4:link $2 $3 $-1 $0 s2:$3 u3:end ;\n"
           "2 solid-point i0 r4 r5 r6 s4:cube ;\n"
           "3 point i0 r7 r8 r9 ;\n"
           "end\n";
     },
     [](sweep_context& c) {
       return api_restore_entity_list_text(c.text.data(), c.text.size(), *c.restored);
     },
     [](sweep_context& c, const outcome& result) {
       if (result.ok()) {
         EXPECT_EQ(saved_text({(*c.restored)[0]}), c.text);
         return;
       }
       EXPECT_EQ(c.restored->count(), 0);
       c.restored.reset(new ENTITY_LIST);
     }},
    {"copy", false, false, no_prepare,
     [](sweep_context& c) { return api_copy_entity(c.model.p, c.made); },
     [](sweep_context& c, const outcome& result) {
       if (!result.ok()) {
         EXPECT_EQ(c.made, nullptr);
       }
     }},
    {"split", false, false, no_prepare,
     [](sweep_context& c) { return api_split_entity(c.model.p, c.made); },
     [](sweep_context& c, const outcome& result) {
       if (!result.ok()) {
         EXPECT_EQ(c.made, nullptr);
       }
     }},
    {"merge", false, false, no_prepare,
     [](sweep_context& c) { return api_merge_entities(c.model.p, c.model.r); },
     [](sweep_context& c, const outcome& result) {
       // With the history off the merged point is destroyed at once.
       if (result.ok()) c.model.r = nullptr;
     }},
    {"transform", false, false, no_prepare,
     [](sweep_context& c) {
       transf t = translate_transf(vector(1, 2, 3)) * rotate_transf(0.5, vector(0, 0, 1));
       return api_apply_transf(c.model.p, t);
     },
     no_cleanup},
    {"undo", true, true, change_and_note, [](sweep_context&) { return api_undo(); }, no_cleanup},
    {"redo", true, true,
     [](sweep_context& c) {
       change_and_note(c);
       ASSERT_TRUE(api_undo().ok());
     },
     [](sweep_context&) { return api_redo(); }, no_cleanup},
};

class FaultSweepTest : public reliability_test {
 protected:
  struct sweep_figures {
    int points = 0;    // runs that failed at the injected allocation
    int absorbed = 0;  // runs that reached it and still succeeded
    bool completed = false;
  };

  // One run of `op` with allocation n failing; fills in the figures.
  void run_once(const sweep_op& op, long n, bool from_then_on, const std::string& label,
                sweep_figures& figures) {
    const live_blocks empty = live_blocks::now();
    {
      sweep_context c;
      run_in(c, op, n, from_then_on, label, figures);
    }
    EXPECT_EQ(describe(live_blocks::now()), describe(empty)) << label << ": left behind";
  }

  void run_in(sweep_context& c, const sweep_op& op, long n, bool from_then_on,
              const std::string& label, sweep_figures& figures) {
    build_sample_model(c.model);
    if (history_enabled() && !op.needs_history) {
      // Something to redo, which a failed call must not forget.
      change_and_note(c);
      ASSERT_TRUE(api_undo().ok()) << label;
    }
    op.prepare(c);
    const std::string before = saved_text(c.model.tops());
    const live_blocks counters = live_blocks::now();
    const int undo = history_undo_count();
    const int redo = history_redo_count();

    kernel_fail_allocation(n, KERNEL_NO_MEMORY, from_then_on);
    const outcome result = op.run(c);
    const bool reached = kernel_allocations_since_arming() >= n;
    kernel_fail_allocation(0, 0, false);

    if (!reached) {
      EXPECT_TRUE(result.ok()) << label << ": " << error_text(result);
      figures.completed = true;
    } else if (result.ok()) {
      ++figures.absorbed;
    } else {
      ++figures.points;
      EXPECT_EQ(result.error_number, KERNEL_NO_MEMORY) << label << ": " << error_text(result);
      EXPECT_EQ(saved_text(c.model.tops()), before) << label;
      op.cleanup(c, result);
      EXPECT_EQ(describe(live_blocks::now()), describe(counters)) << label;
      EXPECT_EQ(history_undo_count(), undo) << label;
      EXPECT_EQ(history_redo_count(), redo) << label;
    }
    if (result.ok()) op.cleanup(c, result);

    std::vector<ENTITY*> tops = c.model.tops();
    if (c.made != nullptr) tops.push_back(c.made);
    for (int i = 0; i < c.restored->count(); ++i) {
      if ((*c.restored)[i]->owner() == nullptr) tops.push_back((*c.restored)[i]);
    }
    add_referenced_tops(tops);
    for (ENTITY* e : tops) {
      if (!e->is_alive()) continue;
      EXPECT_TRUE(api_delete_entity(e).ok()) << label;
    }
    api_clear_history();
  }

  void sweep(const sweep_op& op, bool history, bool from_then_on) {
    history_set_enabled(history);
    const std::string label = std::string(op.name) + (history ? ", history on" : ", history off") +
                              (from_then_on ? ", failing from then on" : ", failing once");
    sweep_figures figures;
    long n = 1;
    for (; n <= 20000 && !figures.completed; ++n) {
      run_once(op, n, from_then_on, label + ", n = " + std::to_string(n), figures);
      if (HasFatalFailure()) return;
    }
    history_set_enabled(false);
    EXPECT_TRUE(figures.completed) << label << ": never completed";
    std::printf("fault sweep: %-34s %-12s %-13s %4d injection points, %d absorbed\n", op.name,
                history ? "history on" : "history off", from_then_on ? "from then on" : "once",
                figures.points, figures.absorbed);
    if (op.allocation_free) {
      EXPECT_EQ(figures.points + figures.absorbed, 0) << label << ": it allocated";
      return;
    }
    EXPECT_GT(figures.points, 0) << label << ": no injection point made it fail";
  }

  void sweep_all_modes(const sweep_op& op) {
    for (bool history : {false, true}) {
      if (op.needs_history && !history) continue;
      for (bool from_then_on : {false, true}) sweep(op, history, from_then_on);
    }
  }
};

// One test per group, so that a failing operation is named by ctest.
TEST_F(FaultSweepTest, NamedFunctions) {
  for (const sweep_op& op : operations) {
    SCOPED_TRACE(table_row(operations, op));
    if (std::string(op.name).find("named") == std::string::npos) continue;
    sweep_all_modes(op);
  }
}

TEST_F(FaultSweepTest, StartAndStop) {
  for (const sweep_op& op : operations) {
    SCOPED_TRACE(table_row(operations, op));
    if (std::string(op.name).find("generic_attributes") == std::string::npos) continue;
    sweep_all_modes(op);
  }
}

TEST_F(FaultSweepTest, KernelOperations) {
  for (const sweep_op& op : operations) {
    SCOPED_TRACE(table_row(operations, op));
    std::string name = op.name;
    if (name.find("named") != std::string::npos) continue;
    if (name.find("generic_attributes") != std::string::npos) continue;
    sweep_all_modes(op);
  }
}

}  // namespace
