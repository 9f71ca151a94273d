// Internal services shared by the stand-in kernel's own source files.
// Not installed; nothing outside standin/ includes it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.hxx"

// Access to the private parts of ENTITY and ATTRIB for kernel code.
struct entity_internals {
  static ENTITY* make_copy(const ENTITY* e) { return e->make_copy(); }

  // Appends `a` at the end of `owner`'s chain (a must be unattached) and
  // records the attach in the history when recording.
  static void attach(ATTRIB* a, ENTITY* owner);
  // Takes `a` out of its owner's chain without recording (history replay,
  // and every loss of an attribute). Inline, below.
  static void unlink(ATTRIB* a);
  // Puts `a` back into `owner`'s chain right after `prev` (null: at the
  // front) without recording (history replay, and a copy linking each new
  // attribute as it is made). Inline, below.
  static void relink(ATTRIB* a, ENTITY* owner, ATTRIB* prev);

  // Destroys an entity for good: runs its virtual destructor, which returns
  // its block. REQUIRES: it is unattached and carries no attributes.
  static void destroy(ENTITY* e);

  // The last attribute of the chain, or null.
  static ATTRIB* last_attrib(const ENTITY* e) { return e->attrib_tail_; }

  static constexpr long attached_flag = ENTITY::attached_flag_;
  static long& check_destroy_calls() { return ENTITY::check_destroy_calls_; }

  // The history's bookkeeping fields of an entity.
  static std::intptr_t& flags(ENTITY* e) { return e->flags_; }
  static std::intptr_t& backup_step(ENTITY* e) { return e->backup_step_; }
  static std::intptr_t& created_step(ENTITY* e) { return e->created_step_; }
  static unknown_text_pointer& unknown(ENTITY* e) { return e->unknown_; }
  static const unknown_text_pointer& unknown(const ENTITY* e) { return e->unknown_; }
};

struct construction_log;

// Access to ENTITY_LIST's storage for kernel code.
struct entity_list_internals {
  // Makes the empty `list` a placed one (entity_list.cxx): each entity it
  // holds keeps its index with it, so that add and lookup hash nothing.
  // Only when no list is placed and `log`, the caller's construction log,
  // is the only active one (a null `log`: when no log is active, as for a
  // save's list); gives false (the list stays as it was) otherwise.
  // REQUIRES: end_placing is called while `log` is active.
  static bool begin_placing(ENTITY_LIST& list, const construction_log* log);
  // Ends placing `list` (nothing when it is not placed) and empties it.
  static void end_placing(ENTITY_LIST& list);
  // The entities of the list, count() of them.
  static ENTITY* const* items(const ENTITY_LIST& list) { return list.items_; }

  // ENTITY_LIST::add, with the common case of a placed list inline: for
  // the scan of a copy, which adds every entity it reaches.
  static int add(ENTITY_LIST& list, ENTITY* entity);

  // The placed list, or null, and the construction log of its copy (null
  // for a list placed while no log was active).
  static ENTITY_LIST* placed;
  static const construction_log* placed_log;
  // What ENTITY_LIST::lookup on the placed list has answered since the
  // caller last reset them: the highest index it gave (-1: none), and
  // whether it found nothing for an entity. A copy that runs copy_data
  // while its list still grows learns from them whether every answer was
  // one that the whole list would have given.
  static int highest_found;
  static bool missed;
  // The index of `entity` in `list`, as ENTITY_LIST::lookup gives it, but
  // noting nothing: for the kernel's own lookups.
  static int find(const ENTITY_LIST& list, const ENTITY* entity);
  // Adds the attributes of the chain that starts at `first`, in order, as
  // add would one by one: for the scan of an entity's chain.
  static void add_chain(ENTITY_LIST& list, ATTRIB* first);
  // Drops the entries from `count` on (nothing when the list holds no more).
  static void truncate(ENTITY_LIST& list, int count);
  // The entries the list has room for without growing.
  static int capacity(const ENTITY_LIST& list) { return list.capacity_; }
  // The index of `entity` (whose flags are `flags`) in the placed `list`,
  // or -1.
  static int placed_index(const ENTITY_LIST& list, const ENTITY* entity, std::intptr_t flags);
  // Whether an active construction log holds `entity`, whose flags are
  // `flags`, so that its flags cannot keep an index. While a list is
  // placed, the copy's own log is mostly the only one active.
  static bool held_by_a_log(const ENTITY* entity, std::intptr_t flags);
  // Appends `entity` to the placed `list`, which has room for it, and notes
  // its index in its flags. Gives the index.
  static int append_placed(ENTITY_LIST& list, ENTITY* entity);
  // Makes room for `count` entities, so that adding that many grows the
  // list no more. Raises KERNEL_NO_MEMORY (the list is unchanged).
  static void reserve(ENTITY_LIST& list, int count);
  // Starts fetching the part of the list's index where `entity` would be
  // found, for an add or lookup to come.
  static void prefetch(const ENTITY_LIST& list, const ENTITY* entity);
};

