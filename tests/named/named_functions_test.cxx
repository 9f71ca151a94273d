// The add, remove and find functions of the named family, checked against a
// model of the chain: which attributes remain after a remove, which ones a
// walk of finds visits, how the value tests decide, and what a failed or
// refused call leaves behind.
#include <cmath>
#include <string>
#include <vector>

#include "generic/attrib_generic.hxx"
#include "named_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// Selects how a case is run: remove makes one call and compares what is left of the chain,
// find_walk repeats the find until it returns null and compares the route it took.
enum class chain_op { remove, find_walk };

// One row of the chain table. Attributes are referred to by their index in setup. The same index
// works for the pointers that build returns, because it makes exactly one attribute per entry, in
// order.
struct chain_case {
  const char* name;
  std::vector<model_attr> setup;  // added to the owner in this order
  chain_op op;
  // A plain query carries no value, so it matches every class of the name, and a null name matches
  // any name. An empty name is a real name and matches only another empty one.
  model_attr query;  // kind, name and value of the call
  int start;         // -1: the owner; k: the k-th set-up attribute handed in
  // remove: the set-up attributes that remain; find_walk: the attributes that
  // find, fed back its own result, returns one after the other until null.
  std::vector<int> expected;
};

// Renders model entries as strings in the form that describe_chain gives for a real chain, so one
// vector comparison covers length, order, kind, name and value, and a mismatch prints as readable
// text.
std::vector<std::string> describe_all(const std::vector<model_attr>& entries) {
  std::vector<std::string> out;
  for (const model_attr& s : entries) out.push_back(describe(s));
  return out;
}

class NamedFunctionsTest : public NamedTest {
 protected:
  // Adds the entries one by one, checking the chain against the model after
  // each add; returns the attributes made, in order.
  std::vector<const ATTRIB*> build(ENTITY* entity, const std::vector<model_attr>& setup,
                                   const char* label) {
    // Grows in step with the real chain, so after k adds it holds the first k entries of setup.
    std::vector<model_attr> model;
    std::vector<const ATTRIB*> made;
    for (const model_attr& s : setup) {
      // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
      // returning void, and this one returns the attributes.
      EXPECT_TRUE(add_model(entity, s).ok()) << label << ": " << describe(s);
      model.push_back(s);
      // Taking the last attribute as the new one relies on an add appending at the end of the
      // chain. The comparison that follows checks this on every step, since a new attribute placed
      // elsewhere would show up out of order.
      made.push_back(last_attrib(entity));
      EXPECT_EQ(describe_chain(entity), describe_all(model)) << label;
    }
    return made;
  }
};

