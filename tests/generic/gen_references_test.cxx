// Entity references (ATTRIB_GEN_ENTITY, ATTRIB_GEN_POINTER) whose target
// leaves the model: by delete with the history on or off, by a history that
// forgets the loss, by a merge, or with the owner of an attribute that is
// referred to. The reference then reads as none everywhere, and undo brings
// it back. Run under AddressSanitizer, a read of freed memory fails these
// tests even where an assertion would not.
#include <algorithm>
#include <cstring>
#include <functional>

#include "gen_support.hxx"

namespace {

class GenReferenceTest : public GenericTest {
 protected:
  void TearDown() override {
    history_set_enabled(true);
    GenericTest::TearDown();
  }
};

ENTITY* value_of(const ATTRIB_GEN_NAME* a) {
  if (is_ATTRIB_GEN_ENTITY(a)) return static_cast<const ATTRIB_GEN_ENTITY*>(a)->value();
  return static_cast<const ATTRIB_GEN_POINTER*>(a)->value();
}

ATTRIB_GEN_NAME* make_reference(bool entity_class, ENTITY* owner, ENTITY* target,
                                trans_action trans = TRANS_IGNORE) {
  if (entity_class)
    return new ATTRIB_GEN_ENTITY(owner, "ref", target, SPLIT_COPY, MERGE_KEEP_KEPT, trans);
  return new ATTRIB_GEN_POINTER(owner, "ref", target, SPLIT_COPY, MERGE_KEEP_KEPT, trans);
}

// How the target leaves the model.
struct departure {
  const char* name;
  bool history;  // history on while it happens
  bool undoable;
  // Makes the target leave; `target` is the referenced entity and
  // `target_top` the top-level entity it belongs to.
  std::function<void(ENTITY* target_top, GenericTest& t)> leave;
};

TEST_F(GenReferenceTest, AReferenceToWhatLeftTheModelReadsAsNone) {
  const departure departures[] = {
      {"deleted, history on", true, true,
       [](ENTITY* top, GenericTest&) { ASSERT_TRUE(api_delete_entity(top).ok()); }},
      {"deleted, history off", false, false,
       [](ENTITY* top, GenericTest&) { ASSERT_TRUE(api_delete_entity(top).ok()); }},
      {"deleted, then the history cleared", true, false,
       [](ENTITY* top, GenericTest&) {
         ASSERT_TRUE(api_delete_entity(top).ok());
         api_clear_history();
       }},
      {"merged away", true, true,
       [](ENTITY* top, GenericTest&) {
         POINT* remaining = new POINT(position(7, 7, 7));
         ASSERT_TRUE(api_merge_entities(remaining, top).ok());
         api_delete_entity(remaining);
       }},
  };
  for (bool entity_class : {true, false}) {
    for (bool to_attribute : {false, true}) {
      for (const departure& d : departures) {
        SCOPED_TRACE(std::string(entity_class ? "ATTRIB_GEN_ENTITY" : "ATTRIB_GEN_POINTER") +
                     (to_attribute ? " to an attribute, " : " to a point, ") + d.name);
        history_set_enabled(d.history);
        // Everything here is deleted at the end of the case, and the history
        // cleared, so nothing is tracked by the fixture.
        POINT* owner = new POINT(position(0, 0, 0));
        POINT* top = new POINT(position(1, 1, 1));
        ENTITY* target = top;
        if (to_attribute) target = new ATTRIB_GEN_INTEGER(top, "held", 5);
        ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, target, TRANS_APPLY);
        ASSERT_EQ(value_of(ref), target);
        ASSERT_TRUE(api_note_state().ok() || !d.history);

        d.leave(top, *this);
        if (d.history) {
          ASSERT_TRUE(api_note_state().ok());
        }
        EXPECT_EQ(value_of(ref), nullptr);
        // A new point may take the freed block: the reference must not
        // become it.
        POINT* newcomer = new POINT(position(2, 2, 2));
        EXPECT_EQ(value_of(ref), nullptr);
        ASSERT_TRUE(api_apply_transf(owner, translate_transf(vector(0, 0, 5))).ok());
        EXPECT_EQ(point_text(newcomer), coords_text(2, 2, 2)) << "an unrelated point moved";
        EXPECT_NE(printed([&](FILE* fp) { ref->debug_ent(fp); }).find("value"), std::string::npos);
        const std::string text = save_text({owner}, 200);
        EXPECT_NE(text.find(" s3:ref $-1 ;"), std::string::npos) << text;
        ENTITY* copy = nullptr;
        ASSERT_TRUE(api_copy_entity(owner, copy).ok());
        EXPECT_EQ(value_of(find_named_attrib(copy, "ref")), nullptr);

        if (d.undoable) {
          ASSERT_TRUE(api_note_state().ok());
          ASSERT_TRUE(api_undo().ok());  // the copy, the transform and the newcomer
          ASSERT_TRUE(api_undo().ok());  // the departure
          EXPECT_EQ(value_of(ref), target) << "undo brings the same entity back";
          EXPECT_EQ(save_text({owner}, 200).find(" s3:ref $-1 ;"), std::string::npos);
          ASSERT_TRUE(api_redo().ok());
          EXPECT_EQ(value_of(ref), nullptr) << "redo clears it again";
          ASSERT_TRUE(api_undo().ok());
          EXPECT_EQ(value_of(ref), target);
        }
        // Deleting the model must leave nothing behind (TearDown checks).
        // Only an undone departure leaves the target to delete: otherwise
        // it is freed already. What is out of the model now (undone) goes
        // with the first delete, so the living are gathered first.
        ENTITY* target_top = d.undoable ? top : nullptr;
        std::vector<ENTITY*> alive;
        for (ENTITY* e :
             {static_cast<ENTITY*>(owner), target_top, static_cast<ENTITY*>(newcomer), copy}) {
          if (e != nullptr && e->is_alive()) alive.push_back(e);
        }
        for (ENTITY* e : alive) EXPECT_TRUE(api_delete_entity(e).ok());
        api_clear_history();
        history_set_enabled(true);
      }
    }
  }
}