// Starts fetching the two cache lines from `at`, which an instance spans
// at most, for reading. A fetch never faults, wherever `at` points.
inline void prefetch_lines(const void* at) {
  const char* bytes = static_cast<const char*>(at);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + 64);
}

// Starts fetching the memory a little past `entity`. The free lists carve
// their blocks in the order they are asked for, so a chain built in order
// lies in order, and that memory holds the attributes that follow it. A
// walk of a long chain beyond the cache fetches it, so that it does not
// wait for each link's load in turn. Where a chain lies elsewhere the fetch
// is wasted, and harmless.
inline void prefetch_after(const ENTITY* entity) {
  prefetch_lines(reinterpret_cast<const char*>(entity) + 2048);
}

// Bits of ENTITY's flags.
// Set while the entity is not part of the model (lost, or its creation undone).
const long ENTITY_FLAG_DEAD = 1;
// (2 is free: an entity's place in a construction log is kept above the
// flag bits.)
// Set while the outermost api_apply_transf is transforming the entity.
const long ENTITY_FLAG_TRANSFORMING = 4;
// Set on the entities a failing construction log is about to destroy.
const long ENTITY_FLAG_DOOMED = 8;
// Set while the history holds a record of the entity's creation.
const long ENTITY_FLAG_CREATION_RECORDED = 16;
// Set while the entity's unknown text is a carried record (persist_carried).
const long ENTITY_FLAG_CARRIES_RECORD = 32;
// Set once a reference of a carried record has been resolved to the entity.
const long ENTITY_FLAG_CARRIED_TARGET = 64;
// Set while the entity (an attribute) is linked into an owner's chain: set
// by relink, cleared by unlink. ENTITY::check_destroy tests it.
const long ENTITY_FLAG_ATTACHED = entity_internals::attached_flag;
// Set once the entity is observed (observe_entity): its chain changes and
// its destruction are told to the entity observer.
const long ENTITY_FLAG_OBSERVED = 128;
// The entity observer, or null; entity_notify calls it.
extern entity_observer_fn entity_observer;
inline void entity_notify(int event, ENTITY* entity, ATTRIB* attrib) {
  if (entity_observer != nullptr) entity_observer(event, entity, attrib);
}

inline void entity_internals::relink(ATTRIB* a, ENTITY* owner, ATTRIB* prev) {
  if (owner == nullptr) return;
  ATTRIB* next = prev != nullptr ? prev->next_ : owner->attrib_head_;
  a->owner_ = owner;
  a->flags_ |= ENTITY_FLAG_ATTACHED;
  a->prev_ = prev;
  a->next_ = next;
  if (prev != nullptr)
    prev->next_ = a;
  else
    owner->attrib_head_ = a;
  if (next != nullptr)
    next->prev_ = a;
  else
    owner->attrib_tail_ = a;
  if ((owner->flags_ & ENTITY_FLAG_OBSERVED) != 0) entity_notify(ENTITY_ATTRIB_LINKED, owner, a);
}