TEST_F(NamedFunctionsTest, RemovesAndFindsFollowTheChainModel) {
  // Three equal attributes cannot be told apart by their description, so the cases using them
  // depend on the pointer and index checks to show which one was found or kept.
  const std::vector<model_attr> three_a = {int_attr("a", 3), int_attr("a", 3), int_attr("a", 3)};
  // clang-format off
  const chain_case cases[] = {
      {"a remove on an empty chain changes nothing", {}, chain_op::remove,
       plain_attr(nullptr), -1, {}},
      {"a find on an empty chain finds nothing", {}, chain_op::find_walk, plain_attr(nullptr),
       -1, {}},
      {"adding twice gives two, one valued remove loses both",
       {int_attr("a", 3), int_attr("a", 3), int_attr("a", 4)}, chain_op::remove,
       int_attr("a", 3), -1, {2}},
      {"remove by name alone loses every class of that name",
       {plain_attr("a"), int_attr("a", 1), text_attr("a", "x"), int_attr("b", 1),
        vec_attr("a", 1, 0, 0)},
       chain_op::remove, plain_attr("a"), -1, {3}},
      {"remove with a null name and no value loses every named attribute",
       {plain_attr("a"), int_attr("b", 1), text_attr(nullptr, "x"), real_attr("", 1.5)},
       chain_op::remove, plain_attr(nullptr), -1, {}},
      {"a valued remove with a null name matches any name, unnamed too",
       {int_attr("a", 3), int_attr(nullptr, 3), int_attr("b", 4), int_attr("", 3)},
       chain_op::remove, int_attr(nullptr, 3), -1, {2}},
      {"a valued find with a null name walks every name",
       {int_attr("a", 3), int_attr(nullptr, 3), int_attr("b", 4), int_attr("", 3)},
       chain_op::find_walk, int_attr(nullptr, 3), -1, {0, 1, 3}},
      {"a find with a null name and no value walks every class",
       {plain_attr(nullptr), int_attr("b", 1), text_attr("c", nullptr)}, chain_op::find_walk,
       plain_attr(nullptr), -1, {0, 1, 2}},
      {"an empty name matches only an empty name",
       {plain_attr(""), plain_attr(nullptr), plain_attr("a")}, chain_op::find_walk,
       plain_attr(""), -1, {0}},
      {"an unnamed attribute matches no name, not even an empty one",
       {plain_attr(nullptr), int_attr(nullptr, 1)}, chain_op::remove, plain_attr(""), -1,
       {0, 1}},
      {"names that differ in case do not match",
       {int_attr("Name", 1), int_attr("name ", 1), int_attr("nam", 1)}, chain_op::find_walk,
       int_attr("name", 1), -1, {}},
      {"an int find passes over a logical holding the same integer",
       {logical_attr("a", 1), int_attr("a", 1)}, chain_op::find_walk, int_attr("a", 1), -1,
       {1}},
      {"a logical find passes over an int holding the same integer",
       {int_attr("a", 1), logical_attr("a", 1)}, chain_op::find_walk, logical_attr("a", 1), -1,
       {1}},
      {"a position find passes over a vector with the same coordinates",
       {vec_attr("a", 1, 2, 3), pos_attr("a", 1, 2, 3)}, chain_op::find_walk,
       pos_attr("a", 1, 2, 3), -1, {1}},
      {"a vector remove keeps a position with the same coordinates",
       {pos_attr("a", 1, 2, 3), vec_attr("a", 1, 2, 3), vec_attr("a", 1, 2, 3)},
       chain_op::remove, vec_attr("a", 1, 2, 3), -1, {0}},
      {"an int remove of a name held only as a string loses nothing",
       {text_attr("a", "3"), real_attr("a", 3.0)}, chain_op::remove, int_attr("a", 3), -1,
       {0, 1}},
      {"a valued remove keeps other values of the name",
       {real_attr("a", 1.0), real_attr("a", 2.0), real_attr("b", 1.0), real_attr("a", 1.0)},
       chain_op::remove, real_attr("a", 1.0), -1, {1, 2}},
      {"a remove handed an attribute loses only matches after it",
       {int_attr("a", 3), int_attr("a", 3), int_attr("b", 3), int_attr("a", 3),
        int_attr("a", 3)},
       chain_op::remove, int_attr("a", 3), 1, {0, 1, 2}},
      {"a remove by name handed an attribute keeps it and those before",
       {plain_attr("a"), text_attr("a", "x"), plain_attr("a"), int_attr("a", 1)},
       chain_op::remove, plain_attr("a"), 1, {0, 1}},
      {"a remove handed the last attribute loses nothing", three_a, chain_op::remove,
       int_attr("a", 3), 2, {0, 1, 2}},
      {"a find handed an attribute continues after it", three_a, chain_op::find_walk,
       int_attr("a", 3), 0, {1, 2}},
      {"a find handed an attribute of another name still continues after it",
       {plain_attr("x"), int_attr("a", 3), plain_attr("a"), int_attr("a", 3)},
       chain_op::find_walk, int_attr("a", 3), 2, {3}},
      {"a find without value handed an attribute walks the rest of the name",
       {plain_attr("a"), int_attr("b", 1), text_attr("a", nullptr), real_attr("a", 0.0)},
       chain_op::find_walk, plain_attr("a"), 0, {2, 3}},
  };
  // clang-format on

  for (const chain_case& c : cases) {

    // Adds the table row to every failure message in this pass of the loop, including those raised
    // inside build.
    SCOPED_TRACE(table_row(cases, c));
    // Each case gets a point of its own, so its chain starts empty and nothing left by an earlier
    // case can match.
    POINT* entity = make_point();
    std::vector<const ATTRIB*> made = build(entity, c.setup, c.name);
    // An attribute is itself an entity, so it can be passed where the owner is expected, and the
    // call then works only on what follows it. With five attributes and start 1, entries 0 and 1
    // stay even if they match. The const_cast is needed only because made holds const pointers.
    ENTITY* start = c.start < 0 ? static_cast<ENTITY*>(entity)
                                : const_cast<ATTRIB*>(made[static_cast<size_t>(c.start)]);

    if (c.op == chain_op::remove) {
      // A remove that matches nothing must succeed too, so this holds for every row, the empty
      // chain included.
      EXPECT_TRUE(remove_model(start, c.query).ok()) << c.name;
      std::vector<model_attr> model;
      std::vector<const ATTRIB*> kept;
      // Builds the expected remainder twice from the same indices, once as values and once as
      // pointers. For expected {1, 2} that is setup[1], setup[2] and made[1], made[2].
      for (int index : c.expected) {
        model.push_back(c.setup[static_cast<size_t>(index)]);
        kept.push_back(made[static_cast<size_t>(index)]);
      }
      EXPECT_EQ(describe_chain(entity), describe_all(model)) << c.name;
      // The descriptions alone would accept the wrong one of two equal attributes being lost.
      // Comparing pointers pins down which ones survived and that they are the same objects as
      // before.
      EXPECT_EQ(chain_of(entity), kept) << c.name;
      // The rest of the loop body is the find walk, which does not apply to a remove.
      continue;
    }

    std::vector<int> visited;
    ENTITY* cursor = start;
    // Each result is fed back as the next starting point. For three equal attributes and start 0,
    // the first call returns entry 1, the second entry 2 and the third null, which gives {1, 2}.
    for (NAMED_ATTRIB* found = find_model(cursor, c.query); found != nullptr;
         found = find_model(cursor, c.query)) {
      // Stays -1 when the attribute found is not one of those set up. The -1 is recorded in
      // visited, so the comparison after the loop fails and shows it.
      int index = -1;
      for (size_t i = 0; i < made.size(); ++i) {
        if (made[i] == found) index = static_cast<int>(i);
      }
      visited.push_back(index);
      // Keeps a faulty find from looping for ever, for example one that returns the attribute it
      // was handed. With three attributes the walk stops once four visits are recorded, which is
      // already more than any correct walk can make.
      if (index < 0 || visited.size() > made.size()) break;
      cursor = found;
    }
    EXPECT_EQ(visited, c.expected) << c.name;
    // A find must only read, so the chain has to match the complete setup after the walk.
    EXPECT_EQ(describe_chain(entity), describe_all(c.setup)) << c.name << ": find changed it";
  }
}

