// ATTRIB_GEN_NAME: every action value against the owner change it governs,
// the merge of two entities carrying the same name, the finders, set_name,
// the save record of the actions and name, and the debug print.
#include <cstring>

#include "gen_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

using GenNameTest = GenericTest;

// ---------------------------------------------------------------------------
// Custom functions for the tables. Each leaves a trace of its call.

int custom_calls = 0;
// The value -1 stands for no call yet, since the kernel passes 0 or 1. A test has to check
// custom_calls as well, because -1 also counts as nonzero.
int custom_owner_lost = -1;
double custom_moved_z = 0.0;

// Marks the new piece with an attribute of its own.
void mark_piece(ATTRIB_GEN_NAME*, ENTITY* new_entity) {
  // The count is what tells a custom action that ran from one that found no function and left the
  // attribute alone.
  ++custom_calls;
  // The mark is attached to the new piece and not to the old owner, so finding it there also shows
  // that the function was handed the right entity.
  new ATTRIB_GEN_NAME(new_entity, "act_split_custom_mark");
}
void note_merge(ATTRIB_GEN_NAME*, ENTITY*, int owner_lost) {
  ++custom_calls;
  // Only the flag is recorded. The function leaves the attribute where it is, so the custom rows
  // of the merge table show what happens to it without any help from the function.
  custom_owner_lost = owner_lost;
}
void note_trans(ATTRIB_GEN_NAME*, const transf& t) {
  ++custom_calls;
  // The z component is enough, because the transform table moves its point by (0, 0, 5) and
  // expects 5 here.
  custom_moved_z = t.translation().z();
}

// Fills the function table that custom actions consult by attribute name. The three calls for
// "act_custom" each set one function under the same name, so one attribute name serves the split,
// merge and transform tables.
void register_action_functions() {
  set_split_method("act_custom", mark_piece);
  set_merge_method("act_custom", note_merge);
  set_trans_method("act_custom", note_trans);
  // An entry with only a merge function: its split and transform are null.
  set_merge_method("act_custom_partial", note_merge);
  // This gives the name an entry whose split function is null. The merge table uses it as the
  // entry without a merge function, and mark_piece uses the same name for its mark.
  set_split_method("act_split_custom_mark", nullptr);
}

// Has to run before each row. The trace variables are shared by the whole file, and a call counted
// in one row would otherwise spoil the expected count of the next.
void reset_custom_trace() {
  custom_calls = 0;
  custom_owner_lost = -1;
  custom_moved_z = 0.0;
}

// ---------------------------------------------------------------------------