// The reference survives the referring attribute's own life: a referring
// attribute that is lost and brought back by undo still follows its target.
TEST_F(GenReferenceTest, AReferrerBroughtBackByUndoStillFollowsItsTarget) {
  for (bool entity_class : {true, false}) {
    SCOPED_TRACE(entity_class ? "ATTRIB_GEN_ENTITY" : "ATTRIB_GEN_POINTER");
    POINT* owner = make_point(0, 0, 0);
    // The target is deleted and destroyed here, so it is not tracked; the
    // other point's delete is undone.
    POINT* target = new POINT(position(1, 0, 0));
    POINT* other = make_point(2, 0, 0);
    ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, target);
    ASSERT_TRUE(api_note_state().ok());
    if (entity_class)
      static_cast<ATTRIB_GEN_ENTITY*>(ref)->set_value(other);
    else
      static_cast<ATTRIB_GEN_POINTER*>(ref)->set_value(other);
    ASSERT_TRUE(api_note_state().ok());
    ASSERT_TRUE(api_delete_entity(other).ok());
    EXPECT_EQ(value_of(ref), nullptr);
    ASSERT_TRUE(api_note_state().ok());
    ASSERT_TRUE(api_undo().ok());
    ASSERT_TRUE(api_undo().ok());
    EXPECT_EQ(value_of(ref), target);
    // Back on the first target, the reference follows it and not the other.
    ASSERT_TRUE(api_delete_entity(target).ok());
    EXPECT_EQ(value_of(ref), nullptr);
    api_clear_history();
    EXPECT_EQ(value_of(ref), nullptr);
    EXPECT_NE(save_text({owner}, 200).find(" s3:ref $-1 ;"), std::string::npos);
  }
}

// A referrer made with no value is given one later: the state its backup
// keeps (no value) must still let an undo take the reference off the
// target's watch, and forgetting that backup must leave the target's watch
// sound. Under AddressSanitizer a watch left with a freed entry fails this.
TEST_F(GenReferenceTest, AReferrerMadeWithoutAValueUndoesTheValueItIsGivenLater) {
  for (bool entity_class : {true, false}) {
    SCOPED_TRACE(entity_class ? "ATTRIB_GEN_ENTITY" : "ATTRIB_GEN_POINTER");
    POINT* owner = make_point(0, 0, 0);
    POINT* target = make_point(1, 0, 0);
    ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, nullptr);
    ASSERT_TRUE(api_note_state().ok());
    if (entity_class)
      static_cast<ATTRIB_GEN_ENTITY*>(ref)->set_value(target);
    else
      static_cast<ATTRIB_GEN_POINTER*>(ref)->set_value(target);
    EXPECT_EQ(value_of(ref), target);
    ASSERT_TRUE(api_note_state().ok());
    ASSERT_TRUE(api_undo().ok());
    EXPECT_EQ(value_of(ref), nullptr);
    ASSERT_TRUE(api_redo().ok());
    EXPECT_EQ(value_of(ref), target);
    ASSERT_TRUE(api_undo().ok());
    // Deleting the target forgets the redo side, and with it the backup
    // that holds the reference to the target; the referrer, on none, is
    // not changed.
    ASSERT_TRUE(api_delete_entity(target).ok());
    ASSERT_TRUE(api_note_state().ok());
    EXPECT_EQ(value_of(ref), nullptr);
    EXPECT_NE(save_text({owner}, 200).find(" s3:ref $-1 ;"), std::string::npos);
    ASSERT_TRUE(api_undo().ok());
    EXPECT_TRUE(target->is_alive());
    EXPECT_EQ(value_of(ref), nullptr);
    // Given the target again, it follows it out of the model and back.
    if (entity_class)
      static_cast<ATTRIB_GEN_ENTITY*>(ref)->set_value(target);
    else
      static_cast<ATTRIB_GEN_POINTER*>(ref)->set_value(target);
    ASSERT_TRUE(api_note_state().ok());
    ASSERT_TRUE(api_delete_entity(target).ok());
    ASSERT_TRUE(api_note_state().ok());
    EXPECT_EQ(value_of(ref), nullptr);
    ASSERT_TRUE(api_undo().ok());
    EXPECT_EQ(value_of(ref), target);
  }
}

