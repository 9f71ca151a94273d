/*
 * Runs a chosen sequence of changes, undos and redos on a small model of points and attributes,
 * and checks the kernel against the driver's own record of what should result. Choices come from
 * input bytes or a seeded generator, and step() turns them into one operation at a time, at times
 * with an allocation failure injected. tops_ and text_ hold the present model and its saved text,
 * open_before_ the state last noted, undo_ and redo_ the states the history should return to. A
 * failed change must leave text, block counts and history as they were. The first failure recorded
 * ends the run, and finish() looks for blocks left behind.
 */
#include "fuzz/api_driver.hxx"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "generic_attributes.hxx"

// ---------------------------------------------------------------------------
// Choices.

unsigned byte_choices::pick(unsigned bound) {
  assert(bound >= 1);
  // A bound of 1 uses up no input, so how many bytes a step reads depends on the model: any_top()
  // with a single top takes none.
  if (bound <= 1) return 0;
  unsigned value = 0;
  // Bounds above 256 take two bytes, high byte first: the bytes 1 and 44 make 300. Past the end of
  // the data zeros are read, while at_ still advances.
  for (int i = 0; i < (bound > 256 ? 2 : 1); ++i) {
    value = value * 256 + (at_ < size_ ? data_[at_] : 0);
    ++at_;
  }
  return value % bound;
}

// An xorshift step followed by a multiplication, of which the high 32 bits are used. A state of
// zero would stay zero for good, so the seed must give another value. Unlike the byte source, this
// one moves on even for a bound of 1.
unsigned seeded_choices::pick(unsigned bound) {
  assert(bound >= 1);
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return static_cast<unsigned>((state_ * 0x2545f4914f6cdd1dull) >> 32) % bound;
}

// ---------------------------------------------------------------------------
// Shared helpers.

std::string saved_text(const std::vector<ENTITY*>& entities) {
  return saved_data(entities, SAVE_FORMAT_TEXT);
}

// Returns the saved model, or a text that begins with "save failed:" when the save is refused.
// step() and recycle_point() look for that prefix, so it must change in all three places together.
std::string saved_data(const std::vector<ENTITY*>& entities, save_format format) {
  ENTITY_LIST list;
  for (ENTITY* e : entities) list.add(e);
  char* text = nullptr;
  size_t length = 0;
  outcome result = api_save_entity_list_data(list, save_version_current(), format, text, length);
  if (!result.ok()) return std::string("save failed: ") + find_err_mess(result.error_number);
  // The length is passed so that a zero byte in the data does not cut the copy short. The buffer
  // belongs to the caller after the save and goes back through kora_delete, or it would show up in
  // the block counts.
  std::string copy(text, length);
  kora_delete(text);
  return copy;
}