TEST_F(GenNameTest, SplitByAction) {
  // The functions must be registered before the loop, since the custom rows depend on an entry
  // being found under the attribute's name.
  keep(register_action_functions);
  // The counts are those of attributes with the row's name on each side after the split. Values
  // outside the enumeration behave as SPLIT_KEEP: 4, -1 and 1 << 30 all leave one on the owner and
  // none on the piece. The large value is paired with "act_custom", so a mistaken dispatch to the
  // registered function would show as a call.
  static const struct {
    const char* name;
    int action;
    const char* attribute_name;
    size_t on_owner, on_piece;
    int calls;
  } cases[] = {
      {"lose", SPLIT_LOSE, "act", 0, 0, 0},
      {"keep", SPLIT_KEEP, "act", 1, 0, 0},
      {"copy", SPLIT_COPY, "act", 1, 1, 0},
      {"custom with a function", SPLIT_CUSTOM, "act_custom", 1, 0, 1},
      {"custom, entry without split function", SPLIT_CUSTOM, "act_custom_partial", 1, 0, 0},
      {"custom, no entry", SPLIT_CUSTOM, "act_unregistered", 1, 0, 0},
      {"one past the last", 4, "act", 1, 0, 0},
      {"negative", -1, "act", 1, 0, 0},
      {"large", 1 << 30, "act_custom", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    reset_custom_trace();
    POINT* p = make_point(0, 0, 0);
    // The merge and transform actions are both "lose", so a split that consulted either of them by
    // mistake would remove the attribute from the owner.
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, c.attribute_name, split_action(c.action),
                                             MERGE_LOSE, TRANS_LOSE);
    ENTITY* piece = nullptr;
    ASSERT_TRUE(api_split_entity(p, piece).ok()) << c.name;
    track(piece);
    EXPECT_EQ(named_attribs(p, c.attribute_name).size(), c.on_owner) << c.name;
    EXPECT_EQ(named_attribs(piece, c.attribute_name).size(), c.on_piece) << c.name;
    EXPECT_EQ(custom_calls, c.calls) << c.name;
    // mark_piece adds one mark per call, so the number of marks on the piece must equal the number
    // of calls, including zero for rows where no function may run.
    EXPECT_EQ(named_attribs(piece, "act_split_custom_mark").size(), size_t(c.calls)) << c.name;
    if (c.on_owner == 1) {
      // The owner must still hold the very same object. Comparing the count alone would miss an
      // original replaced by a copy.
      EXPECT_EQ(named_attribs(p, c.attribute_name)[0], a) << c.name;
    }
    if (c.on_piece == 1) {
      ATTRIB_GEN_NAME* copy = named_attribs(piece, c.attribute_name)[0];
      EXPECT_NE(copy, a) << c.name;
      // This compares the two pointers, not the texts. A shared pointer would leave one attribute
      // reading the other's storage after a rename or a loss.
      EXPECT_NE(copy->name(), a->name()) << c.name << ": separate name storage";
      EXPECT_EQ(copy->split_action(), a->split_action()) << c.name;
      EXPECT_EQ(copy->merge_action(), a->merge_action()) << c.name;
      EXPECT_EQ(copy->trans_action(), a->trans_action()) << c.name;
      EXPECT_FALSE(is_ATTRIB_GEN_INTEGER(copy)) << c.name << ": same class, not another";
      EXPECT_EQ(copy->identity(), a->identity()) << c.name;
    }
  }
}

