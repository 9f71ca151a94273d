// The history: records of backups, creations, losses and moves, grouped in
// states that can be undone and redone, and the kernel scopes whose failure
// rolls back what they recorded.
//
// Records live in two arrays. The undo side holds the closed states, oldest
// first, followed by the open state that collects new records; the redo side
// holds the undone states in the order they can be redone, each in its
// original record order. Replaying a state backwards (undo, roll-back) or
// forwards (redo) in exact record order puts every attribute back in exactly
// its old place in its chain.
//
// A record that is forgotten releases what only it still holds: forgotten
// from the undo side, a loss destroys the lost entity and a backup its copy;
// forgotten from the redo side (or after a roll-back), a creation destroys
// the created entity and a backup its copy.
//
// Record storage is plain malloc'd memory: it is kernel bookkeeping, not
// counted by kora_new, and never raises (running out of it aborts).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

namespace {

// A move takes two records, one after the other: leaving the old owner and
// joining the new one. Replayed in either direction, the pair unlinks the
// attribute and then links it where it belongs.
enum record_kind : std::uint16_t {
  record_backup,
  record_creation,
  record_loss,
  record_move_out,
  record_move_in
};

// Four words, so that the records of a long state stay compact in memory:
// recording them and forgetting them is a large part of what a change that
// makes or loses attributes costs.
struct record {
  record_kind kind;
  std::uint16_t header;  // backup: the kernel part that is not exchanged
  unsigned bytes;        // backup: the size of both instances
  ENTITY* entity;
  union {
    ENTITY* owner;  // creation, loss: the owner; move: the owner it left or joined
    ENTITY* copy;   // backup: the instance holding the other state
  };
  ATTRIB* prev;  // creation, loss, move: the attribute it followed there
};
static_assert(sizeof(record) == 8 + 3 * sizeof(void*),
              "a history record holds two small fields and three pointers");

template <typename T>
struct growable {
  T* items = nullptr;
  int count = 0;
  int capacity = 0;