inline void entity_internals::unlink(ATTRIB* a) {
  ENTITY* const owner = a->owner_;
  if (owner == nullptr) return;
  a->flags_ &= ~ENTITY_FLAG_ATTACHED;
  if (a->prev_ != nullptr)
    a->prev_->next_ = a->next_;
  else
    owner->attrib_head_ = a->next_;
  if (a->next_ != nullptr)
    a->next_->prev_ = a->prev_;
  else
    owner->attrib_tail_ = a->prev_;
  a->owner_ = nullptr;
  a->next_ = nullptr;
  a->prev_ = nullptr;
  if ((owner->flags_ & ENTITY_FLAG_OBSERVED) != 0) entity_notify(ENTITY_ATTRIB_UNLINKED, owner, a);
}

// Releases what a carried record ties to an entity being destroyed: its own
// carried record, and the references of other records to it. Called by
// ~ENTITY when either flag is set. Defined with the save code.
void carried_entity_destroyed(ENTITY* e);
// Gives `to` a copy of the carried record of `from` (whose references stay
// on the same entities). Defined with the save code.
// REQUIRES: `from` carries a record and `to` holds no unknown text.
void carried_copy(ENTITY* to, const ENTITY* from);

// The restore function of POINT, registered by the kernel under "point".
// Defined with the save code.
struct point_internals {
  static ENTITY* restore();
};

// ---------------------------------------------------------------------------
// Memory.

// Asks the system to back the whole 2 MB pages inside `bytes` at `memory`
// with huge pages, where it gives them on request: a large table read at
// random then misses the address cache far less, and a buffer written once
// from front to back takes one fault per 2 MB instead of one per 4 KB.
// Advice only: nothing changes where it is refused or unknown.
void advise_huge_pages(void* memory, size_t bytes);

// ---------------------------------------------------------------------------
// Class registry.

// The class named `identifier` among the direct subclasses of `parent`; a
// null parent stands for ENTITY, so the root list ENTITY_subclasses is
// searched ("attrib", "point", ...). Null when there is none or when the
// identifier is null.
const restore_def* registry_find_child(const restore_def* parent, const char* identifier);
// The class named `identifier` anywhere in the registry, or null.
const restore_def* registry_find_anywhere(const char* identifier);

// Forgets the type numbers that finds have cached per class. The registry
// calls it whenever a class registers or unregisters.
void type_cache_clear();

// ---------------------------------------------------------------------------
// Construction log. While one is active, every ENTITY constructed (by any
// constructor) is appended to it, so that a restore or copy that fails half
// way can destroy what it made, even objects whose filling was cut short by
// a kernel error.
//
// An entity held by an active log is not yet part of the model: backup()
// records nothing for it. The upper half of its flags holds its place in
// the log it was made under (index + 1; 0 for none), which is believed only
// while an active log holds the entity at that place. So ending a log (a
// copy or a restore that succeeds) needs no pass over what it made, and an
// entity destroyed while its log is active leaves it at once.
struct construction_log {
  ENTITY** items;
  int count;
  int capacity;
};
void construction_log_begin(construction_log& log);  // makes it the active log
void construction_log_end(construction_log& log);    // stops logging, frees storage
// Makes room for `count` entities in the log, so that logging that many
// grows it no more (a copy knows how many it is about to make).
void construction_log_reserve(construction_log& log, int count);
// Destroys every logged entity (unlinking attributes first); used on failure.
void construction_log_destroy_all(construction_log& log);
// The same for the entities logged from place `first` on (the log's first
// `first` entries stay).
void construction_log_destroy_from(construction_log& log, int first);
// Called by ENTITY(): logs `e` in the innermost active log, if any. Only
// the test of the count of active logs is inline.
extern int construction_logs_active;
// The innermost active log, or null.
extern construction_log* construction_log_innermost;
// Logs `e` in the innermost log, growing it.
void construction_log_add(ENTITY* e);
const int construction_place_shift = 32;
static_assert(sizeof(std::intptr_t) * 8 > construction_place_shift + 16,
              "an entity's flags hold its place in a construction log above the flag bits");