// Runs one attribute through api_merge_entities from each side. An action outside the enumeration,
// or a custom one without a merge function, behaves as MERGE_KEEP_KEPT: the attribute stays if it
// is on the remaining entity and does not move over if it is on the going one.
TEST_F(GenNameTest, MergeByActionAndSide) {
  keep(register_action_functions);
  // `on_remaining`: the attribute starts on the entity that remains (the
  // kernel tells it owner_lost = 0), else on the one that goes (1). The
  // result is whether the remaining entity carries it afterwards.
  static const struct {
    const char* name;
    int action;
    const char* attribute_name;
    bool on_remaining;
    bool ends_on_remaining;
    int calls;
  } cases[] = {
      {"lose, remaining", MERGE_LOSE, "act", true, false, 0},
      {"lose, going", MERGE_LOSE, "act", false, false, 0},
      {"keep kept, remaining", MERGE_KEEP_KEPT, "act", true, true, 0},
      {"keep kept, going", MERGE_KEEP_KEPT, "act", false, false, 0},
      {"keep lost, remaining", MERGE_KEEP_LOST, "act", true, false, 0},
      {"keep lost, going", MERGE_KEEP_LOST, "act", false, true, 0},
      {"keep one, remaining", MERGE_KEEP_ONE, "act", true, true, 0},
      {"keep one, going", MERGE_KEEP_ONE, "act", false, true, 0},
      {"keep all, remaining", MERGE_KEEP_ALL, "act", true, true, 0},
      {"keep all, going", MERGE_KEEP_ALL, "act", false, true, 0},
      {"custom, remaining", MERGE_CUSTOM, "act_custom", true, true, 1},
      {"custom, going: never moved", MERGE_CUSTOM, "act_custom", false, false, 1},
      {"custom without entry, remaining", MERGE_CUSTOM, "act_none", true, true, 0},
      {"custom without entry, going", MERGE_CUSTOM, "act_none", false, false, 0},
      {"custom, entry without merge function, remaining", MERGE_CUSTOM,
       "act_split_custom_mark", true, true, 0},
      {"custom, entry without merge function, going", MERGE_CUSTOM, "act_split_custom_mark",
       false, false, 0},
      {"out of range, remaining", 6, "act", true, true, 0},
      {"out of range, going", 6, "act", false, false, 0},
      {"negative, going", -5, "act", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    reset_custom_trace();
    POINT* remaining = make_point(0, 0, 0);
    POINT* going = make_point(1, 0, 0);
    // The owner is chosen by the row, and everything else is the same for both sides, so a
    // differing result can only come from the side.
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(c.on_remaining ? remaining : going,
                                             c.attribute_name, SPLIT_LOSE,
                                             merge_action(c.action), TRANS_LOSE);
    // The first argument is the entity that remains. After this call the test looks only at that
    // one.
    ASSERT_TRUE(api_merge_entities(remaining, going).ok()) << c.name;
    std::vector<ATTRIB_GEN_NAME*> found = named_attribs(remaining, c.attribute_name);
    // A fatal check, because found[0] below needs exactly one element. The attribute is only
    // compared by address from here on, as the rows that lose it leave nothing to read.
    ASSERT_EQ(found.size(), c.ends_on_remaining ? 1u : 0u) << c.name;
    if (c.ends_on_remaining) {
      EXPECT_EQ(found[0], a) << c.name << ": moved, not copied";
    }
    EXPECT_EQ(custom_calls, c.calls) << c.name;
    if (c.calls > 0) {
      // An attribute on the remaining entity gets owner_lost = 0 and one on the going entity a
      // nonzero value. The check is limited to rows with a call, since without one the variable
      // still holds its reset value of -1.
      EXPECT_EQ(custom_owner_lost != 0, !c.on_remaining) << c.name;
    }
  }
}

// Both entities carry an attribute of the same name and merge action.
TEST_F(GenNameTest, MergeOfTwoAttributesOfOneName) {
  // A sits on the remaining entity and B on the going one. With both present MERGE_KEEP_ONE leaves
  // A and drops B, but with B alone it moves B over, which is where it differs from
  // MERGE_KEEP_KEPT.
  static const struct {
    const char* name;
    merge_action action;
    bool remaining_has_one;
    const char* expected;  // which attributes the remaining entity ends with
  } cases[] = {
      {"keep kept", MERGE_KEEP_KEPT, true, "A"},
      {"keep lost", MERGE_KEEP_LOST, true, "B"},
      {"keep one", MERGE_KEEP_ONE, true, "A"},
      {"keep all", MERGE_KEEP_ALL, true, "A B"},
      {"lose", MERGE_LOSE, true, ""},
      {"keep kept, only B", MERGE_KEEP_KEPT, false, ""},
      {"keep lost, only B", MERGE_KEEP_LOST, false, "B"},
      {"keep one, only B", MERGE_KEEP_ONE, false, "B"},
      {"keep all, only B", MERGE_KEEP_ALL, false, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* remaining = make_point(0, 0, 0);
    POINT* going = make_point(1, 0, 0);
    // With no A the pointer is null, which matches no attribute found later, so the letter A
    // cannot appear in the result by accident.
    ATTRIB_GEN_NAME* a =
        c.remaining_has_one ? new ATTRIB_GEN_NAME(remaining, "twin", SPLIT_KEEP, c.action)
                            : nullptr;
    ATTRIB_GEN_NAME* b = new ATTRIB_GEN_NAME(going, "twin", SPLIT_KEEP, c.action);
    ASSERT_TRUE(api_merge_entities(remaining, going).ok()) << c.name;
    std::string ends;
    for (ATTRIB_GEN_NAME* x : named_attribs(remaining, "twin")) {
      if (!ends.empty()) ends += " ";
      // The letters are joined in the order the finder returns them, so "A B" also requires the
      // moved attribute to come after the one already there. A question mark would reveal an
      // object that is neither of the two, such as a copy.
      ends += x == a ? "A" : x == b ? "B" : "?";
    }
    EXPECT_EQ(ends, c.expected) << c.name;
  }
}

// MERGE_KEEP_ONE looks for the name only: an attribute of another class
// with that name also counts, one of another name does not.
TEST_F(GenNameTest, MergeKeepOneLooksAtNamesOnly) {
  // The last row guards against a comparison that stops at the shorter text: "on" is a prefix of
  // "one" but must not count as the same name, so the attribute moves.
  static const struct {
    const char* name;
    const char* remaining_attribute;
    bool moved;
  } cases[] = {
      {"same name, other class", "one", false},
      {"other name", "two", true},
      {"prefix of the name", "on", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* remaining = make_point(0, 0, 0);
    POINT* going = make_point(1, 0, 0);
    new ATTRIB_GEN_REAL(remaining, c.remaining_attribute, 1.0);
    ATTRIB_GEN_NAME* b = new ATTRIB_GEN_NAME(going, "one", SPLIT_KEEP, MERGE_KEEP_ONE);
    ASSERT_TRUE(api_merge_entities(remaining, going).ok()) << c.name;
    std::vector<ATTRIB_GEN_NAME*> found = named_attribs(remaining, "one");
    bool moved = false;
    // The search is for the object itself. In the first row the finder returns the real-valued
    // attribute, which is also called "one", so a nonempty result would not prove a move. The
    // pointer b is compared and never dereferenced, as the merge may have dropped it.
    for (ATTRIB_GEN_NAME* x : found) moved = moved || x == b;
    EXPECT_EQ(moved, c.moved) << c.name;
  }
}

// Applies a translation to an attribute holding a position, because a value that can move is
// needed to tell "ignore" from "apply". Actions outside the enumeration and custom ones without a
// function leave both attribute and value alone, like TRANS_IGNORE.
TEST_F(GenNameTest, TransformByAction) {
  keep(register_action_functions);
  static const struct {
    const char* name;
    int action;
    const char* attribute_name;
    bool stays;
    // The value starts at z = 1 and the translation adds 5, so applying gives 6 and every other
    // surviving row keeps 1. The row that loses the attribute never reads this field.
    double z_after;  // the position value's z
    int calls;
  } cases[] = {
      {"lose", TRANS_LOSE, "act", false, 0, 0},
      {"ignore", TRANS_IGNORE, "act", true, 1, 0},
      {"apply", TRANS_APPLY, "act", true, 6, 0},
      {"custom with a function", TRANS_CUSTOM, "act_custom", true, 1, 1},
      {"custom, entry without transform function", TRANS_CUSTOM, "act_custom_partial", true,
       1, 0},
      {"custom, no entry", TRANS_CUSTOM, "act_unregistered", true, 1, 0},
      {"out of range", 4, "act_custom", true, 1, 0},
      {"negative", -1, "act", true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    reset_custom_trace();
    POINT* p = make_point(0, 0, 0);
    ATTRIB_GEN_POSITION* a = new ATTRIB_GEN_POSITION(
        p, c.attribute_name, position(0, 0, 1), SPLIT_LOSE, MERGE_LOSE, trans_action(c.action));
    ASSERT_TRUE(api_apply_transf(p, translate_transf(vector(0, 0, 5))).ok()) << c.name;
    std::vector<ATTRIB_GEN_NAME*> found = named_attribs(p, c.attribute_name);
    ASSERT_EQ(found.size(), c.stays ? 1u : 0u) << c.name;
    if (c.stays) {
      // Reading the value is allowed only for rows where the attribute stays. Exact comparison is
      // fine, as 1, 5 and 6 are all exact in a double.
      EXPECT_EQ(a->value().z(), c.z_after) << c.name;
    }
    EXPECT_EQ(custom_calls, c.calls) << c.name;
    if (c.calls > 0) {
      EXPECT_EQ(custom_moved_z, 5.0) << c.name;
    }
  }
}

// A default-constructed attribute keeps to its owner through every change.
TEST_F(GenNameTest, DefaultConstructedStaysPut) {
  // Built without an owner, the attribute reaches an entity only through move below, and having no
  // name it can be found only by a null query.
  ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME();
  EXPECT_EQ(a->name(), nullptr);
  EXPECT_EQ(a->entity(), nullptr);
  EXPECT_EQ(a->split_action(), SPLIT_KEEP);
  EXPECT_EQ(a->merge_action(), MERGE_KEEP_KEPT);
  EXPECT_EQ(a->trans_action(), TRANS_IGNORE);
  POINT* p = make_point(0, 0, 0);
  a->move(p);
  ASSERT_EQ(find_named_attrib(p, nullptr), a);

  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(p, piece).ok());
  track(piece);
  // SPLIT_KEEP leaves the attribute on p, so the piece has no unnamed attribute to find.
  EXPECT_EQ(find_named_attrib(piece, nullptr), nullptr);
  POINT* going = make_point(1, 1, 1);
  // p is the remaining entity, which is the side on which MERGE_KEEP_KEPT retains an attribute.
  ASSERT_TRUE(api_merge_entities(p, going).ok());
  ASSERT_TRUE(api_apply_transf(p, translate_transf(vector(1, 0, 0))).ok());
  EXPECT_EQ(find_named_attrib(p, nullptr), a);
  EXPECT_EQ(a->split_action(), SPLIT_KEEP);
}

// Split and transform pass on to the attribute's own attributes: a copy
// carries copies of them, an applied transform reaches them.
TEST_F(GenNameTest, OwnerChangesReachAttributesOfTheAttribute) {
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_NAME* outer =
      new ATTRIB_GEN_NAME(p, "outer", SPLIT_COPY, MERGE_KEEP_KEPT, TRANS_APPLY);
  // The owner here is the outer attribute, not the point, so nothing done to the point reaches
  // this one unless the outer attribute passes it on.
  ATTRIB_GEN_POSITION* inner = new ATTRIB_GEN_POSITION(outer, "inner", position(1, 1, 1),
                                                       SPLIT_COPY, MERGE_KEEP_KEPT, TRANS_APPLY);
  ASSERT_TRUE(api_apply_transf(p, translate_transf(vector(0, 0, 2))).ok());
  // The inner z goes from 1 to 3 with a translation of 2, although the transform was applied to
  // the point.
  EXPECT_EQ(inner->value().z(), 3.0);

  ENTITY* piece = nullptr;
  ASSERT_TRUE(api_split_entity(p, piece).ok());
  track(piece);
  ATTRIB_GEN_NAME* outer_copy = find_named_attrib(piece, "outer");
  ASSERT_NE(outer_copy, nullptr);
  ATTRIB_GEN_NAME* inner_copy = find_named_attrib(outer_copy, "inner");
  ASSERT_NE(inner_copy, nullptr);
  EXPECT_NE(inner_copy, inner);
  ASSERT_TRUE(is_ATTRIB_GEN_POSITION(inner_copy));
  // The split comes after the transform, so the copied value is the moved one, 3. The cast relies
  // on the class check just above.
  EXPECT_EQ(static_cast<ATTRIB_GEN_POSITION*>(inner_copy)->value().z(), 3.0);
  EXPECT_EQ(find_named_attrib(outer, "inner"), inner);
}

// TRANS_APPLY transforms the attribute's own attributes before its value: a
// custom action on an attribute of the attribute still sees the old value.
double seen_outer_z = 0.0;
// The owner of the probe is the attribute it hangs on. The cast is valid only while that owner is
// an ATTRIB_GEN_POSITION, so the probe must not be attached to anything else.
void note_outer_value(ATTRIB_GEN_NAME* a, const transf&) {
  seen_outer_z = static_cast<ATTRIB_GEN_POSITION*>(a->entity())->value().z();
}

TEST_F(GenNameTest, ApplyReachesOwnAttributesBeforeTheValue) {
  keep([] { set_trans_method("act_order_probe", note_outer_value); });
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_POSITION* outer = new ATTRIB_GEN_POSITION(p, "outer", position(0, 0, 1),
                                                       SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_APPLY);
  new ATTRIB_GEN_NAME(outer, "act_order_probe", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_CUSTOM);
  seen_outer_z = 0.0;
  ASSERT_TRUE(api_apply_transf(p, translate_transf(vector(0, 0, 5))).ok());
  // The probe saw z = 1, the value before the move. If the value were transformed first, it would
  // have seen 1 + 5 = 6.
  EXPECT_EQ(seen_outer_z, 1.0);
  EXPECT_EQ(outer->value().z(), 6.0);
}

// ---------------------------------------------------------------------------
// Finders.

TEST_F(GenNameTest, FindersVisitMatchingNamesInChainOrder) {
  // The attributes are created in the order of the array below, and the expected lists rely on the
  // finder returning them in that order. The mix of classes shows that the class plays no part in
  // the match.
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_NAME* u1 = new ATTRIB_GEN_NAME(p, nullptr);
  new ATTRIB_GENERIC(p);  // generic but not named: never found
  ATTRIB_GEN_NAME* a1 = new ATTRIB_GEN_NAME(p, "a");
  // An empty name is a name. It must be found by "" and not by null, which belongs to the unnamed
  // attributes u1 and u2.
  ATTRIB_GEN_NAME* e1 = new ATTRIB_GEN_STRING(p, "", "x");
  ATTRIB_GEN_NAME* a2 = new ATTRIB_GEN_INTEGER(p, "a", 2);
  ATTRIB_GEN_NAME* u2 = new ATTRIB_GEN_REAL(p, nullptr, 0.5);
  ATTRIB_GEN_NAME* A1 = new ATTRIB_GEN_NAME(p, "A");
  ATTRIB_GEN_NAME* ab = new ATTRIB_GEN_NAME(p, "ab");
  const struct {
    const char* name;
    const char* query;
    std::vector<int> expected;  // indices into `all`
  } cases[] = {
      {"null finds the unnamed", nullptr, {0, 4}},
      {"exact name", "a", {1, 3}},
      {"empty name only matches empty", "", {2}},
      {"case-sensitive", "A", {5}},
      {"longer name", "ab", {6}},
      {"no such name", "b", {}},
  };
  ATTRIB_GEN_NAME* all[] = {u1, a1, e1, a2, u2, A1, ab};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    std::vector<ATTRIB_GEN_NAME*> expected;
    for (int i : c.expected) expected.push_back(all[i]);
    // Comparing whole vectors of pointers checks the identity, the number and the order of the
    // results at once. For "a" the result must be a1 and then a2, past the attributes lying
    // between them.
    EXPECT_EQ(named_attribs(p, c.query), expected) << c.name;
  }
  // The finders accept a null entity or attribute and answer null, so callers may chain them
  // without a check.
  EXPECT_EQ(find_named_attrib(nullptr, "a"), nullptr);
  EXPECT_EQ(find_next_named_attrib(nullptr), nullptr);
  EXPECT_EQ(find_named_attrib(make_point(1, 1, 1), nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// set_name.

TEST_F(GenNameTest, SetNameCopiesBeforeReleasing) {
  // The offsets point into "selfname": 4 leaves "name", and 8 is the terminator, which gives an
  // empty name and not a null one.
  static const struct {
    const char* name;
    const char* start;
    int offset;  // -1: pass nullptr; otherwise a pointer into the current name
    const char* expected;
  } cases[] = {
      {"own name", "selfname", 0, "selfname"},
      {"tail of own name", "selfname", 4, "name"},
      {"own terminator", "selfname", 8, ""},
      {"null releases", "gone", -1, nullptr},
  };
  POINT* p = make_point(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, c.start);
    // The argument may lie in the very storage being replaced, so set_name has to read it before
    // that storage is released or overwritten.
    a->set_name(c.offset < 0 ? nullptr : a->name() + c.offset);
    if (c.expected == nullptr) {
      EXPECT_EQ(a->name(), nullptr) << c.name;
    } else {
      EXPECT_STREQ(a->name(), c.expected) << c.name;
    }
    // Each row starts with no attribute left on the point from the row before.
    a->lose();
  }
}

TEST_F(GenNameTest, SetNameIsUndone) {
  POINT* p = make_point(0, 0, 0);
  ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, "first");
  // Noting the state here separates the construction from the renaming. Without it the undo below
  // would not be limited to the change of name.
  ASSERT_TRUE(api_note_state().ok());
  a->set_name(nullptr);
  EXPECT_EQ(find_named_attrib(p, nullptr), a);
  ASSERT_TRUE(api_undo().ok());
  EXPECT_EQ(find_named_attrib(p, "first"), a);
  ASSERT_TRUE(api_redo().ok());
  EXPECT_EQ(a->name(), nullptr);
}

// ---------------------------------------------------------------------------
// The save record.

TEST_F(GenNameTest, ActionsAreSavedByNameFromVersion200) {
  // Both formats must restore the same actions, and only the text differs: from 200 on it contains
  // the action words, at 199 it does not.
  static const struct {
    const char* name;
    int version;
    bool by_name;
  } cases[] = {{"199", 199, false}, {"200", 200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    POINT* p = make_point(0, 0, 0);
    // The name must not contain any of the words searched for, since the search covers the whole
    // saved text.
    new ATTRIB_GEN_NAME(p, "fmt", SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
    std::string text = save_text({p}, c.version);
    for (const char* word : {"copy", "keep_all", "apply"}) {
      EXPECT_EQ(text.find(word) != std::string::npos, c.by_name) << c.name << ": " << word
                                                                  << "\n" << text;
    }
    ENTITY* top = first_top_level(restore_text(text));
    ASSERT_NE(top, nullptr) << c.name;
    ATTRIB_GEN_NAME* back = find_named_attrib(top, "fmt");
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_EQ(back->split_action(), SPLIT_COPY) << c.name;
    EXPECT_EQ(back->merge_action(), MERGE_KEEP_ALL) << c.name;
    EXPECT_EQ(back->trans_action(), TRANS_APPLY) << c.name;
    // Saving the restored entity must give the same text again, which also catches anything lost
    // that the separate checks do not look at.
    EXPECT_EQ(save_text({top}, c.version), text) << c.name;
  }
}

// Saves, restores and saves again in both formats. The actions are held as int so that rows can
// carry values without an enumerator: 7, 42 and -3 must come back unchanged even in version 200,
// where known actions are written as words.
TEST_F(GenNameTest, RecordRoundTripsNamesAndActions) {
  static const struct {
    const char* name;
    const char* attribute_name;
    const char* restored_name;  // an attribute without a name comes back as ""
    int split, merge, trans;
  } cases[] = {
      {"plain", "plain", "plain", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE},
      {"last values", "last", "last", SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM},
      {"without a name", nullptr, "", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE},
      {"empty name", "", "", SPLIT_KEEP, MERGE_KEEP_ONE, TRANS_IGNORE},
      {"name with spaces and a newline", "a b\nc", "a b\nc", SPLIT_COPY, MERGE_KEEP_LOST,
       TRANS_APPLY},
      {"out-of-range actions", "odd", "odd", 7, 42, -3},
  };
  for (int version : {199, 200}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(table_row(cases, c));
      POINT* p = make_point(0, 0, 0);
      new ATTRIB_GEN_NAME(p, c.attribute_name, split_action(c.split), merge_action(c.merge),
                          trans_action(c.trans));
      std::string text = save_text({p}, version);
      ENTITY* top = first_top_level(restore_text(text));
      ASSERT_NE(top, nullptr) << c.name << " " << version;
      // The lookup uses the restored name, since an attribute saved without a name comes back with
      // an empty one and a null query would miss it.
      ATTRIB_GEN_NAME* back = find_named_attrib(top, c.restored_name);
      ASSERT_NE(back, nullptr) << c.name << " " << version << "\n" << text;
      EXPECT_EQ(back->split_action(), c.split) << c.name << " " << version;
      EXPECT_EQ(back->merge_action(), c.merge) << c.name << " " << version;
      EXPECT_EQ(back->trans_action(), c.trans) << c.name << " " << version;
      // For the row without a name this also means that a null and an empty name produce the same
      // record, as the restored attribute now has "" and must still save to the same text.
      EXPECT_EQ(save_text({top}, version), text) << c.name << " " << version;
    }
  }
}

// ---------------------------------------------------------------------------
// Debug print and enum tables.

// The kernel's attribute lines first, then the four lines of the name part
// in this order, each through the kernel's string printer; an action
// without a name in its table prints as a null text.
TEST_F(GenNameTest, DebugPrintsActionsByNameAndTheName) {
  static const struct {
    const char* name;
    const char* attribute_name;
    int split, merge, trans;
    const char* split_text;
    const char* merge_text;
    const char* trans_text;
  } cases[] = {
      {"named values", "dbg_name", SPLIT_COPY, MERGE_KEEP_ONE, TRANS_APPLY, "copy", "keep_one",
       "apply"},
      {"first values", "dbg_name", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE, "lose", "lose", "lose"},
      {"last values", "dbg_name", SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM, "custom", "custom",
       "custom"},
      {"unknown values", "dbg_name", 9, -1, 4, nullptr, nullptr, nullptr},
      {"without a name", nullptr, SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE, "keep", "keep_kept",
       "ignore"},
  };
  POINT* p = make_point(0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    ATTRIB_GEN_NAME* a = new ATTRIB_GEN_NAME(p, c.attribute_name, split_action(c.split),
                                             merge_action(c.merge), trans_action(c.trans));
    // The expected text is printed from the same attribute, so whatever the kernel's own lines
    // contain matches without being spelled out here.
    std::string expected = printed([&](FILE* fp) {
      // The qualified call bypasses the override and prints the kernel's part alone.
      a->ATTRIB::debug_ent(fp);
      debug_string("split action", c.split_text, fp);
      debug_string("merge action", c.merge_text, fp);
      debug_string("trans action", c.trans_text, fp);
      debug_string("name", c.attribute_name, fp);
    });
    // This call goes through the override and must print the kernel's part followed by the four
    // lines above, in that order.
    EXPECT_EQ(printed([&](FILE* fp) { a->debug_ent(fp); }), expected) << c.name;
    a->lose();
  }
}

TEST_F(GenNameTest, EnumTablesListTheActions) {
  // The pointers start as null so that a table the function fails to set is caught by the check in
  // the loop.
  const enum_table* split = nullptr;
  const enum_table* merge = nullptr;
  const enum_table* trans = nullptr;
  get_attrib_enum_tables(split, merge, trans);
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> expected;
  } cases[] = {
      {"split", {{0, "lose"}, {1, "keep"}, {2, "copy"}, {3, "custom"}}},
      {"merge",
       {{0, "lose"}, {1, "keep_kept"}, {2, "keep_lost"}, {3, "keep_one"}, {4, "keep_all"},
        {5, "custom"}}},
      {"trans", {{0, "lose"}, {1, "ignore"}, {2, "apply"}, {3, "custom"}}},
  };
  // The order must match that of the cases, because the loop uses one index for both.
  const enum_table* tables[] = {split, merge, trans};
  for (size_t t = 0; t < 3; ++t) {
    const auto& c = cases[t];
    ASSERT_NE(tables[t], nullptr) << c.name;
    const enum_entry* e = tables[t]->entries();
    ASSERT_NE(e, nullptr) << c.name;
    size_t i = 0;
    // The table carries no length and ends at the entry with a null name, so the loop stops there.
    for (; e[i].name != nullptr; ++i) {
      // A fatal check, since a table with more entries than expected would otherwise read past the
      // end of the expected list.
      ASSERT_LT(i, c.expected.size()) << c.name;
      EXPECT_EQ(e[i].value, c.expected[i].first) << c.name << " " << i;
      EXPECT_EQ(e[i].name, c.expected[i].second) << c.name << " " << i;
    }
    // This catches a table that ends too early. For the split actions the loop must stop at i = 4,
    // after lose, keep, copy and custom.
    EXPECT_EQ(i, c.expected.size()) << c.name;
    // After the loop i is the index of the closing entry, whose value is checked along with its
    // null name.
    EXPECT_EQ(e[i].value, -9999) << c.name;
  }
}

}  // namespace
