// ENTITY, ATTRIB and ATTRIB_NUV: the attribute chain, finding, losing and
// moving attributes, the owner-change drivers, extension method tables and
// carried unknown text.
//
// The chain of an entity is doubly linked in creation order: attrib_head_
// and attrib_tail_ of the owner, prev_ and next_ of each attribute. An
// attribute is in exactly one chain while owner_ is set, and in none while
// it is null. Attach, unlink and relink are O(1).
#include "kernel/entity.hxx"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

long ENTITY::check_destroy_calls_ = 0;

long kernel_check_destroy_calls() { return entity_internals::check_destroy_calls(); }

// ---------------------------------------------------------------------------
// Observed entities.

entity_observer_fn entity_observer = nullptr;

entity_observer_fn set_entity_observer(entity_observer_fn fn) {
  entity_observer_fn before = entity_observer;
  entity_observer = fn;
  return before;
}

void observe_entity(ENTITY* entity) {
  if (entity != nullptr) entity_internals::flags(entity) |= ENTITY_FLAG_OBSERVED;
}

bool is_observed_entity(const ENTITY* entity) {
  return entity != nullptr &&
         (entity_internals::flags(const_cast<ENTITY*>(entity)) & ENTITY_FLAG_OBSERVED) != 0;
}

namespace {
// Test seam: new attributes go to the front of their owner's chain.
bool attach_at_head = false;
}  // namespace

void kernel_set_attach_at_head(bool at_head) { attach_at_head = at_head; }

// ---------------------------------------------------------------------------
// Chain primitives.

void entity_internals::attach(ATTRIB* a, ENTITY* owner) {
  if (a == nullptr || owner == nullptr) return;
  // An owner out of the model (lost, or its creation undone, while the
  // history keeps it) takes no new attribute: nothing could record the
  // attach, and an undo that brought the owner back would show an
  // attribute it never had while it was in the model.
  for (const ENTITY* e = owner; e != nullptr; e = e->owner()) {
    if (!e->is_alive()) return;
  }
  ATTRIB* const prev = attach_at_head ? nullptr : owner->attrib_tail_;
  relink(a, owner, prev);
  // A new attribute, on an owner just found in the model: its creation is
  // recorded without the tests that a restored or copied entity needs.
  if (history_recording()) history_record_attach(a, owner, prev);
}

void entity_internals::destroy(ENTITY* e) {
  assert(e->attrib() == nullptr && (e->flags_ & ENTITY_FLAG_ATTACHED) == 0);
  delete e;
}

// ---------------------------------------------------------------------------
// ENTITY.

static_assert(sizeof(ENTITY) == 7 * sizeof(void*),
              "the kernel part of an entity must end exactly at sizeof(ENTITY)");
static_assert(sizeof(ATTRIB) == sizeof(ENTITY) + 3 * sizeof(void*),
              "the kernel part of an attribute must end exactly at sizeof(ATTRIB)");

ENTITY::ENTITY()
    : attrib_head_(nullptr), attrib_tail_(nullptr), flags_(0), backup_step_(0), created_step_(0) {
  construction_log_note(this);
}

namespace {

// What else may still know an entity being destroyed: the entity observer,
// an active construction log, carried records, the debug serial numbers. Out of
// line, so that the destructor of an entity none of them knows keeps no
// frame.
[[gnu::noinline]] void forget_destroyed(ENTITY* e, std::intptr_t flags) {
  if ((flags & ENTITY_FLAG_OBSERVED) != 0) entity_notify(ENTITY_DESTROYED, e, nullptr);
  if (construction_logs_active != 0 && construction_place(flags) != 0) construction_log_forget(e);
  if ((flags & (ENTITY_FLAG_CARRIES_RECORD | ENTITY_FLAG_CARRIED_TARGET)) != 0)
    carried_entity_destroyed(e);
  debug_forget_entity(e);
}

}  // namespace

ENTITY::~ENTITY() {
  check_destroy();
  if (construction_logs_active != 0 ||
      (flags_ & (ENTITY_FLAG_CARRIES_RECORD | ENTITY_FLAG_CARRIED_TARGET | ENTITY_FLAG_OBSERVED)) !=
          0 ||
      debug_serials_in_use != 0)
    forget_destroyed(this, flags_);
}

ENTITY& ENTITY::operator=(const ENTITY&) { return *this; }

void ENTITY::check_destroy_failed() const {
  std::fprintf(stderr,
               "kernel: an entity (%p, %s) is being destroyed while it is %s; only "
               "the kernel destroys entities, after taking them out of the model\n",
               static_cast<const void*>(this), type_name(),
               attrib_head_ != nullptr ? "carrying attributes" : "attached to an owner");
  std::abort();
}