// A referrer that has come to hold nothing, whichever way, is destroyed
// with no trace left on its former target: the target's destruction, after
// the referrer's, touches no freed memory (AddressSanitizer checks that)
// and a new referrer follows the target as before.
TEST_F(GenReferenceTest, AReferrerThatHoldsNothingLeavesNoWatchWhenDestroyed) {
  struct emptying {
    const char* name;
    // Makes `ref`, on `target`, hold nothing; `target` stays in the model.
    std::function<void(ATTRIB_GEN_NAME* ref, bool entity_class)> empty;
  };
  const auto set = [](ATTRIB_GEN_NAME* ref, bool entity_class, ENTITY* value) {
    if (entity_class)
      static_cast<ATTRIB_GEN_ENTITY*>(ref)->set_value(value);
    else
      static_cast<ATTRIB_GEN_POINTER*>(ref)->set_value(value);
  };
  const emptying ways[] = {
      {"set to none", [&](ATTRIB_GEN_NAME* ref, bool c) { set(ref, c, nullptr); }},
      {"undo to a state without a value",
       [&](ATTRIB_GEN_NAME* ref, bool c) {
         set(ref, c, nullptr);
         ASSERT_TRUE(api_note_state().ok());
         ASSERT_TRUE(api_undo().ok());
         ASSERT_TRUE(api_redo().ok());
       }},
  };
  for (const emptying& way : ways) {
    for (bool entity_class : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (entity_class ? ", ATTRIB_GEN_ENTITY" : ", POINTER"));
      POINT* owner = make_point(0, 0, 0);
      // The target is deleted and destroyed here, so it is not tracked.
      POINT* target = new POINT(position(1, 0, 0));
      ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, target);
      ASSERT_TRUE(api_note_state().ok());
      way.empty(ref, entity_class);
      ASSERT_EQ(value_of(ref), nullptr);
      ref->lose();
      api_clear_history();  // destroys the referrer
      ATTRIB_GEN_NAME* again = make_reference(entity_class, owner, target);
      EXPECT_EQ(value_of(again), target);
      ASSERT_TRUE(api_delete_entity(target).ok());
      EXPECT_EQ(value_of(again), nullptr);
      api_clear_history();  // destroys the target
      EXPECT_EQ(value_of(again), nullptr);
    }
  }
}

// A lost entity given as the value is taken as none.
TEST_F(GenReferenceTest, ALostEntityGivenAsTheValueIsNone) {
  for (bool entity_class : {true, false}) {
    POINT* owner = make_point(0, 0, 0);
    POINT* gone = make_point(1, 0, 0);
    ASSERT_TRUE(api_delete_entity(gone).ok());  // kept by the history
    ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, gone);
    EXPECT_EQ(value_of(ref), nullptr) << entity_class;
  }
}