  // Out of line, so that a push keeps no frame for it.
  [[gnu::noinline, gnu::cold]] void grow() {
    int grown = capacity == 0 ? 64 : capacity * 2;
    void* memory = std::realloc(items, sizeof(T) * static_cast<size_t>(grown));
    if (memory == nullptr) {
      std::fprintf(stderr, "kernel: out of memory for the history's records\n");
      std::abort();
    }
    items = static_cast<T*>(memory);
    capacity = grown;
  }
  void push(const T& item) {
    if (count == capacity) grow();
    items[count++] = item;
  }
  // Appends a value-initialised item and returns it, for the caller to fill
  // in place: a record built aside and copied in is read back in wider
  // pieces than it was written, which stalls the copy.
  T& push_new() {
    if (count == capacity) grow();
    T& item = items[count++];
    item = T{};
    return item;
  }
  T& top() { return items[count - 1]; }
};

growable<record> undo_records;
growable<int> undo_state_ends;     // end of each closed state in undo_records
growable<record> redo_records;
growable<int> redo_state_starts;   // start of each undone state in redo_records
growable<int> scope_positions;     // undo_records.count at each open scope

bool enabled = false;
long current_step = 1;

// history_is_recording follows `enabled` and the open scopes.
void update_recording() { history_is_recording = enabled || scope_positions.count > 0; }
long backups_recorded = 0;

ATTRIB* as_attrib(ENTITY* e) { return static_cast<ATTRIB*>(e); }

void mark_dead(ENTITY* e, bool dead) {
  std::intptr_t& flags = entity_internals::flags(e);
  flags = dead ? (flags | ENTITY_FLAG_DEAD) : (flags & ~ENTITY_FLAG_DEAD);
}

// Swaps the class-specific parts of an entity and its backup copy.
void exchange(ENTITY* e, ENTITY* copy, unsigned header, unsigned bytes) {
  unsigned char* a = reinterpret_cast<unsigned char*>(e);
  unsigned char* b = reinterpret_cast<unsigned char*>(copy);
  unsigned char buffer[256];
  for (unsigned at = header; at < bytes;) {
    unsigned n = bytes - at < sizeof buffer ? bytes - at : static_cast<unsigned>(sizeof buffer);
    std::memcpy(buffer, a + at, n);
    std::memcpy(a + at, b + at, n);
    std::memcpy(b + at, buffer, n);
    at += n;
  }
}

void roll_back(record& r) {
  switch (r.kind) {
    case record_backup:
      exchange(r.entity, r.copy, r.header, r.bytes);
      r.entity->roll_notify(ROLL_STATE_EXCHANGED, r.copy);
      return;
    case record_creation:
      if (r.entity->owner() != nullptr) {
        ATTRIB* a = as_attrib(r.entity);
        r.owner = a->entity();
        r.prev = a->previous();
        entity_internals::unlink(a);
      }
      mark_dead(r.entity, true);
      r.entity->roll_notify(ROLL_REMOVED, nullptr);
      return;
    case record_loss:
      mark_dead(r.entity, false);
      if (r.owner != nullptr) entity_internals::relink(as_attrib(r.entity), r.owner, r.prev);
      r.entity->roll_notify(ROLL_RETURNED, r.owner);
      return;
    case record_move_in:
      entity_internals::unlink(as_attrib(r.entity));
      return;
    case record_move_out:
      if (r.owner != nullptr) entity_internals::relink(as_attrib(r.entity), r.owner, r.prev);
      r.entity->roll_notify(ROLL_MOVED, r.owner);
      return;
  }
}

void roll_forward(record& r) {
  switch (r.kind) {
    case record_backup:
      exchange(r.entity, r.copy, r.header, r.bytes);
      r.entity->roll_notify(ROLL_STATE_EXCHANGED, r.copy);
      return;
    case record_creation:
      mark_dead(r.entity, false);
      if (r.owner != nullptr) entity_internals::relink(as_attrib(r.entity), r.owner, r.prev);
      r.entity->roll_notify(ROLL_RETURNED, r.owner);
      return;
    case record_loss:
      if (r.owner != nullptr) entity_internals::unlink(as_attrib(r.entity));
      mark_dead(r.entity, true);
      r.entity->roll_notify(ROLL_REMOVED, nullptr);
      return;
    case record_move_out:
      entity_internals::unlink(as_attrib(r.entity));
      return;
    case record_move_in:
      if (r.owner != nullptr) entity_internals::relink(as_attrib(r.entity), r.owner, r.prev);
      r.entity->roll_notify(ROLL_MOVED, r.owner);
      return;
  }
}

// What a record releases when it is forgotten while its change is in effect.
void forget_in_effect(const record& r) {
  switch (r.kind) {
    case record_backup: entity_internals::destroy(r.copy); return;
    case record_loss:
      destroy_entity_tree(r.entity);
      return;
    case record_creation:
      entity_internals::flags(r.entity) &= ~ENTITY_FLAG_CREATION_RECORDED;
      return;
    case record_move_out:
    case record_move_in:
      return;
  }
}

// What a record releases when it is forgotten while its change is undone.
void forget_undone(const record& r) {
  switch (r.kind) {
    case record_backup: entity_internals::destroy(r.copy); return;
    case record_creation: destroy_entity_tree(r.entity); return;
    case record_loss:
    case record_move_out:
    case record_move_in:
      return;
  }
}

// Forgets the records [from, end of array) of one side. The array is cut
// first, so that nothing done while releasing can see them. The release is
// a template argument, so that each loop has its release inlined.
template <void (*release)(const record&)>
void forget_tail(growable<record>& records, int from) {
  int end = records.count;
  records.count = from;
  for (int i = from; i < end; ++i) release(records.items[i]);
}

// Whether the redo side holds anything. It holds records only within its
// states, so its count of states would tell; both counts are read, so that
// no record is ever left behind.
bool redo_side_holds() { return (redo_records.count | redo_state_starts.count) != 0; }

// Out of line, so that the recorders inline only its test.
[[gnu::noinline]] void forget_redo_side() {
  if (!redo_side_holds()) return;
  forget_tail<forget_undone>(redo_records, 0);
  redo_state_starts.count = 0;
}

int open_state_start() { return undo_state_ends.count > 0 ? undo_state_ends.top() : 0; }

void close_open_state() {
  if (undo_records.count > open_state_start()) undo_state_ends.push(undo_records.count);
}

// Adds a new, empty record to the open state and returns it to be filled.
// What could be redone is forgotten once the change is certain: at once
// outside a kernel scope, and when the outermost scope ends with records of
// its own left inside one, so that a call that fails and rolls back leaves
// the redo side as it was. Inline in every recorder: attach and lose
// record one each. (The redo side holds records only within its states, so
// its count of states tells whether it holds anything.)
[[gnu::always_inline]] inline record& new_record() {
  if (redo_side_holds() && scope_positions.count == 0) forget_redo_side();
  return undo_records.push_new();
}

// Records a change of an entity's place: its creation or loss, or one half
// of a move, with the owner and the attribute it followed there.
void record_place(record_kind kind, ENTITY* e, ENTITY* owner, ATTRIB* prev) {
  record& r = new_record();
  r.kind = kind;
  r.entity = e;
  r.owner = owner;
  r.prev = prev;
}

void begin_step() { ++current_step; }

struct backup_copy_call {
  const ENTITY* source;
  ENTITY* copy;
};

void make_copy_of(void* context) {
  backup_copy_call& c = *static_cast<backup_copy_call*>(context);
  c.copy = entity_internals::make_copy(c.source);
}

// A copy of `e` made through make_copy inside a construction log of its own,
// so that a copy cut short by a kernel error or an exception is destroyed
// before the error or the exception travels on.
ENTITY* make_backup_copy(const ENTITY* e) {
  construction_log log;
  construction_log_begin(log);
  backup_copy_call c = {e, nullptr};
  kernel_escape escape;
  error_save saved = error_mark;
  error_mark.flag = 1;
  int err = setjmp(error_mark.buffer);
  if (err != 0) {
    error_mark = saved;
    construction_log_destroy_all(log);
    construction_log_end(log);
    kernel_raise_again(err);
  }
  bool finished = escape.run(make_copy_of, &c);
  error_mark = saved;
  if (!finished) {
    construction_log_destroy_all(log);
    construction_log_end(log);
    escape.rethrow();
  }
  construction_log_end(log);
  return c.copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording.

bool history_is_recording = false;

// Changes to what is not part of the model (a dead entity, or an attribute
// of a dead owner) are not recorded. Recording would forget the redo side,
// which may destroy exactly those entities.
namespace {

bool outside_model(const ENTITY* e) { return e != nullptr && !e->is_alive(); }

// An attribute is out of the model too when an entity it hangs on is: the
// creation of its top-level owner undone, say. Its attributes stay flagged
// alive, but a record of them would outlive them, since forgetting the
// owner's creation destroys the whole tree.
bool tree_outside_model(const ENTITY* e) {
  for (; e != nullptr; e = e->owner()) {
    if (!e->is_alive()) return true;
  }
  return false;
}

}  // namespace

void ENTITY::backup() {
  if (!history_recording()) return;
  if (construction_log_holds(this, flags_)) return;
  if (backup_step_ == current_step || created_step_ == current_step) return;
  if (tree_outside_model(this)) return;
  unsigned bytes = size();
  ENTITY* copy = make_backup_copy(this);
  if (copy->size() != bytes) {
    std::fprintf(stderr, "kernel: make_copy of a \"%s\" made an instance of another size\n",
                 type_name());
    std::abort();
  }
  unsigned const header = identity(1) == ATTRIB_TYPE ? static_cast<unsigned>(sizeof(ATTRIB))
                                                     : static_cast<unsigned>(sizeof(ENTITY));
  record& r = new_record();
  r.kind = record_backup;
  r.entity = this;
  r.copy = copy;
  r.header = static_cast<std::uint16_t>(header);
  r.bytes = bytes;
  backup_step_ = current_step;
  ++backups_recorded;
}

void history_record_creation(ENTITY* e) {
  ENTITY* const owner = e->owner();
  history_record_creation(e, owner, owner != nullptr ? as_attrib(e)->previous() : nullptr);
}

void history_record_creation(ENTITY* e, ENTITY* owner, ATTRIB* prev) {
  std::intptr_t& flags = entity_internals::flags(e);
  if ((flags & ENTITY_FLAG_CREATION_RECORDED) != 0 || outside_model(owner)) return;
  record_place(record_creation, e, owner, prev);
  flags = (flags | ENTITY_FLAG_CREATION_RECORDED) & ~ENTITY_FLAG_DEAD;
  entity_internals::created_step(e) = current_step;
}

void history_record_attach(ATTRIB* a, ENTITY* owner, ATTRIB* prev) {
  record_place(record_creation, a, owner, prev);
  std::intptr_t& flags = entity_internals::flags(a);
  flags |= ENTITY_FLAG_CREATION_RECORDED;
  entity_internals::created_step(a) = current_step;
}

void history_record_loss(ENTITY* e, ENTITY* owner, ATTRIB* prev) {
  record_place(record_loss, e, owner, prev);
}

void history_note_moved(ATTRIB* a, ENTITY* from, ATTRIB* from_prev, ENTITY* to,
                        ATTRIB* to_prev) {
  if (!history_recording() || outside_model(from) || outside_model(to)) return;
  record_place(record_move_out, a, from, from_prev);
  record_place(record_move_in, a, to, to_prev);
}

void destroy_entity_tree(ENTITY* e) {
  if ((entity_internals::flags(e) & ENTITY_FLAG_ATTACHED) != 0)
    entity_internals::unlink(as_attrib(e));
  while (ATTRIB* a = e->attrib()) {
    entity_internals::unlink(a);
    destroy_entity_tree(a);
  }
  entity_internals::destroy(e);
}

// ---------------------------------------------------------------------------
// Scopes.

// A scope's begin and end are paid by every API call, so both are written
// for the common case: an outermost call with the history off that recorded
// a creation or two, or nothing. Its end forgets what it recorded, which
// for a creation is a flag on the entity, and touches neither the redo side
// nor the states unless they hold something; the roll-back of a failed
// scope and the release of other records are out of line.
namespace {

[[gnu::noinline]] void roll_back_scope(int from) {
  for (int i = undo_records.count - 1; i >= from; --i) roll_back(undo_records.items[i]);
  forget_tail<forget_undone>(undo_records, from);
}

[[gnu::noinline]] void forget_in_effect_from(int from, int end) {
  for (int i = from; i < end; ++i) forget_in_effect(undo_records.items[i]);
}

// Forgets the whole undo side, every change in effect (the history is off).
// The side is cut first, as forget_tail does. A call that made attributes
// and lost none recorded only creations, each forgotten by clearing a flag
// on the entity; the first record of another kind hands the rest to the
// general release, in order.
void forget_undo_side_in_effect() {
  int const end = undo_records.count;
  undo_records.count = 0;
  undo_state_ends.count = 0;
  for (int i = 0; i < end; ++i) {
    const record& r = undo_records.items[i];
    if (r.kind != record_creation) {
      forget_in_effect_from(i, end);
      return;
    }
    entity_internals::flags(r.entity) &= ~ENTITY_FLAG_CREATION_RECORDED;
  }
}

}  // namespace

void history_scope_begin() {
  scope_positions.push(undo_records.count);
  history_is_recording = true;
  begin_step();
}

namespace {

// The end of a scope in general: the roll-back of a failed scope, and an
// outermost scope that forgets the redo side or keeps its records for undo.
[[gnu::noinline]] void end_scope(int depth, int from, bool failed) {
  history_is_recording = enabled || depth > 1;
  if (failed && undo_records.count > from) roll_back_scope(from);
  if (depth == 1) {
    // What could be redone is forgotten once the call has changed the
    // model; a call that failed has rolled its records back and left it.
    if (undo_records.count > from && redo_side_holds()) forget_redo_side();
    if (!enabled) forget_undo_side_in_effect();
  }
}

}  // namespace

void history_scope_end(bool failed) {
  int const depth = scope_positions.count;
  if (depth == 0) return;
  int from = scope_positions.items[depth - 1];
  scope_positions.count = depth - 1;
  if (from > undo_records.count) from = undo_records.count;
  if (depth == 1 && !failed && !enabled && !redo_side_holds()) {
    // An outermost call that succeeded with the history off: what it
    // recorded is forgotten, its changes in effect.
    history_is_recording = false;
    forget_undo_side_in_effect();
  } else {
    end_scope(depth, from, failed);
  }
  begin_step();
}

void history_forget_doomed() {
  auto doomed = [](const ENTITY* e) {
    return e != nullptr &&
           (entity_internals::flags(const_cast<ENTITY*>(e)) & ENTITY_FLAG_DOOMED) != 0;
  };
  int from = scope_positions.count > 0 ? scope_positions.top() : open_state_start();
  if (from > undo_records.count) from = undo_records.count;
  int kept = from;
  auto refers = [&doomed](const record& r) {
    return doomed(r.entity) || (r.kind != record_backup && (doomed(r.owner) || doomed(r.prev)));
  };
  for (int i = from; i < undo_records.count; ++i) {
    record& r = undo_records.items[i];
    // The two records of a move go or stay together.
    int const n = r.kind == record_move_out && i + 1 < undo_records.count ? 2 : 1;
    if (!refers(r) && (n == 1 || !refers(undo_records.items[i + 1]))) {
      for (int k = 0; k < n; ++k) undo_records.items[kept++] = undo_records.items[i + k];
    } else if (r.kind == record_backup) {
      entity_internals::destroy(r.copy);
    }
    i += n - 1;
  }
  undo_records.count = kept;
}

// ---------------------------------------------------------------------------
// States.

namespace {

outcome refused_inside_call(const char* what) {
  kernel_note_detail(KERNEL_BAD_ARGUMENT, "%s is not possible while an API call is running",
                     what);
  return outcome(KERNEL_BAD_ARGUMENT);
}

}  // namespace

outcome history_set_enabled(bool on) {
  if (!on) {
    outcome cleared = api_clear_history();
    if (!cleared.ok()) return cleared;
  }
  enabled = on;
  update_recording();
  return outcome();
}

bool history_enabled() { return enabled; }

outcome api_note_state() {
  if (scope_positions.count > 0) return refused_inside_call("noting a state");
  close_open_state();
  begin_step();
  return outcome();
}

outcome api_undo() {
  if (scope_positions.count > 0) return refused_inside_call("undo");
  close_open_state();
  if (undo_state_ends.count == 0) {
    kernel_note_detail(KERNEL_NO_HISTORY, "there is no state to undo");
    return outcome(KERNEL_NO_HISTORY);
  }
  int end = undo_state_ends.top();
  --undo_state_ends.count;
  int start = open_state_start();
  for (int i = end - 1; i >= start; --i) roll_back(undo_records.items[i]);
  redo_state_starts.push(redo_records.count);
  for (int i = start; i < end; ++i) redo_records.push(undo_records.items[i]);
  undo_records.count = start;
  begin_step();
  return outcome();
}

outcome api_redo() {
  if (scope_positions.count > 0) return refused_inside_call("redo");
  if (redo_state_starts.count == 0) {
    kernel_note_detail(KERNEL_NO_HISTORY, "there is no state to redo");
    return outcome(KERNEL_NO_HISTORY);
  }
  close_open_state();
  int start = redo_state_starts.top();
  --redo_state_starts.count;
  for (int i = start; i < redo_records.count; ++i) {
    roll_forward(redo_records.items[i]);
    undo_records.push(redo_records.items[i]);
  }
  redo_records.count = start;
  undo_state_ends.push(undo_records.count);
  begin_step();
  return outcome();
}

// Refused inside a call: the records of the running call are what its
// roll-back needs, and its losses are entities it may still use (a split's
// new piece, an application's pointer that a failed call must leave valid).
outcome api_clear_history() {
  if (scope_positions.count > 0) return refused_inside_call("clearing the history");
  forget_tail<forget_in_effect>(undo_records, 0);
  undo_state_ends.count = 0;
  forget_redo_side();
  begin_step();
  return outcome();
}

int history_undo_count() {
  return undo_state_ends.count + (undo_records.count > open_state_start() ? 1 : 0);
}

int history_redo_count() { return redo_state_starts.count; }

long history_backup_count() { return backups_recorded; }