void ENTITY::roll_notify(int, ENTITY*) {}

ENTITY* ENTITY::make_copy() const {
  kernel_raise(KERNEL_BAD_ARGUMENT, "an entity of type \"%s\" cannot be copied", type_name());
}

int ENTITY::identity(int level) const { return level == 0 ? ENTITY_TYPE : -1; }

const char* ENTITY::type_name() const { return "entity"; }

unsigned ENTITY::size() const { return static_cast<unsigned>(sizeof(ENTITY)); }

void ENTITY::debug_ent(FILE* fp) const {
  debug_new_pointer("entity", this, fp);
  if (!is_alive()) debug_string("state", "lost", fp);
}

void ENTITY::save(ENTITY_LIST& list) const {
  save_begin(0);
  save_common(list);
  save_end(list);
}

void ENTITY::copy_scan(ENTITY_LIST& list) const {
  if (attrib_head_ != nullptr) entity_list_internals::add_chain(list, attrib_head_);
}

ENTITY* ENTITY::copy_data(ENTITY_LIST&) const {
  kernel_raise(KERNEL_BAD_ARGUMENT, "an entity of type \"%s\" cannot be copied", type_name());
}

void ENTITY::fix_pointers(ENTITY** array) { fix_common(array); }

int ENTITY::call_method(const METHOD_ID&, const METHOD_ARGS&) { return 0; }

namespace {

// Loses every attribute of the chain, first to last. Out of line: most
// entities lost carry no attributes, and the loss of one keeps no frame
// for this loop.
[[gnu::noinline]] void lose_chain(ENTITY* owner) {
  while (ATTRIB* a = owner->attrib()) {
    a->lose();
    if (owner->attrib() != a) continue;
    // An attribute's lose must leave the chain; make sure of it so that a
    // faulty override cannot make this loop forever.
    a->ATTRIB::lose();
    if (owner->attrib() == a) entity_internals::unlink(a);
  }
}

}  // namespace

void ENTITY::lose() {
  if (!is_alive()) return;
  if (attrib() != nullptr) lose_chain(this);
  flags_ |= ENTITY_FLAG_DEAD;
  history_note_lost(this, nullptr, nullptr);
}

ENTITY* ENTITY::owner() const { return nullptr; }

int ENTITY::deletable() const { return 1; }

int ENTITY::lookup(const ENTITY_LIST& list) const { return list.lookup(this); }

void ENTITY::apply_transform(const transf&) {}

namespace {

// The unknown text of `from`, or its carried record, for `to`. Out of line,
// so that the copy of an entity with neither keeps no frame.
[[gnu::noinline]] void copy_unknown(ENTITY* to, const ENTITY* from) {
  if ((entity_internals::flags(const_cast<ENTITY*>(from)) & ENTITY_FLAG_CARRIES_RECORD) != 0) {
    carried_copy(to, from);
    return;
  }
  entity_internals::unknown(to) = entity_internals::unknown(from);
}

}  // namespace

void ENTITY::copy_common(ENTITY_LIST&, const ENTITY* from) {
  if (from == nullptr) return;
  // Mostly neither holds a text, and there is nothing to do.
  if ((from->flags_ & ENTITY_FLAG_CARRIES_RECORD) != 0 || from->unknown_.text() != nullptr ||
      unknown_.text() != nullptr)
    copy_unknown(this, from);
}

void ENTITY::fix_common(ENTITY**) {}

void ENTITY::fixup_copy(ENTITY*) const {}

// ---------------------------------------------------------------------------
// ATTRIB.

ATTRIB::ATTRIB(ENTITY* owner) : owner_(nullptr), next_(nullptr), prev_(nullptr) {
  if (owner != nullptr) entity_internals::attach(this, owner);
}

ATTRIB::~ATTRIB() { check_destroy(); }

ATTRIB& ATTRIB::operator=(const ATTRIB& other) {
  ENTITY::operator=(other);
  return *this;
}

void ATTRIB::split_owner(ENTITY*) {}
void ATTRIB::merge_owner(ENTITY*, int) {}
void ATTRIB::trans_owner(const transf&) {}

int ATTRIB::identity(int level) const {
  if (level == 0 || level == 1) return ATTRIB_TYPE;
  if (level < 0) return ENTITY::identity(level + 1);
  return -1;
}

const char* ATTRIB::type_name() const { return "attrib"; }

void ATTRIB::debug_ent(FILE* fp) const {
  ENTITY::debug_ent(fp);
  debug_new_pointer("owner", owner_, fp);
}