// A reference to an attribute of an entity outside the copy: the copy refers
// to that same attribute, saves and restores; when the attribute's owner is
// copied too, the copy refers to the attribute's copy.
TEST_F(GenReferenceTest, ACopyOfAReferenceToAnAttributeNeverMakesAnOwnerlessCopy) {
  POINT* owner = make_point(0, 0, 0);
  POINT* holder = make_point(1, 0, 0);
  ATTRIB_GEN_INTEGER* held = new ATTRIB_GEN_INTEGER(holder, "held", 5);
  ATTRIB_GEN_ENTITY* ref = new ATTRIB_GEN_ENTITY(owner, "ref", held, SPLIT_COPY);

  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(owner, copy).ok());
  track(copy);
  ATTRIB_GEN_NAME* copied = find_named_attrib(copy, "ref");
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(value_of(copied), held);
  std::vector<ENTITY*> restored = restore_text(save_text({copy}, 200));
  ATTRIB_GEN_NAME* restored_ref = find_named_attrib(first_top_level(restored), "ref");
  ASSERT_NE(restored_ref, nullptr);
  ENTITY* restored_held = value_of(restored_ref);
  ASSERT_NE(restored_held, nullptr);
  EXPECT_TRUE(is_ATTRIB_GEN_INTEGER(restored_held));
  EXPECT_NE(restored_held->owner(), nullptr);

  // A split with SPLIT_COPY: the new piece refers to the same attribute.
  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(owner, piece).ok());
  track(piece);
  EXPECT_EQ(value_of(find_named_attrib(piece, "ref")), held);
  EXPECT_EQ(value_of(ref), held);

  // A reference to an attribute of the copied entity itself follows the copy.
  ATTRIB_GEN_INTEGER* own = new ATTRIB_GEN_INTEGER(owner, "own", 1);
  new ATTRIB_GEN_ENTITY(owner, "self", own);
  ENTITY* second = nullptr;
  ASSERT_TRUE(api_copy_entity(owner, second).ok());
  track(second);
  ENTITY* followed = value_of(find_named_attrib(second, "self"));
  ASSERT_NE(followed, nullptr);
  EXPECT_EQ(followed->owner(), second);
  EXPECT_NE(followed, own);
}

// A file's references restore to the entities they name, the restored model
// saves back to the very same text, and the references follow their
// targets.
TEST_F(GenReferenceTest, ARestoredFileSavesBackUnchangedAndItsReferencesFollowTheirTarget) {
  const std::string text =
      "GATTR 200 4\n"
      "0 point i2 $1 $2 r0 r0 r0 ;\n"
      "1 entity_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:e $3 ;\n"
      "2 pointer_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:p $3 ;\n"
      "3 point i0 r1 r2 r3 ;\n"
      "end\n";
  ENTITY_LIST restored;
  ASSERT_TRUE(api_restore_entity_list_text(text.data(), text.size(), restored).ok());
  ASSERT_EQ(restored.count(), 4);
  ENTITY* owner = restored[0];
  track(owner);
  EXPECT_EQ(value_of(find_named_attrib(owner, "e")), restored[3]);
  EXPECT_EQ(value_of(find_named_attrib(owner, "p")), restored[3]);
  EXPECT_EQ(save_text({owner}, 200), text);
  history_set_enabled(false);
  ASSERT_TRUE(api_delete_entity(restored[3]).ok());  // destroyed at once
  EXPECT_EQ(value_of(find_named_attrib(owner, "e")), nullptr);
  EXPECT_EQ(value_of(find_named_attrib(owner, "p")), nullptr);
}

// A file of an earlier build holds a "reference_watch" record on every
// referred-to entity: it reads, its references follow their targets, and the
// record itself is carried as it came.
TEST_F(GenReferenceTest, AFileWithWatchRecordsOfAnEarlierBuildReads) {
  const std::string text =
      "GATTR 200 4\n"
      "0 point i1 $1 r0 r0 r0 ;\n"
      "1 entity_attrib-name_attrib-gen-attrib i0 $0 @keep @keep_kept @ignore s1:e $2 ;\n"
      "2 point i1 $3 r1 r2 r3 ;\n"
      "3 reference_watch-attrib i0 $2 ;\n"
      "end\n";
  ENTITY_LIST restored;
  ASSERT_TRUE(api_restore_entity_list_text(text.data(), text.size(), restored).ok());
  ASSERT_EQ(restored.count(), 4);
  track(restored[0]);  // the target is deleted here
  EXPECT_EQ(value_of(find_named_attrib(restored[0], "e")), restored[2]);
  EXPECT_EQ(save_text({restored[0]}, 200), text);
  history_set_enabled(false);
  ASSERT_TRUE(api_delete_entity(restored[2]).ok());
  EXPECT_EQ(value_of(find_named_attrib(restored[0], "e")), nullptr);
}