// One stored attribute against one query: find and the valued remove must
// agree on the value test.
TEST_F(NamedFunctionsTest, ValueTestsDecideAtTheirBoundaries) {
  const double res = get_resmch();
  // The boundary rows need a positive resolution. With zero, under would be zero as well, and the
  // rows just under and exactly at the resolution would ask the same question with opposite
  // answers.
  ASSERT_GT(res, 0.0);
  // The largest double below the resolution. Together with res it brackets the limit as tightly as
  // doubles allow: a difference of under matches and one of res does not, so the test is a strict
  // less-than. The stored value in these rows is 0.0, so the difference is exact and rounding
  // cannot blur the limit.
  const double under = std::nextafter(res, 0.0);
  // Logicals are compared by truth and not by integer, so 5 matches 1 and -1, while the int rows
  // treat 1 and 5 as different. Null and empty strings are two distinct values.
  const struct {
    const char* name;
    model_attr stored;
    model_attr query;
    bool matches;
  } cases[] = {
      {"real, equal", real_attr("r", 2.5), real_attr("r", 2.5), true},
      {"real, just under the resolution above", real_attr("r", 0.0), real_attr("r", under), true},
      {"real, just under the resolution below", real_attr("r", 0.0), real_attr("r", -under), true},
      {"real, exactly the resolution above", real_attr("r", 0.0), real_attr("r", res), false},
      {"real, exactly the resolution below", real_attr("r", 0.0), real_attr("r", -res), false},
      {"real, well beyond the resolution", real_attr("r", 1.0), real_attr("r", 1.0 + 4 * res),
       false},
      {"logical 0 against 0", logical_attr("l", 0), logical_attr("l", 0), true},
      {"logical 0 against 1", logical_attr("l", 0), logical_attr("l", 1), false},
      {"logical 0 against 5", logical_attr("l", 0), logical_attr("l", 5), false},
      {"logical 1 against 0", logical_attr("l", 1), logical_attr("l", 0), false},
      {"logical 1 against 5", logical_attr("l", 1), logical_attr("l", 5), true},
      {"logical 5 against 1", logical_attr("l", 5), logical_attr("l", 1), true},
      {"logical -1 against 5", logical_attr("l", -1), logical_attr("l", 5), true},
      {"int 1 against 1", int_attr("i", 1), int_attr("i", 1), true},
      {"int 1 against 5", int_attr("i", 1), int_attr("i", 5), false},
      {"int -7 against -7", int_attr("i", -7), int_attr("i", -7), true},
      {"string null against null", text_attr("s", nullptr), text_attr("s", nullptr), true},
      {"string null against empty", text_attr("s", nullptr), text_attr("s", ""), false},
      {"string empty against null", text_attr("s", ""), text_attr("s", nullptr), false},
      {"string empty against empty", text_attr("s", ""), text_attr("s", ""), true},
      {"string differs in case", text_attr("s", "Value"), text_attr("s", "value"), false},
      {"string is a prefix", text_attr("s", "val"), text_attr("s", "value"), false},
      {"string equal", text_attr("s", "value"), text_attr("s", "value"), true},
      {"position equal", pos_attr("p", 1, 2, 3), pos_attr("p", 1, 2, 3), true},
      {"position apart", pos_attr("p", 1, 2, 3), pos_attr("p", 1, 2, 3.5), false},
      {"vector equal", vec_attr("v", 0, 0, 1), vec_attr("v", 0, 0, 1), true},
      {"vector apart", vec_attr("v", 0, 0, 1), vec_attr("v", 0, 1, 0), false},
  };

  for (const auto& c : cases) {

    SCOPED_TRACE(table_row(cases, c));
    POINT* entity = make_point();
    ASSERT_TRUE(add_model(entity, c.stored).ok()) << c.name;
    // The only attribute on the point, so the head of the chain is the one just added. After the
    // remove below the pointer must not be followed.
    const ATTRIB* stored = entity->attrib();
    // The find has to come before the remove, which takes the attribute off the chain when the
    // query matches.
    EXPECT_EQ(find_model(entity, c.query) == stored, c.matches) << c.name;
    EXPECT_TRUE(remove_model(entity, c.query).ok()) << c.name;
    // Checked against the same flag as the find: the chain is empty exactly when the query
    // matched, so the two calls cannot disagree unnoticed.
    EXPECT_EQ(entity->attrib() == nullptr, c.matches) << c.name;
  }
}