void ATTRIB::copy_scan(ENTITY_LIST& list) const { ENTITY::copy_scan(list); }

int ATTRIB::call_method(const METHOD_ID& id, const METHOD_ARGS& args) {
  return ENTITY::call_method(id, args);
}

void ATTRIB::lose() {
  if (!is_alive()) return;
  if (owner_ != nullptr && !owner_->is_alive()) {
    // The owner is out of the model already (its creation undone): its
    // attributes are not recorded, so this one simply goes, with its own.
    entity_internals::unlink(this);
    entity_internals::flags(this) |= ENTITY_FLAG_DEAD;
    destroy_entity_tree(this);
    return;
  }
  if (attrib() != nullptr) lose_chain(this);
  ENTITY* from = owner_;
  ATTRIB* prev = prev_;
  entity_internals::unlink(this);
  entity_internals::flags(this) |= ENTITY_FLAG_DEAD;
  history_note_lost(this, from, prev);
}

void ATTRIB::move(ENTITY* new_owner) {
  if (!is_alive()) return;  // a lost attribute stays out of every chain
  // Under itself or under one of its own attributes it would become its
  // own owner: such a move is not made. Owners never form a cycle, so the
  // walk up from the new owner ends.
  for (const ENTITY* e = new_owner; e != nullptr; e = e->owner()) {
    if (e == this) return;
  }
  ENTITY* from = owner_;
  ATTRIB* from_prev = prev_;
  entity_internals::unlink(this);
  ATTRIB* to_prev = nullptr;
  if (new_owner != nullptr) {
    to_prev = entity_internals::last_attrib(new_owner);
    entity_internals::relink(this, new_owner, to_prev);
  }
  history_note_moved(this, from, from_prev, new_owner, to_prev);
}

void ATTRIB::copy_common(ENTITY_LIST& list, const ATTRIB* from) { ENTITY::copy_common(list, from); }

void ATTRIB::fix_common(ENTITY** array) { ENTITY::fix_common(array); }

void ATTRIB::fixup_copy(ATTRIB* copy) const { ENTITY::fixup_copy(copy); }

// ---------------------------------------------------------------------------
// ATTRIB_NUV.

// The attach runs inline here too, rather than in a call of ATTRIB's
// constructor: every named attribute is made through this one.
[[gnu::flatten]] ATTRIB_NUV::ATTRIB_NUV(ENTITY* owner) : ATTRIB(owner) {}

ATTRIB_NUV::~ATTRIB_NUV() { check_destroy(); }

int ATTRIB_NUV::identity(int level) const {
  if (level == 0 || level == 2) return ATTRIB_NUV_TYPE;
  if (level < 0) return ATTRIB::identity(level + 1);
  if (level > 2) return -1;
  return ATTRIB::identity(level);
}

const char* ATTRIB_NUV::type_name() const { return "attrib_nuv"; }

void ATTRIB_NUV::debug_ent(FILE* fp) const { ATTRIB::debug_ent(fp); }

int ATTRIB_NUV::call_method(const METHOD_ID& id, const METHOD_ARGS& args) {
  return ATTRIB::call_method(id, args);
}

void ATTRIB_NUV::lose() { ATTRIB::lose(); }

void ATTRIB_NUV::copy_common(ENTITY_LIST& list, const ATTRIB_NUV* from) {
  ATTRIB::copy_common(list, from);
}

void ATTRIB_NUV::fix_common(ENTITY** array) { ATTRIB::fix_common(array); }

void ATTRIB_NUV::fixup_copy(ATTRIB_NUV* copy) const { ATTRIB::fixup_copy(copy); }

// ---------------------------------------------------------------------------
// Finding attributes.
//
// A find compares the type numbers at levels 2 to 5 of every attribute it
// passes. identity(level) is a virtual call that walks down the class
// chain, so the numbers are cached per class: an open-addressing table
// keyed by the type_info of the attribute's dynamic type, filled on the
// first query for a class, with the class looked up last in front of it
// (a chain mostly holds one class after another). identity depends only on
// the class and on the type numbers handed out at registration, so the
// table is emptied whenever a class registers or unregisters (a library
// unloaded and loaded again may put another class at the same address).