namespace {

// Null equals only null: a missing name and an empty name are different.
bool same_name(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

// Gives the expected answers for find_named_attrib by walking the attributes by type and comparing
// names here. A null name selects the attributes that have no name.
std::vector<ATTRIB*> walk_generic_names(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  for (ATTRIB* a = find_attrib(e, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1); a != nullptr;
       a = find_next_attrib(a, ATTRIB_GENERIC_TYPE, ATTRIB_GEN_NAME_TYPE, -1, -1)) {
    if (same_name(static_cast<ATTRIB_GEN_NAME*>(a)->name(), name)) out.push_back(a);
  }
  return out;
}

// Unlike walk_generic_names, a null name here selects every named attribute, whatever it is
// called; finder_mismatch() uses that to list them all.
std::vector<ATTRIB*> walk_named_names(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  for (ATTRIB* a = find_attrib(e, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1); a != nullptr;
       a = find_next_attrib(a, ATTRIB_NUV_TYPE, NAMED_ATTRIB_TYPE, -1, -1)) {
    const char* own = static_cast<NAMED_ATTRIB*>(a)->name();
    if (name == nullptr || (own != nullptr && std::strcmp(own, name) == 0)) out.push_back(a);
  }
  return out;
}

namespace {

// A finder's answers can be no more than the attributes on the chain; one
// more means that following them has gone round.
size_t answer_bound(const ENTITY* e) {
  // A chain of three attributes gives 4, so a list of answers can still come out one too long and
  // fail the comparison.
  size_t n = 1;
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) ++n;
  return n;
}

// Where two lists of answers first differ, for the failure message.
std::string difference(const std::vector<ATTRIB*>& found, const std::vector<ATTRIB*>& walked) {
  // When one list is the beginning of the other, the loop stops at the shorter length, which is
  // then the index reported.
  size_t i = 0;
  while (i < found.size() && i < walked.size() && found[i] == walked[i]) ++i;
  return ": " + std::to_string(found.size()) + " answers, the walk " +
         std::to_string(walked.size()) + ", first different at answer #" + std::to_string(i);
}

}  // namespace

// The follow-up call gets only the previous answer and not the name, so this checks that the
// search goes on for the same name.
std::vector<ATTRIB*> found_generic_names(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  size_t const bound = answer_bound(e);
  for (ATTRIB_GEN_NAME* a = find_named_attrib(e, name); a != nullptr && out.size() < bound;
       a = find_next_named_attrib(a))
    out.push_back(a);
  return out;
}

// The search is continued by handing the previous answer back in place of the entity. That is why
// a named attribute passed as the starting entity means something else, and finder_mismatch()
// treats it apart.
std::vector<ATTRIB*> found_named_names(const ENTITY* e, const char* name) {
  std::vector<ATTRIB*> out;
  size_t const bound = answer_bound(e);
  for (NAMED_ATTRIB* a = find_named_attribute(e, name); a != nullptr && out.size() < bound;
       a = find_named_attribute(a, name))
    out.push_back(a);
  return out;
}

// Returns an empty string when the finders agree with the walks, otherwise the first disagreement.
// It compares whole answer lists, so order and duplicates count, and then tries the continuing
// search from each named attribute, also from those whose own name does not match.
std::string finder_mismatch(const ENTITY* e, const char* name) {
  std::string const label = name == nullptr ? "(null)" : '"' + std::string(name) + '"';
  std::vector<ATTRIB*> const generic_found = found_generic_names(e, name);
  std::vector<ATTRIB*> const generic_walked = walk_generic_names(e, name);
  if (generic_found != generic_walked)
    return "find_named_attrib and find_next_named_attrib disagree with the walk for " + label +
           difference(generic_found, generic_walked);
  // Handed a named attribute, find_named_attribute continues after it in
  // its owner's chain instead of searching the attribute's own: its owner's
  // check covers that.
  if (is_NAMED_ATTRIB(e)) return std::string();
  std::vector<ATTRIB*> const named_found = found_named_names(e, name);
  std::vector<ATTRIB*> const named_walked = walk_named_names(e, name);
  if (named_found != named_walked)
    return "find_named_attribute disagrees with the walk for " + label +
           difference(named_found, named_walked);
  std::vector<ATTRIB*> const all = walk_named_names(e, nullptr);
  for (size_t i = 0; i < all.size(); ++i) {
    // The expected answer is the first later match, or null. With the names a, b, a and a search
    // for "a", starting after #0 or #1 must give #2, and starting after #2 must give null.
    ATTRIB* expected = nullptr;
    for (size_t j = i + 1; j < all.size() && expected == nullptr; ++j)
      if (name == nullptr || same_name(static_cast<NAMED_ATTRIB*>(all[j])->name(), name))
        expected = all[j];
    if (find_named_attribute(all[i], name) != expected)
      return "find_named_attribute after named attribute #" + std::to_string(i) +
             " disagrees with the walk for " + label;
  }
  return std::string();
}

namespace {

// Null stands both for an attribute that holds no reference and for one whose reference is empty;
// the caller skips the two alike.
ENTITY* referenced_entity(const ATTRIB* a) {
  if (is_ATTRIB_GEN_ENTITY(a)) return static_cast<const ATTRIB_GEN_ENTITY*>(a)->value();
  if (is_ATTRIB_GEN_POINTER(a)) return static_cast<const ATTRIB_GEN_POINTER*>(a)->value();
  return nullptr;
}

// Every attribute below `e`, at any depth, parents before children.
void attributes_below(const ENTITY* e, std::vector<ATTRIB*>& out) {
  // Callers gather several tops into one vector, so the scan starts at what this call appends and
  // does not expand earlier entries again.
  size_t from = out.size();
  for (ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) out.push_back(a);
  // The vector serves as its own queue: attributes found at one depth are appended and visited
  // later for theirs. It is read by index because push_back may move the storage and would leave
  // an iterator dangling.
  for (size_t i = from; i < out.size(); ++i) {
    for (ATTRIB* a = out[i]->attrib(); a != nullptr; a = a->next()) out.push_back(a);
  }
}

int chain_length(const ENTITY* e) {
  int n = 0;
  for (const ATTRIB* a = e->attrib(); a != nullptr; a = a->next()) ++n;
  return n;
}

// Inside any call, clearing the history or switching it off must be
// refused: either would destroy what the running call has lost and may
// still roll back. Refusals that did not come are counted here.
long history_not_refused = 0;

// Runs inside kernel calls, where there is no driver to report to, so it only counts; step() reads
// the count once the call has returned.
void try_to_pull_history() {
  if (api_clear_history().error_number != KERNEL_BAD_ARGUMENT) ++history_not_refused;
  if (history_set_enabled(false).error_number != KERNEL_BAD_ARGUMENT) ++history_not_refused;
}

void custom_split(ATTRIB_GEN_NAME*, ENTITY* new_entity) {
  try_to_pull_history();
  new ATTRIB_GEN_INTEGER(new_entity, "from custom split", 1);
}

// With the owner lost the attribute moves to the other entity and keeps its name; otherwise it
// stays where it is and is renamed.
void custom_merge(ATTRIB_GEN_NAME* attrib, ENTITY* other, int owner_lost) {
  if (owner_lost) {
    attrib->move(other);
    return;
  }
  attrib->set_name("custom");
}

void custom_transform(ATTRIB_GEN_NAME* attrib, const transf&) { attrib->set_name("custom"); }

// The custom actions registered for the name "a name with spaces" throw a
// C++ exception at every second call (after changing the attribute), so
// that a kernel operation fails half way through a custom action and must
// be rolled back. The driver resets the count, so that a run replays.
long custom_calls = 0;
// Not reset with custom_calls: step() only compares its value before and after a change.
// pull_history_in_a_call() raises it too, for its own exception.
long custom_throws = 0;

// The count is raised before the test, so the first, third and fifth calls throw and the second
// and fourth return.
void maybe_throw() {
  if (++custom_calls % 2 == 0) return;
  ++custom_throws;
  throw std::runtime_error("a custom action failed");
}

void throwing_split(ATTRIB_GEN_NAME* attrib, ENTITY* new_entity) {
  custom_split(attrib, new_entity);
  maybe_throw();
}

// The rename comes before the throw, so a rollback has a change to take back. When the call does
// not throw and the owner is lost, the attribute moves on under the name "thrown", which is why
// check_finders() searches for that name as well.
void throwing_merge(ATTRIB_GEN_NAME* attrib, ENTITY* other, int owner_lost) {
  attrib->set_name("thrown");
  maybe_throw();
  custom_merge(attrib, other, owner_lost);
}

void throwing_transform(ATTRIB_GEN_NAME* attrib, const transf& t) {
  custom_transform(attrib, t);
  maybe_throw();
}

// Each of these four tables is read with a literal 5 as the bound, so an entry added or taken out
// means changing the picks too. The names "custom" and "a name with spaces" have registered
// actions; the others have none.
const char* const names[] = {"a", "b", "custom", nullptr, "a name with spaces"};
const int integers[] = {0, 1, -1, 7, 2147483647};
// The last two lie near the ends of what a double can hold. Positions and vectors take these
// values divided by 4, which turns 5e-324 into zero.
const double reals[] = {0.0, 0.5, -2.25, 1e300, 5e-324};
const char* const texts[] = {"", "x", "two words", nullptr, "line\nbreak"};

// Limits that keep the model small enough to save after every step.
const size_t max_tops = 8;
// Counts tops and attributes at every depth together, as entity_count() does.
const size_t max_entities = 240;
// Tested only before a single attribute is added. move_attribute() and grow_chain() can make
// longer chains, to which named_change() and add_generic() then add nothing.
const int max_chain = 12;
// The limits for the runs that grow a chain past the index's threshold.
const int max_long_chain = 64;
const size_t max_entities_long = 400;

}  // namespace

// Completes the list with the ownerless entities that its attributes refer to. The loop also
// visits the tops it appends, so references are followed to the end: if A refers to B and B to C,
// a list of A alone becomes A, B, C. Both callers drop dead tops first, since the attributes of
// each entry are read here.
void add_referenced_tops(std::vector<ENTITY*>& tops) {
  for (size_t i = 0; i < tops.size(); ++i) {
    std::vector<ATTRIB*> below;
    // A top may be an attribute itself: a copy of an attribute that an
    // entity attribute of the copied set referred to has no owner.
    if (tops[i]->identity(1) == ATTRIB_TYPE) below.push_back(static_cast<ATTRIB*>(tops[i]));
    attributes_below(tops[i], below);
    for (const ATTRIB* a : below) {
      ENTITY* value = referenced_entity(a);
      // The entity referred to may be an attribute: its top is what counts.
      while (value != nullptr && value->owner() != nullptr) value = value->owner();
      // A reference can outlast what it names, and a deleted entity is no part of the model.
      if (value == nullptr || !value->is_alive()) continue;
      if (std::find(tops.begin(), tops.end(), value) == tops.end()) tops.push_back(value);
    }
  }
}

// The driver's constructor does not call this. Without it, attributes with custom actions find no
// function under their names, and the throwing paths are not reached.
void register_custom_actions() {
  set_split_method("custom", custom_split);
  set_merge_method("custom", custom_merge);
  set_trans_method("custom", custom_transform);
  set_split_method("a name with spaces", throwing_split);
  set_merge_method("a name with spaces", throwing_merge);
  set_trans_method("a name with spaces", throwing_transform);
}

// ---------------------------------------------------------------------------
// The driver.

api_driver::api_driver(choice_source& choices, const driver_options& options)
    : choices_(choices), options_(options) {
  custom_calls = 0;
  history_not_refused = 0;
  history_set_enabled(true);
  // Both counts are taken before the first point is made, as finish() must come back to exactly
  // these numbers.
  start_blocks_ = kora_live_blocks();
  start_free_blocks_ = free_list_blocks_in_use();
  for (int i = 0; i < 3; ++i) tops_.push_back(new POINT(position(i, 2.0 * i, -1.0 * i)));
  add_named_attribute(tops_[0], "a", 1);
  new ATTRIB_GEN_STRING(tops_[0], "custom", "text", SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
  // One top refers to another from the start, so that early deletes, copies and merges already
  // have a reference to deal with.
  new ATTRIB_GEN_ENTITY(tops_[1], "b", tops_[2], SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
  // Building the model must not be a state to undo: undo_ and redo_ start empty, and the kernel's
  // history has to match them. The text and open_before_ are taken only after this.
  api_clear_history();
  text_ = saved_text(tops_);
  open_before_ = now();
}

// Tidies up for a caller that did not, but a failure found here is lost with the object. Call
// finish() first to learn whether blocks were left behind.
api_driver::~api_driver() {
  if (!finished_) finish();
}

// Keeps the first failure, since later ones may be no more than its consequences.
void api_driver::fail(const std::string& what) {
  if (!failure_.empty()) return;
  failure_ = "step " + std::to_string(figures_.steps) + ": " + what;
}

api_driver::snapshot api_driver::now() const { return snapshot{text_, tops_}; }

void api_driver::finish() {
  if (finished_) return;
  finished_ = true;
  // The fault is taken off first, so that the deletes below cannot fail through an injected error.
  kernel_fail_allocation(0, 0, false);
  restored_.reset();
  for (ENTITY* e : tops_) {
    if (e->is_alive() && !api_delete_entity(e).ok()) fail("deleting the model failed");
  }
  tops_.clear();
  undo_.clear();
  redo_.clear();
  open_before_ = snapshot();
  // The history keeps what deleted entities need for an undo, so it must be switched off before
  // the counts are compared; otherwise those blocks would look left behind.
  history_set_enabled(false);
  if (kora_live_blocks() != start_blocks_ || free_list_blocks_in_use() != start_free_blocks_) {
    fail("blocks left behind: " + std::to_string(kora_live_blocks() - start_blocks_) +
         " kora_new, " + std::to_string(free_list_blocks_in_use() - start_free_blocks_) +
         " free-list");
  }
}

// ---------------------------------------------------------------------------
// Choosing from the model.

ENTITY* api_driver::any_top() {
  if (tops_.empty()) return nullptr;
  return tops_[choices_.pick(static_cast<unsigned>(tops_.size()))];
}

// Tops come first in the numbering and attributes after them: with 3 tops and 5 attributes, 4
// means below[1].
ENTITY* api_driver::any_entity() {
  std::vector<ATTRIB*> below;
  for (ENTITY* t : tops_) attributes_below(t, below);
  unsigned n = static_cast<unsigned>(tops_.size() + below.size());
  if (n == 0) return nullptr;
  unsigned k = choices_.pick(n);
  if (k < tops_.size()) return tops_[k];
  return below[k - tops_.size()];
}

// change_generic() casts the answer to ATTRIB_GEN_NAME for two of its three changes; that cast
// holds only for attributes chosen with named_only set.
ATTRIB* api_driver::any_generic(bool named_only) {
  std::vector<ATTRIB*> below;
  for (ENTITY* t : tops_) attributes_below(t, below);
  std::vector<ATTRIB*> generic;
  for (ATTRIB* a : below) {
    if (named_only ? is_ATTRIB_GEN_NAME(a) : is_ATTRIB_GENERIC(a)) generic.push_back(a);
  }
  if (generic.empty()) return nullptr;
  return generic[choices_.pick(static_cast<unsigned>(generic.size()))];
}

size_t api_driver::entity_count() const {
  std::vector<ATTRIB*> below;
  for (ENTITY* t : tops_) attributes_below(t, below);
  return tops_.size() + below.size();
}

// Each change calls this just before its kernel call, after its choices and early returns.
// Allocations made while preparing are therefore not counted, and a change that does nothing arms
// no fault. Clearing the pending flag makes a second call in the same step harmless.
void api_driver::arm() {
  if (!fault_pending_) return;
  fault_pending_ = false;
  fault_armed_ = true;
  kernel_fail_allocation(fault_at_, KERNEL_NO_MEMORY, fault_from_then_on_);
}

// ---------------------------------------------------------------------------
// The changes.

namespace {

// One named attribute as the add and remove functions take it.
struct named_args {
  // 0 is a name alone, 1 an integer, 2 a logical, 3 a position, 4 a real, 5 a text, and anything
  // else a vector.
  unsigned kind;
  const char* name;
  int integer;
  double real;
  const char* text;
  double x;
};

// Adding and removing build their value from the same fields in the same way, so a remove with
// equal choices can hit what an earlier step added.
outcome add_or_remove(bool add, ENTITY* e, const named_args& a) {
  const position p(a.x, 1, a.real / 4);
  const vector v(a.real / 4, a.x, 0);
  switch (a.kind) {
    case 0:
      return add ? add_named_attribute(e, a.name) : remove_named_attribute(e, a.name);
    case 1:
      return add ? add_named_attribute(e, a.name, a.integer)
                 : remove_named_attribute(e, a.name, a.integer);
    case 2:
      return add ? add_named_logical_attribute(e, a.name, a.integer)
                 : remove_named_logical_attribute(e, a.name, a.integer);
    case 3:
      return add ? add_named_attribute(e, a.name, p) : remove_named_attribute(e, a.name, p);
    case 4:
      return add ? add_named_attribute(e, a.name, a.real)
                 : remove_named_attribute(e, a.name, a.real);
    case 5:
      return add ? add_named_attribute(e, a.name, a.text)
                 : remove_named_attribute(e, a.name, a.text);
    default:
      return add ? add_named_attribute(e, a.name, v) : remove_named_attribute(e, a.name, v);
  }
}

}  // namespace

// A field is chosen for every kind, used or not, so the number of choices does not depend on the
// kind. The empty outcome on the early returns tells step() that nothing was done and nothing
// failed.
outcome api_driver::named_change(bool add, std::string& what) {
  ENTITY* e = any_entity();
  named_args a;
  a.name = names[choices_.pick(5)];
  a.kind = choices_.pick(7);
  a.integer = integers[choices_.pick(5)];
  a.real = reals[choices_.pick(5)];
  a.text = texts[choices_.pick(5)];
  a.x = reals[choices_.pick(5)] / 4;
  what = std::string(add ? "add" : "remove") + " named attribute of kind " + std::to_string(a.kind);
  if (e == nullptr) return outcome();
  // The limits hold back adds only; a remove still goes ahead on a full chain.
  if (add && (chain_length(e) >= max_chain || entity_count() >= max_entities)) return outcome();
  arm();
  return add_or_remove(add, e, a);
}

outcome api_driver::add_generic(std::string& what) {
  ENTITY* owner = any_entity();
  const char* name = names[choices_.pick(5)];
  split_action split = static_cast<split_action>(choices_.pick(4));
  merge_action merge = static_cast<merge_action>(choices_.pick(6));
  trans_action trans = static_cast<trans_action>(choices_.pick(4));
  unsigned kind = choices_.pick(9);
  int integer = integers[choices_.pick(5)];
  double real = reals[choices_.pick(5)];
  const char* text = texts[choices_.pick(5)];
  // A reference to a point, to an attribute, or to nothing; what it refers
  // to may later be deleted or merged away.
  unsigned ref_kind = choices_.pick(4);
  // 0 gives no reference, 1 any entity, and 2 or 3 a top, so a top is the most frequent target.
  ENTITY* ref = ref_kind == 0 ? nullptr : ref_kind == 1 ? any_entity() : any_top();
  what = "add generic attribute of kind " + std::to_string(kind);
  if (owner == nullptr || chain_length(owner) >= max_chain || entity_count() >= max_entities)
    return outcome();
  arm();
  // The constructors report no outcome themselves. Inside an application call their errors come
  // back as one, and what was built is rolled back. The new pointers are not kept because the
  // attribute hangs on its owner's chain.
  return api_application_call([&] {
    switch (kind) {
      case 0:
        new ATTRIB_GENERIC(owner);
        break;
      case 1:
        new ATTRIB_GEN_NAME(owner, name, split, merge, trans);
        break;
      case 2:
        new ATTRIB_GEN_INTEGER(owner, name, integer, split, merge, trans);
        break;
      case 3:
        new ATTRIB_GEN_REAL(owner, name, real, split, merge, trans);
        break;
      case 4:
        new ATTRIB_GEN_STRING(owner, name, text, split, merge, trans);
        break;
      case 5:
        new ATTRIB_GEN_POSITION(owner, name, position(real / 4, 1, 2), split, merge, trans);
        break;
      case 6:
        new ATTRIB_GEN_VECTOR(owner, name, vector(0, real / 4, 1), split, merge, trans);
        break;
      case 7:
        new ATTRIB_GEN_ENTITY(owner, name, ref, split, merge, trans);
        break;
      default:
        new ATTRIB_GEN_POINTER(owner, name, ref, split, merge, trans);
        break;
    }
  });
}

outcome api_driver::change_generic(std::string& what) {
  unsigned how = choices_.pick(3);
  // Losing works on any generic attribute, but set_name and set_value need one that has a name.
  ATTRIB* a = any_generic(how != 2);
  const char* name = names[choices_.pick(5)];
  int integer = integers[choices_.pick(5)];
  double real = reals[choices_.pick(5)];
  const char* text = texts[choices_.pick(5)];
  // A reference to a point, to an attribute, or to nothing; what it refers
  // to may later be deleted or merged away.
  unsigned ref_kind = choices_.pick(4);
  ENTITY* ref = ref_kind == 0 ? nullptr : ref_kind == 1 ? any_entity() : any_top();
  static const char* const hows[] = {"set_name", "set_value", "lose"};
  what = std::string(hows[how]) + " of a generic attribute";
  if (a == nullptr) return outcome();
  arm();
  return api_application_call([&] {
    if (how == 2) {
      a->lose();
      return;
    }
    ATTRIB_GEN_NAME* named = static_cast<ATTRIB_GEN_NAME*>(a);
    if (how == 0) {
      named->set_name(name);
      return;
    }
    // A plain ATTRIB_GEN_NAME passes none of these tests, so the call ends without a change;
    // follow_history() accepts that as long as the text is the same too.
    if (is_ATTRIB_GEN_INTEGER(a)) static_cast<ATTRIB_GEN_INTEGER*>(a)->set_value(integer);
    if (is_ATTRIB_GEN_REAL(a)) static_cast<ATTRIB_GEN_REAL*>(a)->set_value(real);
    if (is_ATTRIB_GEN_STRING(a)) static_cast<ATTRIB_GEN_STRING*>(a)->set_value(text);
    if (is_ATTRIB_GEN_POSITION(a))
      static_cast<ATTRIB_GEN_POSITION*>(a)->set_value(position(real / 4, 0, 1));
    if (is_ATTRIB_GEN_VECTOR(a))
      static_cast<ATTRIB_GEN_VECTOR*>(a)->set_value(vector(1, real / 4, 0));
    if (is_ATTRIB_GEN_ENTITY(a)) static_cast<ATTRIB_GEN_ENTITY*>(a)->set_value(ref);
    if (is_ATTRIB_GEN_POINTER(a)) static_cast<ATTRIB_GEN_POINTER*>(a)->set_value(ref);
  });
}

// step() passes (op - 78) / 3, which is 0 for 78 to 80 and 7 for 99. Both 6 and 7 fall to the
// default, so a new point comes up slightly more often than the other changes.
outcome api_driver::whole_entity(unsigned which, std::string& what) {
  ENTITY* first = any_top();
  ENTITY* second = any_top();
  unsigned motion = choices_.pick(3);
  // Asked for only by the changes that add a top; merge, transform and delete run at the limit
  // too.
  bool room = tops_.size() < max_tops && entity_count() < max_entities;
  if (first == nullptr) {
    what = "nothing to change";
    return outcome();
  }
  ENTITY* made = nullptr;
  switch (which) {
    case 0: {
      what = "split";
      if (!room) return outcome();
      arm();
      outcome result = api_split_entity(first, made);
      if (result.ok()) tops_.push_back(made);
      return result;
    }
    case 1:
      what = "merge";
      if (first == second) return outcome();
      arm();
      return api_merge_entities(first, second);
    case 2: {
      what = "transform";
      static const transf motions[] = {translate_transf(vector(1, -2, 0.5)),
                                       rotate_transf(0.75, vector(0, 0, 1)),
                                       rotate_transf(-1.5, vector(1, 1, 0))};
      arm();
      return api_apply_transf(first, motions[motion]);
    }
    case 3: {
      what = "copy";
      if (!room) return outcome();
      arm();
      outcome result = api_copy_entity(first, made);
      if (result.ok()) tops_.push_back(made);
      return result;
    }
    case 4:
      // The deleted point stays in tops_ for now; step() drops dead entries after every change
      // that succeeds.
      what = "delete";
      arm();
      return api_delete_entity(first);
    case 5: {
      what = "restore a saved copy";
      if (!room) return outcome();
      // The copy is saved before arm(), so that an injected failure strikes the restore and not
      // the save before it.
      const std::string text = saved_text({first});
      // Held by the driver rather than by this function, and let go by step() before it compares
      // block counts after a failure.
      restored_.reset(new ENTITY_LIST);
      arm();
      outcome result = api_restore_entity_list_text(text.data(), text.size(), *restored_);
      if (!result.ok()) return result;
      std::vector<ENTITY*> restored_tops;
      for (int i = 0; i < restored_->count(); ++i) {
        // The restored list can hold attributes as well as points; only entities without an owner
        // are tops, the rest is reached through them.
        if ((*restored_)[i]->owner() == nullptr) restored_tops.push_back((*restored_)[i]);
      }
      for (ENTITY* e : restored_tops) tops_.push_back(e);
      // Taken off here already, because the save in the next check must not meet the fault.
      kernel_fail_allocation(0, 0, false);
      // The first record is the saved point; the others follow from it.
      if (saved_text({(*restored_)[0]}) != text) fail("a restored copy saves to another text");
      return result;
    }
    default: {
      what = "new point";
      if (!room) return outcome();
      arm();
      outcome result = api_application_call([&] { made = new POINT(position(motion, 0, 1)); });
      if (result.ok()) tops_.push_back(made);
      return result;
    }
  }
}

outcome api_driver::grow_chain(ENTITY* owner, ENTITY*& made, std::string& what) {
  // Between 8 and 39 attributes. Names repeat after five and kinds after four, so a pairing of
  // name and kind comes round again after 20.
  unsigned const count = 8 + choices_.pick(32);
  unsigned const first_name = choices_.pick(5);
  what = "grow a chain by " + std::to_string(count);
  // Only a new point needs a free place among the tops; growing an existing one does not.
  if (owner == nullptr && tops_.size() >= max_tops) return outcome();
  int const length = owner == nullptr ? 0 : chain_length(owner);
  // Nothing is added unless the whole growth fits: a chain of 30 asked to grow by 39 would reach
  // 69 and is left alone.
  if (length + static_cast<int>(count) > max_long_chain ||
      entity_count() + count >= max_entities_long)
    return outcome();
  arm();
  return api_application_call([&] {
    // made is set inside the call, so after a failure it can point to a point that was rolled
    // back. Callers must look at the outcome before using it.
    ENTITY* e = owner != nullptr ? owner : (made = new POINT(position(count, 1, 0)));
    for (unsigned i = 0; i < count; ++i) {
      const char* name = names[(first_name + i) % 5];
      switch (i % 4) {
        case 0:
          // Custom actions: on the names "custom" and "a name with spaces"
          // a split, merge or transform of a long chain renames, moves and
          // adds attributes, or throws half way; on the others there is no
          // function and the attribute stays as it is.
          new ATTRIB_GEN_NAME(e, name, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
          break;
        case 1:
          add_named_attribute(e, name, static_cast<int>(i));
          break;
        case 2:
          new ATTRIB_GEN_INTEGER(e, name, static_cast<int>(i), SPLIT_KEEP, MERGE_KEEP_ALL,
                                 TRANS_IGNORE);
          break;
        default:
          add_named_attribute(e, name);
          break;
      }
    }
  });
}

outcome api_driver::move_attribute(std::string& what) {
  std::vector<ATTRIB*> below;
  for (ENTITY* t : tops_) attributes_below(t, below);
  ATTRIB* a = below.empty() ? nullptr : below[choices_.pick(static_cast<unsigned>(below.size()))];
  ENTITY* target = any_top();
  what = "move an attribute";
  // A top has no owner, so it is never below the attribute moved.
  if (a == nullptr || target == nullptr) return outcome();
  arm();
  return api_application_call([&] { a->move(target); });
}

outcome api_driver::pull_history_in_a_call(std::string& what) {
  ENTITY* going = any_top();
  bool const throws = choices_.pick(2) == 1;
  what = throws ? "delete, pull the history and throw in a call"
                : "delete and pull the history in a call";
  if (going == nullptr) return outcome();
  arm();
  try {
    return api_application_call([&] {
      // The delete comes first, so that the running call already has something to give back when
      // the history is pulled.
      outcome deleted = api_delete_entity(going);
      try_to_pull_history();
      if (throws) throw std::runtime_error("an application call failed");
      // The inner outcome would otherwise go unnoticed, as the function handed to the kernel
      // returns nothing; raising the error again makes the whole call fail and roll back.
      if (!deleted.ok()) sys_error(deleted.error_number);
    });
  } catch (const std::runtime_error&) {
    // Thrown on by the kernel after it rolled the call back: the step
    // failed like one whose custom action threw.
    ++custom_throws;
    return outcome(KERNEL_API_FAILED);
  }
}

outcome api_driver::merge_into_own_attribute(std::string& what) {
  ENTITY* top = any_top();
  bool const upwards = choices_.pick(2) == 1;
  what = upwards ? "merge an attribute's owner into it" : "merge an attribute into its owner";
  if (top == nullptr) return outcome();
  std::vector<ATTRIB*> below;
  attributes_below(top, below);
  if (below.empty()) return outcome();
  ATTRIB* a = below[choices_.pick(static_cast<unsigned>(below.size()))];
  // Set only once there is an attribute to merge. The returns above end without an error, which
  // step() would otherwise report as a refusal that did not come.
  refusal_expected_ = true;
  arm();
  return upwards ? api_merge_entities(a, top) : api_merge_entities(top, a);
}

outcome api_driver::non_finite_value(std::string& what) {
  // Handed a named attribute, the finds and removes search on after it in
  // its owner's chain, not in its own: such an owner is taken as none.
  ENTITY* e = any_entity();
  if (is_NAMED_ATTRIB(e)) e = nullptr;
  const char* name = names[choices_.pick(5)];
  unsigned const kind = choices_.pick(3);
  // NaN is not equal to itself, so a find that compared with plain == would miss the very value
  // just added.
  static const double values[] = {HUGE_VAL, -HUGE_VAL, std::nan("")};
  double const v = values[choices_.pick(3)];
  bool const remove = choices_.pick(2) == 1;
  static const char* const kinds[] = {"real", "position", "vector"};
  what = std::string(remove ? "add and remove" : "add and find") + " a named " + kinds[kind] +
         " that is not finite";
  if (e == nullptr || chain_length(e) >= max_chain || entity_count() >= max_entities)
    return outcome();
  const position p(0, v, 1);
  const vector w(v, 0, 0);
  arm();
  outcome result = kind == 0   ? add_named_attribute(e, name, v)
                   : kind == 1 ? add_named_attribute(e, name, p)
                               : add_named_attribute(e, name, w);
  if (!result.ok()) return result;
  auto find = [&] {
    return kind == 0   ? find_named_attribute(e, name, v)
           : kind == 1 ? find_named_attribute(e, name, p)
                       : find_named_attribute(e, name, w);
  };
  if (find() == nullptr) {
    fail(what + ": the value added is not found by itself");
    return result;
  }
  if (!remove) return result;
  result = kind == 0   ? remove_named_attribute(e, name, v)
           : kind == 1 ? remove_named_attribute(e, name, p)
                       : remove_named_attribute(e, name, w);
  // The same value may have been on the chain before this step, so the remove has to take every
  // match and not just the new one.
  if (result.ok() && find() != nullptr) fail(what + ": the value is still found after its remove");
  return result;
}

// Deletes a point, destroys it for good and builds a new one with a long chain straight after,
// when the new point may be given the old one's storage. Nothing left over for the old address may
// then show up in the finders.
void api_driver::recycle_point() {
  ENTITY* going = any_top();
  if (going == nullptr) return;
  if (!api_delete_entity(going).ok()) {
    fail("delete before a new point failed");
    return;
  }
  // Done before the history is cleared: the lost point can still be asked whether it is alive,
  // which would be a read of freed memory afterwards.
  std::vector<ENTITY*> alive;
  for (ENTITY* e : tops_) {
    if (e->is_alive()) alive.push_back(e);
  }
  tops_ = alive;
  add_referenced_tops(tops_);
  // The lost point is destroyed now; what the history held goes with it.
  api_clear_history();
  undo_.clear();
  redo_.clear();
  // The model after the delete becomes the new base, so undoing the growth below must lead back to
  // this text.
  text_ = saved_text(tops_);
  open_before_ = now();
  // The new point is a change of the open state.
  ENTITY* made = nullptr;
  std::string what;
  // step() clears the pending fault after every change, so the arm() inside does nothing here.
  if (grow_chain(nullptr, made, what).ok() && made != nullptr) tops_.push_back(made);
  text_ = saved_text(tops_);
  if (text_.compare(0, 12, "save failed:") == 0) fail("new point: " + text_);
}

// ---------------------------------------------------------------------------
// Steps.

void api_driver::follow_history(const std::string& what) {
  // Holds the kernel's counts against the driver's lists after a change; text_ must already be the
  // new text. With 3 noted states the kernel may report 3, or 4 when the open state has recorded
  // changes.
  int undo = history_undo_count();
  int redo = history_redo_count();
  int closed = static_cast<int>(undo_.size());
  if (undo != closed && undo != closed + 1)
    fail(what + ": " + std::to_string(undo) + " states to undo, expected " +
         std::to_string(closed) + " or one more");
  // A recorded change drops what could be redone, and the driver's list follows. If states to redo
  // are left, the change recorded nothing and their number must be the same as before.
  if (redo == 0) {
    redo_.clear();
  } else if (redo != static_cast<int>(redo_.size())) {
    fail(what + ": " + std::to_string(redo) + " states to redo, expected " +
         std::to_string(redo_.size()));
  }
  if (undo == closed && text_ != open_before_.text)
    fail(what + ": the model changed but the history recorded nothing");
}

void api_driver::undo_step() {
  ++figures_.undos;
  int undo = history_undo_count();
  // One state more than the driver has noted means that changes were made since the last note.
  bool dirty = undo > static_cast<int>(undo_.size());
  outcome result = api_undo();
  // With nothing to undo the kernel must refuse, and the driver's lists stay as they are.
  if (undo == 0) {
    if (result.error_number != KERNEL_NO_HISTORY) fail("undo with nothing to undo did not refuse");
    return;
  }
  if (!result.ok()) {
    fail(std::string("undo failed: ") + find_err_mess(result.error_number));
    return;
  }
  snapshot target;
  // Open changes go back to the last noted state, which uses up no entry of undo_. With A in
  // undo_, B noted last and C present, the first undo gives B and the second A, leaving C and B to
  // redo.
  if (dirty) {
    target = open_before_;
  } else {
    target = undo_.back();
    undo_.pop_back();
  }
  // now() has to be taken before tops_ and text_ are replaced, or the state to redo would be the
  // one just returned to.
  redo_.push_back(now());
  open_before_ = target;
  // The snapshot holds plain pointers, so this relies on the undo bringing entities back at their
  // old addresses.
  tops_ = target.tops;
  text_ = saved_text(tops_);
  if (text_ != target.text) fail("undo gave\n" + text_ + "expected\n" + target.text);
}

void api_driver::redo_step() {
  ++figures_.redos;
  // Asked before the redo, which changes the count.
  bool dirty = history_undo_count() > static_cast<int>(undo_.size());
  outcome result = api_redo();
  if (redo_.empty()) {
    if (result.error_number != KERNEL_NO_HISTORY) fail("redo with nothing to redo did not refuse");
    return;
  }
  if (!result.ok()) {
    fail(std::string("redo failed: ") + find_err_mess(result.error_number));
    return;
  }
  if (dirty) fail("redo was possible after a recorded change");
  // The mirror image of undo_step(): the present state goes to undo_, and the last entry of redo_
  // becomes both the model and the new base.
  undo_.push_back(now());
  snapshot target = redo_.back();
  redo_.pop_back();
  open_before_ = target;
  tops_ = target.tops;
  text_ = saved_text(tops_);
  if (text_ != target.text) fail("redo gave\n" + text_ + "expected\n" + target.text);
}

// Returns false when the run is over: finished, failed or out of choices. True means the step
// passed and another may follow.
bool api_driver::step() {
  if (finished_ || !failure_.empty() || choices_.exhausted()) return false;
  ++figures_.steps;
  const int undo_before = history_undo_count();
  const int redo_before = history_redo_count();
  const int closed = static_cast<int>(undo_.size());
  // Checked before acting, because undo_step() takes undo_.back() on the strength of this count
  // and would otherwise read from an empty list.
  if (undo_before != closed && undo_before != closed + 1) {
    fail("the history has " + std::to_string(undo_before) + " states to undo, expected " +
         std::to_string(closed) + " or one more");
    return false;
  }
  // One byte: below 200 its remainder by 100 picks one of the first
  // changes (the encoding of inputs made before the others existed); 200
  // and above pick a change of long chains and their owners, or one that
  // the kernel must refuse or get right at its edges.
  unsigned const choice = choices_.pick(256);
  // The byte 137 gives 37, which adds a named attribute; 210 gives 110, which grows the chain of
  // an existing top. The highest, 255, gives 155.
  unsigned const op = choice < 200 ? choice % 100 : 100 + (choice - 200);
  if (options_.trace) std::fprintf(stderr, "step %ld: choice %u\n", figures_.steps, op);

  if (op >= 144 && op < 150) {
    recycle_point();
  } else if (op < 8) {
    undo_step();
  } else if (op < 13) {
    redo_step();
  } else if (op < 21) {
    // Noting closes the open state, so its starting point becomes one to go back to. Without
    // recorded changes nothing is pushed, and the text must not have changed either.
    bool dirty = undo_before > closed;
    if (!api_note_state().ok()) fail("noting a state failed");
    if (dirty)
      undo_.push_back(open_before_);
    else if (text_ != open_before_.text)
      fail("a change was not recorded");
    open_before_ = now();
  } else if (op < 22) {
    api_clear_history();
    undo_.clear();
    redo_.clear();
    open_before_ = now();
  } else {
    // Text, tops and block counts are taken before the change has chosen or built anything; a
    // failure must lead back to exactly these.
    const snapshot before = now();
    const long blocks = kora_live_blocks();
    const long free_blocks = free_list_blocks_in_use();
    fault_armed_ = false;
    // About one change in five. The choice is drawn only when faults are switched on, so the same
    // input replays the same steps only under the same option.
    fault_pending_ = options_.faults && choices_.pick(5) == 0;
    // Mostly one of the first few allocations, which every change makes.
    fault_at_ = 1 + static_cast<long>(choices_.pick(2) == 0 ? choices_.pick(4) : choices_.pick(60));
    fault_from_then_on_ = choices_.pick(2) == 1;
    std::string what;
    size_t tops_before = tops_.size();
    const long throws_before = custom_throws;
    refusal_expected_ = false;
    outcome result;
    if (op >= 150) {
      result = op < 152   ? pull_history_in_a_call(what)
               : op < 154 ? merge_into_own_attribute(what)
                          : non_finite_value(what);
    } else if (op < 40) {
      result = named_change(true, what);
    } else if (op < 50) {
      result = named_change(false, what);
    } else if (op < 66) {
      result = add_generic(what);
    } else if (op < 78) {
      result = change_generic(what);
    } else if (op >= 124) {
      // Reached for 124 to 143: 144 to 149 recycle a point, and 150 and above were taken earlier.
      result = move_attribute(what);
    } else if (op >= 100) {
      ENTITY* made = nullptr;
      ENTITY* owner = op < 116 ? any_top() : nullptr;
      result = grow_chain(owner, made, what);
      if (result.ok() && made != nullptr) tops_.push_back(made);
    } else {
      result = whole_entity((op - 78) / 3, what);
    }
    // Read before the fault is taken off on the next line, since the count runs from the arming. A
    // fault set for allocation 3 counts as reached once three have been asked for.
    const bool reached = fault_armed_ && kernel_allocations_since_arming() >= fault_at_;
    kernel_fail_allocation(0, 0, false);
    fault_pending_ = false;
    if (fault_armed_) ++figures_.faults_armed;
    if (history_not_refused != 0) {
      fail(what + ": the history was cleared or switched off inside a call");
      return false;
    }
    if (refusal_expected_ && result.ok()) fail(what + ": not refused");
    if (options_.trace)
      std::fprintf(stderr, "  %s: %d (%zu points, %zu entities)\n", what.c_str(),
                   result.error_number, tops_.size(), entity_count());
    if (!result.ok()) {
      // Whatever the failing change added to the tops is not part of the model.
      tops_.resize(tops_before);
      // The list has blocks of its own and must be gone before the counts are compared below.
      restored_.reset();
      // A failure needs a cause: an injected allocation failure reached
      // (KERNEL_NO_MEMORY), or a custom action that threw (KERNEL_API_FAILED).
      const bool threw = custom_throws != throws_before;
      const int err = result.error_number;
      // A change that should be refused may still run out of memory first when a fault is armed;
      // that case is judged by the rules for faults instead.
      const bool refused = refusal_expected_ && err == KERNEL_BAD_ARGUMENT;
      if (refused) {
        // The refusal the change was there to provoke.
      } else if (!reached && !threw) {
        fail(what + " failed: " + find_err_mess(err));
      } else if (!(reached && err == KERNEL_NO_MEMORY) && !(threw && err == KERNEL_API_FAILED)) {
        fail(what + " failed with " + std::to_string(err) +
             (threw ? " after a custom action threw" : " at an injected allocation failure"));
      }
      if (threw)
        ++figures_.custom_throws;
      else if (!refused)
        ++figures_.faults_failed;
      // Saved afresh rather than taken from text_, which still holds the text from before the
      // change and would hide a difference.
      if (saved_text(tops_) != before.text) fail(what + " failed and left the model changed");
      if (kora_live_blocks() != blocks || free_list_blocks_in_use() != free_blocks)
        fail(what + " failed and left the counters changed");
      // The states to redo must survive as well: a change that was rolled back may not drop them.
      if (history_undo_count() != undo_before || history_redo_count() != redo_before)
        fail(what + " failed and changed the history");
      // A rolled-back chain must answer finds as the walk does, whatever
      // the failed change did to its index on the way.
      if (failure_.empty()) check_finders(what + " failed: ");
      return failure_.empty();
    }
    restored_.reset();
    // The order matters here: dead tops go first, then the entities referred to are added, then
    // the text is saved, and only then can the history be compared with it.
    std::vector<ENTITY*> alive;
    for (ENTITY* e : tops_) {
      if (e->is_alive()) alive.push_back(e);
    }
    tops_ = alive;
    add_referenced_tops(tops_);
    text_ = saved_text(tops_);
    if (text_.compare(0, 12, "save failed:") == 0) fail(what + ": " + text_);
    follow_history(what);
  }
  if (failure_.empty()) check_finders(std::string());
  return failure_.empty();
}

// Tries each top, even one without attributes, and each attribute that has attributes of its own.
// Nothing here gives an attribute the name "absent", so that search must come back empty. Only the
// first mismatch is reported, with the context in front of it.
void api_driver::check_finders(const std::string& context) {
  std::vector<ENTITY*> owners(tops_.begin(), tops_.end());
  std::vector<ATTRIB*> below;
  for (ENTITY* t : tops_) attributes_below(t, below);
  for (ATTRIB* a : below)
    if (a->attrib() != nullptr) owners.push_back(a);
  for (ENTITY* e : owners) {
    for (const char* name : {"a", "b", "custom", static_cast<const char*>(nullptr),
                             "a name with spaces", "thrown", "absent"}) {
      std::string const mismatch = finder_mismatch(e, name);
      if (!mismatch.empty()) {
        fail(context + "on " + e->type_name() + " with " + std::to_string(chain_length(e)) +
             " attributes, " + mismatch);
        return;
      }
    }
  }
}
