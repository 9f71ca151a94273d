/*
 * An attribute for tests that holds fields of many kinds and can be told, by an action given to
 * its constructor, to interfere at a chosen moment. Saving and restoring go through the same
 * fields in the same order. A copy takes three steps: copy_scan lists what is referred to,
 * copy_data fills the new probe with list indexes in place of pointers, and fix_pointers turns
 * them into pointers. The split, merge and transform callbacks append to the shared probe_log,
 * call the base class and then let act() run the action.
 */
#include "tests/support/probe_attrib.hxx"

#include <cstring>
#include <stdexcept>

// This and the pointer below are constant-initialised, so whatever probe_registration stores in
// them at start-up is not overwritten later.
int PROBE_ATTRIB_TYPE = 0;
restore_def* PROBE_ATTRIB_subclasses = nullptr;

namespace {

// The name "two" can be read back as one value only; the enum test expects that to be 2, the
// earlier entry.
const enum_entry choice_entries[] = {
    {1, "one"}, {2, "two"}, {3, "two"}, {4, "has space"}, {-9999, nullptr}};

// Room enough that logging never allocates in the middle of a measurement.
std::string empty_log_with_room() {
  std::string log;
  log.reserve(4096);
  return log;
}

// A copy of `text` in a kora_new block, or null.
char* copy_of(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(kora_new(n + 1));
  std::memcpy(copy, text, n + 1);
  return copy;
}

ENTITY* probe_restore() {
  PROBE_ATTRIB* p = new PROBE_ATTRIB(nullptr);
  p->restore_common();
  return p;
}

restore_def probe_registration(ATTRIB_subclasses, "probe", PROBE_ATTRIB_TYPE, probe_restore,
                               PROBE_ATTRIB_subclasses);

}  // namespace

const enum_table probe_choices(choice_entries);

std::string probe_log = empty_log_with_room();

PROBE_ATTRIB::misuse PROBE_ATTRIB::save_misuse = PROBE_ATTRIB::no_misuse;

PROBE_ATTRIB::PROBE_ATTRIB(ENTITY* owner, int tag, action_kind action, ENTITY* partner)
    : ATTRIB(owner), tag_(tag), action_(action), partner_(partner) {}

PROBE_ATTRIB::~PROBE_ATTRIB() {
  check_destroy();
  kora_delete(text);
}

void PROBE_ATTRIB::set_tag(int tag) {
  backup();
  tag_ = tag;
}

// `value` must not point into the present text, which is released before the copy is made.
void PROBE_ATTRIB::set_text(const char* value) {
  kora_delete(text);
  text = copy_of(value);
}

// Level 0 is the class itself and 2 its depth, the number that save() writes. Negative levels
// count upwards from here: identity(-1) asks ATTRIB::identity(0). Level 1 goes to ATTRIB, and
// deeper levels such as 3 give -1.
int PROBE_ATTRIB::identity(int level) const {
  if (level == 0 || level == 2) return PROBE_ATTRIB_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > 2) return -1;
  return ATTRIB::identity(level);
}

const char* PROBE_ATTRIB::type_name() const { return "probe"; }

unsigned PROBE_ATTRIB::size() const { return sizeof(PROBE_ATTRIB); }

void PROBE_ATTRIB::save(ENTITY_LIST& list) const {
  save_begin(0);
  if (save_misuse == field_before_entity_part) write_int(integer);
  write_id_level("probe", save_misuse == level_gap ? 3 : 2);
  ATTRIB::save_common(list);
  write_int(integer);
  write_real(real);
  if (text != nullptr) {
    write_string(text);
  } else {
    // Integer zero stands for a null text; read_string gives null for it.
    write_int(0);
  }
  write_enum(choice, probe_choices);
  write_ptr(ref, list);
  write_position(where);
  write_vector(direction);
  if (save_misuse != no_save_end) save_end(list);
}

void PROBE_ATTRIB::restore_common() {
  ATTRIB::restore_common();
  integer = read_int();
  real = read_real();
  int length = 0;
  // Replaces `text` without releasing it, so this may run only on a new probe, as probe_restore
  // makes it.
  text = read_string(length);
  choice = read_enum(probe_choices);
  ref = read_ptr();
  where = read_position();
  direction = read_vector();
}