namespace {

const int find_levels = 4;        // levels 2, 3, 4 and 5
const int type_slot_count = 128;  // a power of two
const int type_slot_limit = type_slot_count / 2;

struct type_slot {
  const std::type_info* type;  // null: empty
  int numbers[find_levels];
};

type_slot type_slots[type_slot_count];
int type_slots_used = 0;
// Matches no class: where last_type points while nothing has been looked up.
const type_slot no_type = {};
// The numbers of a class when the table is full; never last_type.
type_slot uncached_type;
const type_slot* last_type = &no_type;

size_t type_slot_of(const std::type_info* type) {
  uint64_t bits = reinterpret_cast<uintptr_t>(type);
  bits ^= bits >> 29;
  bits *= 0xbf58476d1ce4e5b9ull;
  return static_cast<size_t>(bits >> 40) & (type_slot_count - 1);
}

// The numbers of the class `type` of `a`, found in the table or filled in
// now (asked of `a`, in uncached_type, when the table is full).
__attribute__((noinline)) const type_slot* type_numbers_of(const ATTRIB* a,
                                                           const std::type_info* type) {
  size_t slot = type_slot_of(type);
  while (type_slots[slot].type != nullptr) {
    if (type_slots[slot].type == type) return last_type = &type_slots[slot];
    slot = (slot + 1) & (type_slot_count - 1);
  }
  type_slot& fresh = type_slots_used < type_slot_limit ? type_slots[slot] : uncached_type;
  for (int i = 0; i < find_levels; ++i) fresh.numbers[i] = a->identity(i + 2);
  if (&fresh == &uncached_type) return &uncached_type;
  fresh.type = type;
  ++type_slots_used;
  return last_type = &fresh;
}

bool level_matches(int number, int wanted) { return wanted == -1 || number == wanted; }

bool numbers_match(const type_slot* numbers, int level2, int level3, int level4, int level5) {
  return level_matches(numbers->numbers[0], level2) && level_matches(numbers->numbers[1], level3) &&
         level_matches(numbers->numbers[2], level4) && level_matches(numbers->numbers[3], level5);
}

// The first attribute from `from` on (inclusive) that matches, looking up
// every class that is not the last one.
__attribute__((noinline)) ATTRIB* first_match_looking_up(ATTRIB* from, int level2, int level3,
                                                         int level4, int level5) {
  for (ATTRIB* a = from; a != nullptr; a = a->next()) {
    const std::type_info* type = &typeid(*a);
    const type_slot* numbers = last_type;
    if (numbers->type != type) numbers = type_numbers_of(a, type);
    if (numbers_match(numbers, level2, level3, level4, level5)) return a;
  }
  return nullptr;
}

// The same, while the attributes are of the class looked up last; the
// first one of another class hands the rest of the walk over. The loop
// makes no call, so that a find of the next attribute costs little more
// than the walk.
__attribute__((always_inline)) inline ATTRIB* first_match(ATTRIB* from, int level2, int level3,
                                                          int level4, int level5) {
  const type_slot* numbers = last_type;
  for (ATTRIB* a = from; a != nullptr; a = a->next()) {
    if (&typeid(*a) != numbers->type)
      return first_match_looking_up(a, level2, level3, level4, level5);
    if (numbers_match(numbers, level2, level3, level4, level5)) return a;
  }
  return nullptr;
}

}  // namespace

void type_cache_clear() {
  for (type_slot& slot : type_slots) slot.type = nullptr;
  type_slots_used = 0;
  last_type = &no_type;
}

ATTRIB* find_attrib(const ENTITY* owner, int level2, int level3, int level4, int level5) {
  if (owner == nullptr) return nullptr;
  return first_match(owner->attrib(), level2, level3, level4, level5);
}

ATTRIB* find_next_attrib(const ATTRIB* attrib, int level2, int level3, int level4, int level5) {
  if (attrib == nullptr) return nullptr;
  return first_match(attrib->next(), level2, level3, level4, level5);
}

// ---------------------------------------------------------------------------
// Owner-change drivers.
//
// Each works on a snapshot of the chain taken before the first call, inside
// a kernel scope of its own: an attribute lost by an earlier call is then
// still a valid object (its loss is recorded, not carried out), and a kernel
// error raised by a call rolls back what the driver had changed before it
// travels on.