inline std::uintptr_t construction_place(std::intptr_t flags) {
  return static_cast<std::uintptr_t>(flags) >> construction_place_shift;
}
// Notes `place` (index + 1 in a log or a placed list, or 0) in the upper
// half of the flags of `e`.
inline void construction_set_place(ENTITY* e, std::uintptr_t place) {
  std::intptr_t& flags = entity_internals::flags(e);
  std::uintptr_t const low = (std::uintptr_t{1} << construction_place_shift) - 1;
  flags = static_cast<std::intptr_t>((static_cast<std::uintptr_t>(flags) & low) |
                                     (place << construction_place_shift));
}
// Logging into a log with room (a copy's, made as large as the copy) is
// inline; a log that must grow takes the call.
inline void construction_log_note(ENTITY* e) {
  if (construction_logs_active == 0) return;
  construction_log& log = *construction_log_innermost;
  if (log.count == log.capacity) {
    construction_log_add(e);
    return;
  }
  log.items[log.count++] = e;
  construction_set_place(e, static_cast<std::uintptr_t>(log.count));
}
// The active log that holds `e`, or null.
construction_log* construction_log_holding(const ENTITY* e, std::intptr_t flags);
// Whether an active log holds `e` (whose flags are `flags`).
inline bool construction_log_holds(const ENTITY* e, std::intptr_t flags) {
  return construction_logs_active != 0 && construction_place(flags) != 0 &&
         construction_log_holding(e, flags) != nullptr;
}
// Takes an entity being destroyed out of the active log that holds it
// (called by ~ENTITY).
void construction_log_forget(ENTITY* e);

// An entity in a placed list keeps its index + 1 where a construction log
// keeps its place (entity_list.cxx).
inline int entity_list_internals::placed_index(const ENTITY_LIST& list, const ENTITY* entity,
                                               std::intptr_t flags) {
  std::uintptr_t const at = construction_place(flags) - 1;  // 0 wraps to "not here"
  return at < static_cast<std::uintptr_t>(list.count_) && list.items_[at] == entity
             ? static_cast<int>(at)
             : -1;
}

inline bool entity_list_internals::held_by_a_log(const ENTITY* entity, std::intptr_t flags) {
  std::uintptr_t const place = construction_place(flags);
  if (place == 0 || construction_logs_active == 0) return false;
  if (construction_logs_active == 1 && placed_log != nullptr)
    return place <= static_cast<std::uintptr_t>(placed_log->count) &&
           placed_log->items[place - 1] == entity;
  return construction_log_holding(entity, flags) != nullptr;
}

inline int entity_list_internals::append_placed(ENTITY_LIST& list, ENTITY* entity) {
  construction_set_place(entity, static_cast<std::uintptr_t>(list.count_) + 1);
  list.items_[list.count_] = entity;
  return list.count_++;
}

inline int entity_list_internals::add(ENTITY_LIST& list, ENTITY* entity) {
  if (&list == placed && entity != nullptr) {
    std::intptr_t const flags = entity_internals::flags(entity);
    int const at = placed_index(list, entity, flags);
    if (at >= 0) return at;
    if (list.count_ < list.capacity_ && !held_by_a_log(entity, flags))
      return append_placed(list, entity);
  }
  return list.add(entity);
}

// ---------------------------------------------------------------------------
// Fix context: the array of new entities that fix_pointers is being called
// with, so that read_array can check an index against it. Contexts nest.
void fix_context_begin(ENTITY** array, int count);
// The same for an array that fills while it is fixed, whose number of
// entries is read from `filled` (a copy fixes most entities as it makes
// them). REQUIRES: `filled` outlives the context.
void fix_context_begin_filling(ENTITY** array, const int* filled);
// The innermost context's array has moved to `array` (it grew).
void fix_context_move(ENTITY** array);
void fix_context_end();
// The number of entries of `array` when it is the array of the innermost fix
// context; -1 otherwise.
int fix_context_count(ENTITY** array);