// A probe made while a copy scans is made under the copy's construction log.
void PROBE_ATTRIB::copy_scan(ENTITY_LIST& list) const {
  ATTRIB::copy_scan(list);
  // The referenced entity must be in the list, so that copy_data can look up its index.
  list.add(ref);
  if (action_ == make_when_scanned) list.add(new PROBE_ATTRIB(const_cast<PROBE_ATTRIB*>(this), 99));
}

ENTITY* PROBE_ATTRIB::copy_data(ENTITY_LIST& list) const {
  // The first two actions disturb the copy: one returns an entity of another class, the other
  // lengthens the list after the scan.
  if (action_ == copy_as_point) return new POINT(position());
  if (action_ == add_when_copied) list.add(partner_);
  PROBE_ATTRIB* copy = new PROBE_ATTRIB(action_ == copy_onto_owner ? entity() : nullptr);
  copy->copy_common(list, this);
  copy->tag_ = tag_;
  copy->action_ = action_;
  copy->partner_ = partner_;
  copy->integer = integer;
  copy->real = real;
  copy->text = copy_of(text);
  copy->choice = choice;
  // The list index stands in the reference until fix_pointers.
  copy->ref = index_in_pointer_field(list.lookup(ref));
  copy->where = where;
  copy->direction = direction;
  return copy;
}

void PROBE_ATTRIB::fix_pointers(ENTITY** array) {
  // Backs up while `ref` still holds an index and not a pointer.
  if (action_ == back_up_when_fixed) backup();
  ATTRIB::fix_common(array);
  ref = read_array(array, ref);
}

ENTITY* PROBE_ATTRIB::make_copy() const {
  PROBE_ATTRIB* copy = new PROBE_ATTRIB;
  *copy = *this;
  // The assignment above also copied the pointer to the text; without a block of its own, both
  // probes would release the same one.
  copy->text = copy_of(text);
  fixup_copy(copy);
  return copy;
}

void* PROBE_ATTRIB::operator new(size_t size) { return kora_new(size); }
void PROBE_ATTRIB::operator delete(void* block, size_t) { kora_delete(block); }

void PROBE_ATTRIB::act(const transf* t) {
  switch (action_) {
    case lose_next:
      if (next() != nullptr) next()->lose();
      break;
    case add_sibling:
      new PROBE_ATTRIB(entity(), static_cast<int>(tag_) + 100);
      break;
    case transform_owner:
      if (t != nullptr) api_apply_transf(entity(), *t);
      break;
    case transform_partner:
      if (t != nullptr) api_apply_transf(partner_, *t);
      break;
    case fail_allocation:
      // Arms a failure for the next allocation and makes one at once, so the error arises inside
      // the callback.
      kernel_fail_allocation(1, KERNEL_NO_MEMORY, false);
      kora_delete(kora_new(8));
      break;
    case throw_exception:
      // Changes the tag before throwing, 3 becoming 1003, so that a rollback has something to take
      // back.
      set_tag(static_cast<int>(tag_) + 1000);
      throw std::runtime_error("the probe failed");
    default:
      break;
  }
}

void PROBE_ATTRIB::split_owner(ENTITY* new_entity) {
  probe_log += "split:" + std::to_string(tag_) + " ";
  ATTRIB::split_owner(new_entity);
  // Passes no transform, so the two transform actions do nothing on a split or a merge.
  act(nullptr);
}

void PROBE_ATTRIB::merge_owner(ENTITY* other, int owner_lost) {
  // Logged before the base class and the action run, so the entry stands even if the action
  // throws. Tag 3 with owner_lost 1 gives "merge:3:1 ".
  probe_log += "merge:" + std::to_string(tag_) + ":" + std::to_string(owner_lost) + " ";
  ATTRIB::merge_owner(other, owner_lost);
  act(nullptr);
}

void PROBE_ATTRIB::trans_owner(const transf& t) {
  probe_log += "trans:" + std::to_string(tag_) + " ";
  ATTRIB::trans_owner(t);
  act(&t);
}