namespace {

enum driver_operation { drive_split, drive_merge, drive_transform };

ATTRIB** snapshot(const ENTITY* owner, int& count) {
  count = 0;
  if (owner == nullptr) return nullptr;
  for (ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) ++count;
  if (count == 0) return nullptr;
  ATTRIB** items = static_cast<ATTRIB**>(std::malloc(sizeof(ATTRIB*) * count));
  if (items == nullptr) {
    std::fprintf(stderr, "kernel: out of memory taking a snapshot of an attribute chain\n");
    std::abort();
  }
  int i = 0;
  for (ATTRIB* a = owner->attrib(); a != nullptr; a = a->next()) items[i++] = a;
  return items;
}

// One driver call: the operation, the owner (and, for a merge, the going
// entity as `other`) and the snapshots of their chains.
struct driver_job {
  driver_operation op;
  ENTITY* owner;
  ENTITY* other;
  const transf* t;
  ATTRIB** first;
  int first_count;
  ATTRIB** second;
  int second_count;
};

void call_each(const driver_job& job, ATTRIB** items, int count, const ENTITY* owner, ENTITY* other,
               int owner_lost) {
  for (int i = 0; i < count; ++i) {
    ATTRIB* a = items[i];
    if (!a->is_alive() || a->entity() != owner) continue;
    switch (job.op) {
      case drive_split:
        a->split_owner(other);
        break;
      case drive_merge:
        a->merge_owner(other, owner_lost);
        break;
      case drive_transform:
        a->trans_owner(*job.t);
        break;
    }
  }
}

void release_snapshots(driver_job* job) {
  std::free(job->first);
  std::free(job->second);
  job->first = nullptr;
  job->second = nullptr;
}

void call_all(void* context) {
  driver_job& job = *static_cast<driver_job*>(context);
  call_each(job, job.first, job.first_count, job.owner, job.other, 0);
  if (job.op == drive_merge) call_each(job, job.second, job.second_count, job.other, job.owner, 1);
}

// A kernel error or an exception from an attribute's operation rolls back
// what the driver had changed and releases the snapshots before it goes on.
void run_guarded(driver_job* job) {
  history_scope_begin();
  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err != 0) {
    error_mark = saved;
    release_snapshots(job);
    history_scope_end(true);
    kernel_raise_again(err);
  }
  bool finished = escape.run(call_all, job);
  error_mark = saved;
  release_snapshots(job);
  history_scope_end(!finished);
  if (!finished) escape.rethrow();
}

void drive(driver_operation op, ENTITY* owner, ENTITY* other, const transf* t) {
  if (owner == nullptr) return;
  driver_job job = {op, owner, other, t, nullptr, 0, nullptr, 0};
  job.first = snapshot(owner, job.first_count);
  if (op == drive_merge) job.second = snapshot(other, job.second_count);
  if (job.first == nullptr && job.second == nullptr) return;
  run_guarded(&job);
}

}  // namespace

void split_attrib(ENTITY* owner, ENTITY* new_entity) {
  drive(drive_split, owner, new_entity, nullptr);
}

void merge_attrib(ENTITY* remaining, ENTITY* going) {
  if (remaining == nullptr || going == nullptr) return;
  drive(drive_merge, remaining, going, nullptr);
}

void trans_attrib(ENTITY* owner, const transf& t) { drive(drive_transform, owner, nullptr, &t); }

// ---------------------------------------------------------------------------
// Extension methods.

METHOD_ARGS::~METHOD_ARGS() {}

struct METHOD_TABLE::entry {
  const char* name;
  const char* argument_type;
  METHOD_FN fn;
  entry* next;
};

namespace {

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

METHOD_TABLE::METHOD_TABLE() : head_(nullptr) {}

METHOD_TABLE::~METHOD_TABLE() {
  while (head_ != nullptr) {
    entry* next = head_->next;
    kora_delete(head_);
    head_ = next;
  }
}

METHOD_FN METHOD_TABLE::add(const METHOD_ID& id, METHOD_FN fn) {
  for (entry* e = head_; e != nullptr; e = e->next) {
    if (!same_text(e->name, id.name()) || !same_text(e->argument_type, id.argument_type()))
      continue;
    e->fn = fn;
    return fn;
  }
  entry* e = static_cast<entry*>(kora_new(sizeof(entry)));
  e->name = id.name();
  e->argument_type = id.argument_type();
  e->fn = fn;
  e->next = head_;
  head_ = e;
  return fn;
}

METHOD_FN METHOD_TABLE::find(const METHOD_ID& id) const {
  for (entry* e = head_; e != nullptr; e = e->next) {
    if (same_text(e->name, id.name()) && same_text(e->argument_type, id.argument_type()))
      return e->fn;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Unknown text.

void unknown_text_pointer::release() {
  kora_delete(text_);
  text_ = nullptr;
}

unknown_text_pointer& unknown_text_pointer::operator=(const unknown_text_pointer& other) {
  if (this == &other) return *this;
  char* copy = nullptr;
  if (other.text_ != nullptr) {
    size_t length = std::strlen(other.text_);
    copy = static_cast<char*>(kora_new(length + 1));
    std::memcpy(copy, other.text_, length + 1);
  }
  kora_delete(text_);
  text_ = copy;
  return *this;
}

void unknown_text_pointer::adopt(char* text) {
  if (text == text_) return;
  kora_delete(text_);
  text_ = text;
}