// The continuation applies only to named attributes: any other entity handed
// in, an attribute of another family included, has its own chain searched.
TEST_F(NamedFunctionsTest, OnlyANamedAttributeHandedInContinuesInItsOwnersChain) {
  // The adds below build two levels. The chain of owner_ becomes other, on_owner (a, 1),
  // second_on_owner (a, 2). In addition, other carries on_other (a, 1) and on_owner carries
  // on_named (a, 1) in chains of their own.
  ATTRIB_GENERIC* other = new ATTRIB_GENERIC(owner_);
  ASSERT_TRUE(add_named_attribute(owner_, "a", 1).ok());
  const ATTRIB* on_owner = last_attrib(owner_);
  ASSERT_TRUE(add_named_attribute(other, "a", 1).ok());
  const ATTRIB* on_other = last_attrib(other);
  ASSERT_TRUE(add_named_attribute(const_cast<ATTRIB*>(on_owner), "a", 1).ok());
  const ATTRIB* on_named = last_attrib(on_owner);
  ASSERT_TRUE(add_named_attribute(owner_, "a", 2).ok());
  const ATTRIB* second_on_owner = last_attrib(owner_);

  // If other were taken as a place to continue from, the result would be on_owner, the next match
  // in the chain of owner_. Getting on_other shows that its own chain was searched.
  EXPECT_EQ(find_named_attribute(other, "a", 1), on_other);
  EXPECT_EQ(find_named_attribute(static_cast<const ENTITY*>(other), "a"), on_other);
  // Handed the named attribute, the search goes on in the owner's chain and
  // never looks at the attribute's own chain.
  EXPECT_EQ(find_named_attribute(const_cast<ATTRIB*>(on_owner), "a", 1), nullptr);
  // Without a value the next attribute of that name matches, although it holds 2. The valued find
  // for 1 returned null because only on_named still holds 1, and that lies in the chain that is
  // not searched.
  EXPECT_EQ(find_named_attribute(static_cast<const ENTITY*>(on_owner), "a"), second_on_owner);

  // Empties only the chain hanging on other. The equally named attributes on owner_ and on
  // on_owner must stay.
  EXPECT_TRUE(remove_named_attribute(other, "a").ok());
  EXPECT_EQ(other->attrib(), nullptr);
  EXPECT_EQ(on_owner->attrib(), on_named);
  // A null name without a value matches every named attribute, but only after the one handed in,
  // so just second_on_owner goes. Both other and on_owner remain in the chain of owner_.
  EXPECT_TRUE(remove_named_attribute(const_cast<ATTRIB*>(on_owner), nullptr).ok());
  EXPECT_EQ(on_owner->attrib(), on_named) << "the handed-in attribute's own chain is not searched";
  EXPECT_EQ(chain_of(owner_), (std::vector<const ATTRIB*>{other, on_owner}));
}

