// Internal services shared by the stand-in kernel's own source files.
// Not installed; nothing outside standin/ includes it.
#pragma once

#include <csetjmp>
#include <cstddef>

#include "kernel/kernel.hxx"

// Access to the private parts of ENTITY and ATTRIB for kernel code.
struct entity_internals {
  static ENTITY* make_copy(const ENTITY* e) { return e->make_copy(); }

  // Appends `a` at the end of `owner`'s chain (a must be unattached) and
  // records the attach in the history when recording.
  static void attach(ATTRIB* a, ENTITY* owner);
  // Takes `a` out of its owner's chain without recording (history replay).
  static void unlink(ATTRIB* a);
  // Puts `a` back into `owner`'s chain right after `prev` (null: at the
  // front) without recording (history replay).
  static void relink(ATTRIB* a, ENTITY* owner, ATTRIB* prev);

  // Destroys an entity for good: runs its virtual destructor, which returns
  // its block. REQUIRES: it is unattached and carries no attributes.
  static void destroy(ENTITY* e);

  // The history's bookkeeping fields of an entity.
  static long& flags(ENTITY* e) { return e->flags_; }
  static long& backup_step(ENTITY* e) { return e->backup_step_; }
  static long& created_step(ENTITY* e) { return e->created_step_; }
  static unknown_text_pointer& unknown(ENTITY* e) { return e->unknown_; }
  static const unknown_text_pointer& unknown(const ENTITY* e) { return e->unknown_; }
};

// Bit of ENTITY's flags: set while the entity is not part of the model (lost,
// or its creation undone).
const long ENTITY_FLAG_DEAD = 1;

// ---------------------------------------------------------------------------
// Construction log. While one is active, every ENTITY constructed (by any
// constructor) is appended to it, so that a restore or copy that fails half
// way can destroy what it made, even objects whose filling was cut short by
// a kernel error.
struct construction_log {
  ENTITY** items;
  int count;
  int capacity;
};
void construction_log_begin(construction_log& log);   // makes it the active log
void construction_log_end(construction_log& log);     // stops logging, frees storage
// Destroys every logged entity (unlinking attributes first); used on failure.
void construction_log_destroy_all(construction_log& log);
void construction_log_note(ENTITY* e);                 // called by ENTITY()

// ---------------------------------------------------------------------------
// History hooks used by operations.

// Records that `e` now exists in the model (an entity made by restore or
// copy, or a top-level entity made by the application).
void history_note_created(ENTITY* e);

// ---------------------------------------------------------------------------
// Errors.

// Raises `err` with a detail text (printf format) that find_err_mess adds to
// the error's message.
[[noreturn]] void kernel_raise(int err, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Counts one kernel allocation against the fault-injection seam: raises the
// armed error when this is the allocation that must fail.
void kernel_count_allocation();

// The kernel's own API frame for its api_ functions: runs `body(context)` in
// a bulletin-board scope with its own error mark; a kernel error raised in
// the body becomes the outcome, and api_bb_end rolls the call back.
// REQUIRES: the body keeps no object with a non-trivial destructor alive
// across a call that can raise.
outcome kernel_api_call(void (*body)(void* context), void* context);