// ---------------------------------------------------------------------------
// History hooks used by operations.

// True while changes are recorded: history enabled, or inside any
// bulletin-board or kernel scope. Changes to what is not part of the model
// (a dead entity, an attribute of a dead owner) are never recorded; an
// attribute of a dead owner that is lost is destroyed at once, with its own.
// Kept by the history whenever either of the two changes, so that the hooks
// below test it inline.
extern bool history_is_recording;
inline bool history_recording() { return history_is_recording; }

// Records that `e` now exists in the model (an entity made by restore or
// copy, or a top-level entity made by the application). Undoing it takes
// the entity (an attribute: out of its owner's chain) out of the model; the
// attributes it carries go with it. Call it after construction_log_end.
void history_record_creation(ENTITY* e);
// The same, for an entity whose owner and place in the owner's chain (the
// attribute it follows, or null) the caller knows.
void history_record_creation(ENTITY* e, ENTITY* owner, ATTRIB* prev);
// The same for an attribute just constructed and attached to `owner`,
// which the caller has found in the model: a new entity has no creation
// recorded yet.
void history_record_attach(ATTRIB* a, ENTITY* owner, ATTRIB* prev);
inline void history_note_created(ENTITY* e) {
  if (e != nullptr && history_recording()) history_record_creation(e);
}

// Destroys `e` with every attribute still in its chain, attributes of
// attributes included. An attached `e` is first taken out of its owner's
// chain without recording.
void destroy_entity_tree(ENTITY* e);

// `e` has just been taken out of the model: its attributes are lost, it is
// marked dead and (an attribute) unlinked from `owner`, where it followed
// `prev`. Records the loss, or destroys `e` at once when not recording.
void history_record_loss(ENTITY* e, ENTITY* owner, ATTRIB* prev);
inline void history_note_lost(ENTITY* e, ENTITY* owner, ATTRIB* prev) {
  if (history_recording()) {
    history_record_loss(e, owner, prev);
    return;
  }
  // Mostly an attribute that has just been unlinked and whose own
  // attributes have gone before it: it is destroyed at once.
  if (e->attrib() == nullptr && (entity_internals::flags(e) & ENTITY_FLAG_ATTACHED) == 0) {
    entity_internals::destroy(e);
    return;
  }
  destroy_entity_tree(e);
}
// `a` has just been moved from `from` (after `from_prev`) to the end of `to`
// (after `to_prev`). Records the move when recording.
void history_note_moved(ATTRIB* a, ENTITY* from, ATTRIB* from_prev, ENTITY* to, ATTRIB* to_prev);

// A kernel scope: records made inside it are rolled back and forgotten when
// it ends with `failed`. When the outermost scope ends and the history is
// disabled, what it recorded is forgotten (lost entities are destroyed).
// api_bb_begin and api_bb_end are such scopes; the attribute drivers open
// one of their own. Every scope begins a new backup step.
void history_scope_begin();
void history_scope_end(bool failed);

// Forgets every record that refers to an entity flagged ENTITY_FLAG_DOOMED
// (destroying the copies of backups), without rolling anything back.
void history_forget_doomed();

// ---------------------------------------------------------------------------
// Errors.

// Checks the arguments of the kernel's printf-style functions. MinGW builds
// use the C99 printf of its own runtime (%zu and the like), which GCC
// checks as gnu_printf; plain printf there would mean the system's older
// one.
#if defined(__MINGW32__)
#define KERNEL_PRINTF(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define KERNEL_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif

// Raises `err` with a detail text (printf format) that find_err_mess adds to
// the error's message.
[[noreturn]] void kernel_raise(int err, const char* format, ...) KERNEL_PRINTF(2, 3);

// Sets the detail text that find_err_mess adds to the message of `err`,
// without raising: for an outcome made without a raise.
void kernel_note_detail(int err, const char* format, ...) KERNEL_PRINTF(2, 3);