TEST_F(NamedFunctionsTest, ANullEntityGetsNoAttribute) {
  // One entry per kind, so that the null check is exercised for each kind of add.
  const model_attr cases[] = {plain_attr("n"),        int_attr("i", 3),    logical_attr("l", 1),
                              pos_attr("p", 1, 2, 3), real_attr("r", 2.5), text_attr("s", "text"),
                              vec_attr("v", 0, 0, 1)};
  for (const model_attr& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // Taken before the add, so that a block allocated for the attribute or its name and not
    // released on refusal shows up as a difference.
    const live_blocks blocks_before = live_blocks::now();
    outcome added = add_model(nullptr, c);
    EXPECT_EQ(added.error_number, KERNEL_NULL_ENTITY) << describe(c);
    EXPECT_EQ(added.second_word, 0) << describe(c);
    const std::string message = find_err_mess(added.error_number);
    EXPECT_NE(message.find("null"), std::string::npos) << describe(c) << ": " << message;
    EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << describe(c);

    // Only the add treats a null entity as an error. A remove succeeds without doing anything and
    // a find returns null.
    EXPECT_TRUE(remove_model(nullptr, c).ok()) << describe(c);
    EXPECT_EQ(find_model(nullptr, c), nullptr) << describe(c);
  }
}

// Makes the n-th allocation of an add fail, for n = 1, 2, ... until the add
// succeeds; after each failure the chain must be as before and nothing may
// be left allocated.
TEST_F(NamedFunctionsTest, AFailedAddLeavesTheChainAsItWas) {
  const std::vector<model_attr> setup = {plain_attr("a"), int_attr("a", 3), text_attr("a", "x")};
  // The name's own allocation is among those that fail.
  static const char fresh[] = "new";
  // The rows with a null text or a null name allocate fewer blocks than the others, so they reach
  // success at a smaller n.
  const model_attr cases[] = {
      plain_attr(fresh),         int_attr(fresh, 1),          logical_attr(fresh, 1),
      pos_attr(fresh, 1, 2, 3),  real_attr(fresh, 1.5),       text_attr(fresh, "text"),
      text_attr(fresh, nullptr), text_attr(nullptr, nullptr), vec_attr(fresh, 0, 0, 1),
  };

  for (const model_attr& c : cases) {

    SCOPED_TRACE(table_row(cases, c));
    const std::string label = describe(c);
    POINT* entity = make_point();
    for (const model_attr& s : setup) ASSERT_TRUE(add_model(entity, s).ok()) << label;
    // Done before the snapshots below, so that they describe the settled chain and count the
    // blocks of the set-up as already there.
    ASSERT_TRUE(api_note_state().ok());
    const std::vector<std::string> before = describe_chain(entity);
    const std::vector<const ATTRIB*> before_chain = chain_of(entity);
    const live_blocks blocks_before = live_blocks::now();

    int failures = 0;
    bool succeeded = false;
    // An add that allocates twice fails at n = 1 and n = 2 and succeeds at n = 3, where the armed
    // allocation is never reached, leaving failures at 2. The limit of 64 ends the loop if the add
    // never succeeds.
    for (long n = 1; n <= 64 && !succeeded; ++n) {
      kernel_fail_allocation(n, KERNEL_NO_MEMORY, false);
      const outcome result = add_model(entity, c);
      // Read before the injection is switched off, because the count belongs to the current
      // arming.
      const bool reached = kernel_allocations_since_arming() >= n;
      // Switched off before any check runs, so that the failure cannot hit the code that inspects
      // the chain.
      kernel_fail_allocation(0, 0, false);
      if (result.ok()) {
        // A successful add is only right if the n-th allocation was never asked for. Success after
        // reaching it would mean that the error was lost on the way.
        EXPECT_FALSE(reached) << label << " n=" << n << ": the failure was swallowed";
        succeeded = true;
        break;
      }
      ++failures;
      EXPECT_EQ(result.error_number, KERNEL_NO_MEMORY) << label << " n=" << n;
      EXPECT_EQ(describe_chain(entity), before) << label << " n=" << n;
      EXPECT_EQ(chain_of(entity), before_chain) << label << " n=" << n;
      // Compared after every single failure, so a leak is reported with the n that caused it and
      // cannot add up unseen over the loop.
      EXPECT_EQ(describe(live_blocks::now()), describe(blocks_before)) << label << " n=" << n;
    }
    EXPECT_TRUE(succeeded) << label;
    // The attribute's block is always allocated, the name whenever there is one.
    EXPECT_GE(failures, c.name == nullptr ? 1 : 2) << label;
    // The add that finally succeeds must append exactly one attribute, which also shows that the
    // failed attempts left the chain usable.
    std::vector<std::string> model = before;
    model.push_back(label);
    EXPECT_EQ(describe_chain(entity), model) << label;
  }
}