// What an application may do to the chain of an entity that is referred to
// (hand every attribute over to another point, or lose them all) changes
// nothing about the references to it: they follow the entity itself, and
// only its own end clears them. Under AddressSanitizer a read of the freed
// target fails these cases even where an assertion would not.
TEST_F(GenReferenceTest, ChainOperationsOnTheTargetLeaveItsReferencesAlone) {
  static const struct {
    const char* name;
    bool move_all;  // move every attribute to another point; else lose them all
  } cases[] = {{"every attribute moved to another point", true}, {"every attribute lost", false}};
  for (const auto& c : cases) {
    for (bool entity_class : {true, false}) {
      SCOPED_TRACE(std::string(entity_class ? "ATTRIB_GEN_ENTITY, " : "ATTRIB_GEN_POINTER, ") +
                   c.name);
      history_set_enabled(false);
      POINT* owner = new POINT(position(0, 0, 0));
      POINT* target = new POINT(position(1, 0, 0));
      POINT* other = new POINT(position(2, 0, 0));
      new ATTRIB_GEN_INTEGER(target, "size", 3);
      ATTRIB_GEN_NAME* ref = make_reference(entity_class, owner, target);
      ATTRIB_GEN_NAME* second = make_reference(!entity_class, other, target);
      for (ATTRIB* a = target->attrib(); a != nullptr; a = target->attrib()) {
        if (c.move_all)
          a->move(other);
        else
          a->lose();
      }
      EXPECT_EQ(target->attrib(), nullptr);
      EXPECT_EQ(value_of(ref), target) << "the target is still in the model";
      EXPECT_EQ(value_of(second), target);
      // The other point going (with whatever was moved to it) leaves the
      // references to the target as they are.
      ASSERT_TRUE(api_delete_entity(other).ok());
      EXPECT_EQ(value_of(ref), target);
      EXPECT_EQ(save_text({owner}, 200).find(" s3:ref $-1 ;"), std::string::npos);
      // The target's own end clears them.
      ASSERT_TRUE(api_delete_entity(target).ok());
      EXPECT_EQ(value_of(ref), nullptr);
      EXPECT_NE(save_text({owner}, 200).find(" s3:ref $-1 ;"), std::string::npos);
      ASSERT_TRUE(api_delete_entity(owner).ok());
    }
  }
  history_set_enabled(true);
}

// Being referred to leaves no trace on the entity referred to: its chain
// holds what the application put there, a copy of it carries just that,
// and a save of the model holds only records of the classes the
// application made, at both versions.
TEST_F(GenReferenceTest, AReferredToEntityCarriesNothingOfTheComponents) {
  POINT* owner = make_point(0, 0, 0);
  POINT* target = make_point(1, 0, 0);
  ATTRIB_GEN_INTEGER* held = new ATTRIB_GEN_INTEGER(target, "held", 5);
  new ATTRIB_GEN_ENTITY(owner, "e", target);
  new ATTRIB_GEN_POINTER(owner, "p", target);
  new ATTRIB_GEN_ENTITY(owner, "ea", held);
  new ATTRIB_GEN_POINTER(target, "back", owner);
  new ATTRIB_GEN_REAL(target, "w", 2.5);
  const std::vector<ATTRIB*> chain = all_attribs(target);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(find_attrib(target), held);

  ENTITY* copy = nullptr;
  ASSERT_TRUE(api_copy_entity(target, copy).ok());
  track(copy);
  std::vector<std::string> classes;
  for (ATTRIB* a : all_attribs(copy)) classes.push_back(a->type_name());
  EXPECT_EQ(classes, (std::vector<std::string>{"integer_attrib", "pointer_attrib", "real_attrib"}));

  const std::vector<std::string> made = {"point", "entity_attrib", "pointer_attrib",
                                         "integer_attrib", "real_attrib"};
  for (int version : {199, 200}) {
    const std::string text = save_text({owner}, version);
    // Each record is "index classes fields ;", the classes most derived first.
    size_t records = 0;
    for (size_t at = text.find('\n') + 1; at < text.size() && text.compare(at, 3, "end") != 0;
         at = text.find('\n', at) + 1) {
      size_t name_at = text.find(' ', at) + 1;
      std::string name = text.substr(name_at, text.find_first_of("- ", name_at) - name_at);
      EXPECT_NE(std::find(made.begin(), made.end(), name), made.end())
          << "record of class " << name << " at version " << version;
      ++records;
    }
    EXPECT_EQ(records, 8u) << text;  // two points and six attributes
  }
}

// Each class is ATTRIB_GEN_NAME and one entity pointer, as an application
// compiled against the classes lays them out.
struct entity_attrib_layout : ATTRIB_GEN_NAME {
  ENTITY* value;
};
static_assert(sizeof(ATTRIB_GEN_ENTITY) == sizeof(entity_attrib_layout),
              "ATTRIB_GEN_ENTITY is ATTRIB_GEN_NAME and one pointer");
static_assert(sizeof(ATTRIB_GEN_POINTER) == sizeof(entity_attrib_layout),
              "ATTRIB_GEN_POINTER is ATTRIB_GEN_NAME and one pointer");

}  // namespace