// Raises `err` again, keeping the detail text of its last raise: for code
// that caught an error at its own mark and cleaned up.
[[noreturn]] void kernel_raise_again(int err);

// The frame-related services that are counted and traced, in the order of
// their trace names (api.cxx).
enum kernel_service {
  SERVICE_ERROR_BEGIN,
  SERVICE_ERROR_END,
  SERVICE_ERROR_HARDEN,
  SERVICE_ERROR_SOFTEN,
  SERVICE_API_BB_BEGIN,
  SERVICE_API_BB_END,
  SERVICE_UPDATE_FROM_BB,
  SERVICE_KORA_EXCEPTION_CHECK,
  SERVICE_CHECKER_BEGIN,
  SERVICE_CHECKER_END,
  SERVICE_SET_TRANSLATOR,
  SERVICE_PROCESS_MSVC_EXCEPTION,
  KERNEL_SERVICE_COUNT
};

// Counts a call of a frame-related service and adds its trace name to the
// trace when it is running.
void kernel_service_note(kernel_service service);

// Counts one kernel allocation of `bytes` against the fault-injection seam:
// raises the armed error when this is the allocation that must fail.
void kernel_count_allocation(size_t bytes);

// Makes the bytes [offset, offset + size) of `buffer` (from malloc) a kernel
// block that kora_delete releases, with the whole buffer; the block need not
// be aligned. Used to hand over text built in place without copying it.
// Allocates nothing and cannot fail.
// REQUIRES: offset >= 3 * sizeof(size_t) (room for the block's header in
// front of it), and the buffer is not used or released otherwise afterwards.
void* kora_adopt_interior(void* buffer, size_t offset, size_t size);

// The kernel's own API frame for its api_ functions: runs `body(context)` in
// a bulletin-board scope with its own error mark; a kernel error raised in
// the body becomes the outcome, and api_bb_end rolls the call back. A C++
// exception that leaves the body (thrown by application code the body
// called) is rolled back the same way, with the caller's error mark put
// back, and then thrown on to the caller.
// REQUIRES: the body keeps no object with a non-trivial destructor alive
// across a call that can raise.
// A platform exception (KORA_C_Exception) that leaves the body is handed to
// processMSVCException once out of the handler: the kernel's translator is
// the thread's for the time of the body, so that a fault in a custom action
// or an application's body fails the call with KERNEL_PLATFORM_EXCEPTION
// and rolls it back, and the caller's translator is put back after.
outcome kernel_api_call(void (*body)(void* context), void* context);

// platform_set_translator without the call trace, for the kernel's own
// frame: installs the thread's translator and returns the one it replaces.
platform_translator kernel_swap_translator(platform_translator translator);

// Holds a C++ exception that left kernel code armed with a mark of its own,
// from the moment it is caught until that code has put its state back (out
// of the handler, where a kernel error may be raised) and throws it on.
// Trivially destructible, so that a kernel error may jump over a frame that
// holds one.
class kernel_escape {
 public:
  // Runs body(context) and gives true; when an exception leaves it, keeps
  // the exception and gives false.
  bool run(void (*body)(void* context), void* context);
  // Throws the kept exception on. REQUIRES: run gave false.
  [[noreturn]] void rethrow();

 private:
  alignas(void*) unsigned char storage_[sizeof(void*)];
#ifndef NDEBUG
  // Whether run kept an exception, for the check in rethrow.
  bool kept_ = false;
#endif
};

// ---------------------------------------------------------------------------
// Printing.

// Writes `value` into `text` (at least 32 bytes) in the shortest form that
// reads back as the same double.
void format_real(double value, char* text, size_t size);
// Forgets the debug serial number of an entity being destroyed. Only the
// test whether any entity has been numbered is inline.
extern size_t debug_serials_in_use;
void debug_forget_serial(const ENTITY* e);
inline void debug_forget_entity(const ENTITY* e) {
  if (debug_serials_in_use != 0) debug_forget_serial(e);
}