// A remove allocates nothing, so running out of memory cannot fail it.
// When the call that made it fails later, every attribute it lost comes
// back in its old place, and the lost attributes are released only once.
TEST_F(NamedFunctionsTest, ARemoveInsideAFailingCallIsRolledBack) {
  const std::vector<model_attr> setup = {plain_attr("a"),     int_attr("a", 3),
                                         text_attr("b", "x"), text_attr("a", "x"),
                                         int_attr("a", 3),    vec_attr("a", 0, 1, 0)};
  const struct {
    const char* name;
    model_attr query;
    // Number of set-up attributes the query matches. The name a is held by entries 0, 1, 3, 4 and
    // 5, the int 3 under a by 1 and 4, and the string x under any name by 2 and 3.
    size_t lost;
  } cases[] = {
      {"remove by name", plain_attr("a"), 5},
      {"remove int", int_attr("a", 3), 2},
      {"remove string", text_attr(nullptr, "x"), 2},
  };

  for (const auto& c : cases) {

    SCOPED_TRACE(table_row(cases, c));
    POINT* entity = make_point();
    for (const model_attr& s : setup) ASSERT_TRUE(add_model(entity, s).ok()) << c.name;
    // Separates the set-up from the remove, so that the undo further down takes back the remove
    // alone.
    ASSERT_TRUE(api_note_state().ok());
    const std::vector<std::string> before = describe_chain(entity);
    const std::vector<const ATTRIB*> before_chain = chain_of(entity);

    // Armed for the very first allocation, so a remove that allocated anything would run into it.
    kernel_fail_allocation(1, KERNEL_NO_MEMORY, true);
    EXPECT_TRUE(remove_model(entity, c.query).ok()) << c.name;
    // The count shows directly that nothing was allocated, which a successful result alone would
    // not prove.
    EXPECT_EQ(kernel_allocations_since_arming(), 0) << c.name;
    kernel_fail_allocation(0, 0, false);
    EXPECT_EQ(chain_of(entity).size(), before_chain.size() - c.lost) << c.name;
    ASSERT_TRUE(api_undo().ok()) << c.name;
    // Fatal on mismatch, because the second half of the case needs the full original chain to
    // remove from again.
    ASSERT_EQ(chain_of(entity), before_chain) << c.name;

    // Filled in from inside the call. Once the call has failed the chain is restored, and the
    // effect of the remove could no longer be seen.
    size_t left = 0;
    const outcome failed = api_application_call([&] {
      remove_model(entity, c.query);
      left = chain_of(entity).size();
      // Has to come last in the call: it raises the error that makes the whole call fail after the
      // remove has already done its work.
      sys_error(KERNEL_BAD_ARGUMENT);
    });
    EXPECT_EQ(failed.error_number, KERNEL_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(left, before_chain.size() - c.lost) << c.name;
    EXPECT_EQ(describe_chain(entity), before) << c.name;
    // The same objects must be back in the same order, so pointers to them taken before the call
    // stay valid after the rollback.
    EXPECT_EQ(chain_of(entity), before_chain) << c.name;
  }
}

}  // namespace
