// The stand-in host kernel's application API: what an application, a test
// or a tool uses beyond the kernel contract in kernel/. A model entity (the
// point), whole-model operations (split, merge, delete, save, restore), the
// history (note a state, undo, redo), and the kernel's counters and test
// seams.
//
// Every api_ function runs in the kernel's own API frame: a kernel error
// inside it comes back as the outcome's error number, and what the call
// changed is rolled back. The functions that run entity or application code
// (split, merge, transform, copy, delete, save, restore and
// api_application_call) install the kernel's translator of platform
// exceptions for the time of the call, whatever the application installed:
// a platform exception there (a processor fault on Windows, one raised
// with platform_raise_exception anywhere) fails the call with
// KERNEL_PLATFORM_EXCEPTION and rolls it back, and the caller's translator
// is put back. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "kernel/kernel.hxx"

// ---------------------------------------------------------------------------
// The model entity: a point in space. Transforms move it; it is saved,
// restored, copied and split like any entity.
class KERNEL_API POINT : public ENTITY {
 public:
  // A new point in the model (recorded in the history).
  explicit POINT(const position& where);

  const position& coords() const { return where_; }
  // Backs the point up, then moves it.
  void set_coords(const position& where);

  int identity(int level = 0) const override;
  const char* type_name() const override;
  unsigned size() const override;
  void debug_ent(FILE* fp) const override;
  void save(ENTITY_LIST& list) const override;
  ENTITY* copy_data(ENTITY_LIST& list) const override;
  void fix_pointers(ENTITY** array) override;
  void apply_transform(const transf& t) override;

  void restore_common();

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  POINT();
  ~POINT() override;

 private:
  friend struct point_internals;
  ENTITY* make_copy() const override;
  position where_;
};

extern KERNEL_API int POINT_TYPE;
extern KERNEL_API restore_def* POINT_subclasses;
KERNEL_API int is_POINT(const ENTITY* entity);

// ---------------------------------------------------------------------------
// Application operations.

// Runs body(context) as one operation of the application, in the kernel's
// API frame like every api_ function: a kernel error raised in the body
// comes back as the outcome's error number and what the body changed is
// rolled back; so is what a C++ exception leaving the body changed, and then
// the exception goes on to the caller. A successful body gives a successful
// outcome. May be nested; an inner operation that fails rolls back only its
// own changes.
// REQUIRES: the body keeps no object with a non-trivial destructor alive
// across a call that can raise a kernel error (the error jumps over it).
KERNEL_API outcome api_application_call(void (*body)(void* context), void* context);

// The same for a callable, typically a lambda: api_application_call([&] { ... }).
template <class Body>
outcome api_application_call(Body&& body) {
  using body_type = typename std::remove_reference<Body>::type;
  return api_application_call(
      [](void* context) { (*static_cast<body_type*>(context))(); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// ---------------------------------------------------------------------------
// Whole-model operations.

// Makes a second piece of the entity (for a point: a point at the same
// place) and splits the attributes onto it.
KERNEL_API outcome api_split_entity(ENTITY* entity, ENTITY*& piece);
// Merges `going` into `remaining`: the attributes of both are told, then
// `going` is lost with whatever attributes it still carries. Refused with
// KERNEL_BAD_ARGUMENT, changing nothing, when the two are one entity or one
// lies below the other (an attribute of it, at any depth).
KERNEL_API outcome api_merge_entities(ENTITY* remaining, ENTITY* going);
// Loses the entity with its attributes.
KERNEL_API outcome api_delete_entity(ENTITY* entity);

// ---------------------------------------------------------------------------
// Save files.

// The format versions that can be written and read.
KERNEL_API int save_version_oldest();
KERNEL_API int save_version_current();

// The two forms of a save file. Text is one line per record, to be read,
// diffed and mended by hand; binary holds the same records and values,
// smaller and faster to write and read (doc/save-format.md). Every reader
// of a save file tells the two apart by the header.
enum save_format { SAVE_FORMAT_TEXT, SAVE_FORMAT_BINARY };

// Saves the entities, and everything they refer to, as text. `text` gets a
// kernel block holding the text and a NUL after it (release it with
// kora_delete; it is built in place, so it has no alignment beyond a char's)
// and `length` the text's size without the NUL.
KERNEL_API outcome api_save_entity_list_text(const ENTITY_LIST& entities, int version,
                                             char*& text, size_t& length);
// Restores what api_save_entity_list_text or api_save_entity_list_data
// wrote, text or binary (told apart by the header): `restored` receives
// every restored entity in record order. On failure nothing of it remains
// in the model and `restored` is unchanged.
KERNEL_API outcome api_restore_entity_list_text(const char* text, size_t length,
                                                ENTITY_LIST& restored);
// The same in either format: `data` gets a kernel block as the text's does
// (a NUL after the bytes too, not counted in `length`).
KERNEL_API outcome api_save_entity_list_data(const ENTITY_LIST& entities, int version,
                                             save_format format, char*& data, size_t& length);
// Restores data in either format; the same as api_restore_entity_list_text.
KERNEL_API outcome api_restore_entity_list_data(const char* data, size_t length,
                                                ENTITY_LIST& restored);
// The same through a file; the restore reads either format.
KERNEL_API outcome api_save_entity_list(const char* path, const ENTITY_LIST& entities,
                                        int version, save_format format = SAVE_FORMAT_TEXT);
KERNEL_API outcome api_restore_entity_list(const char* path, ENTITY_LIST& restored);

// ---------------------------------------------------------------------------
// History. Changes are gathered in the open state; noting a state closes it.
// Undo rolls back the last closed state (closing the open one first), redo
// rolls forward the last undone one; a new change forgets what can be
// redone. Objects keep their identity: a pointer held shows the old state
// after undo.

// The history starts disabled: then nothing is kept between API calls, and a
// lost entity is destroyed when the outermost call that lost it ends (at
// once outside any call). Disabling forgets every state, as
// api_clear_history does, and is refused as it is while an API call is
// running (the history stays on); enabling is possible at any time.
KERNEL_API outcome history_set_enabled(bool on);
KERNEL_API bool history_enabled();
// Every operation that rewinds the history or destroys what it keeps is
// refused with KERNEL_BAD_ARGUMENT while an API call is running (any api_
// function of the kernel or of the component, api_application_call, and
// what they run: custom actions, callbacks), and then changes nothing: the
// running call's roll-back needs its records, and the entities it lost
// stay in memory until it ends. These are api_note_state, api_undo,
// api_redo, api_clear_history and history_set_enabled(false). Undo and redo
// with nothing to roll give KERNEL_NO_HISTORY.
KERNEL_API outcome api_note_state();
KERNEL_API outcome api_undo();
KERNEL_API outcome api_redo();
// Forgets every state; lost entities are destroyed now.
KERNEL_API outcome api_clear_history();
// States that api_undo can roll back (the open one counts when it holds
// changes), and states that api_redo can roll forward.
KERNEL_API int history_undo_count();
KERNEL_API int history_redo_count();
// Backups recorded since the process started.
KERNEL_API long history_backup_count();

// ---------------------------------------------------------------------------
// Counters and test seams.

// Live blocks and bytes of kora_new.
KERNEL_API long kora_live_blocks();
KERNEL_API long kora_live_bytes();
// Small kora_new blocks are slots of chunks the kernel maps on its own,
// outside malloc: the bytes the live ones take (each its share of its
// chunk, header and unused end included), and the bytes of those chunks
// (both 0 in a build for a memory checker, which takes every block from
// malloc). A program that measures the heap counts the slots.
KERNEL_API long kora_small_slot_bytes();
KERNEL_API long kora_small_slab_bytes();
// Blocks handed out and not discarded, over every free list.
KERNEL_API long free_list_blocks_in_use();
KERNEL_API long free_list_bytes_in_use();
// Bytes of the chunks the free lists hold, their headers and free blocks
// included. They are mapped on their own, outside malloc (from malloc in a
// build for a memory checker).
KERNEL_API long free_list_chunk_bytes();
// Drops the free blocks of every free list with no block in use, gives
// every chunk that no list has a block in any more back to the C library,
// and returns how many bytes that freed. The blocks made after it are
// carved from a fresh chunk in the order they are asked for, however the
// blocks were handed back before.
KERNEL_API long free_list_trim();

// Fault injection: the n-th kernel allocation from now (kora_new and free
// lists; n >= 1) raises `err`. With `from_then_on`, every allocation after it
// fails as well. n = 0 switches injection off.
KERNEL_API void kernel_fail_allocation(long n, int err, bool from_then_on);
// Allocations made since the last kernel_fail_allocation call, and the
// size in bytes of the largest of them (a growing block counts with its new
// size).
KERNEL_API long kernel_allocations_since_arming();
KERNEL_API size_t kernel_largest_allocation_since_arming();

// Call log of the frame-related kernel services, one name per entry
// separated by single spaces: error_begin, error_end, error_harden,
// error_soften, api_bb_begin, api_bb_end, update_from_bb,
// KORAExceptionCheck, checker_begin and checker_end (venloApiMacroChecker's
// constructor and destructor), set_translator, processMSVCException.
// kernel_trace_note adds an entry of the caller's own. Starting clears it.
KERNEL_API void kernel_trace_start();
KERNEL_API void kernel_trace_stop();
KERNEL_API const char* kernel_trace_text();
KERNEL_API void kernel_trace_note(const char* entry);
// Calls of one of those services (by its trace name) since the process
// started, whether or not the trace was running.
KERNEL_API long kernel_service_calls(const char* service);
// Calls of ENTITY::check_destroy since the process started.
KERNEL_API long kernel_check_destroy_calls();

// While set, a new attribute is linked at the front of its owner's chain
// instead of the end (ATTRIB's constructor; moves still go to the end), so
// that tests can show code does not count on where the kernel puts it.
KERNEL_API void kernel_set_attach_at_head(bool at_head);

// initialize_kernel and terminate_kernel: forced results and call counts.
KERNEL_API void kernel_set_initialize_result(int result);
KERNEL_API void kernel_set_terminate_result(int result);
KERNEL_API int kernel_initialize_calls();
KERNEL_API int kernel_terminate_calls();
KERNEL_API void kernel_reset_start_seams();

// processMSVCException: when set, it returns instead of raising.
KERNEL_API void kernel_set_platform_exception_returns(bool returns);
// Calls of missingResourceFileMessageBox, and the path it last reported.
KERNEL_API int kernel_missing_resource_calls();
KERNEL_API void kernel_set_missing_resource_detail(const char* where);

// A stream that keeps what is written to it, for output wanted as text:
// open gives the stream (null when none can be made); close closes it and
// gives what was written, NUL-terminated, with its length in `length`, to
// be released with std::free (null when it cannot be read back).
KERNEL_API FILE* kernel_text_stream_open();
KERNEL_API char* kernel_text_stream_close(FILE* stream, size_t* length);

// Prints the entity and its whole attribute chain (attributes of attributes
// too) with the kernel's debug printers.
KERNEL_API void debug_entity(const ENTITY* entity, FILE* fp);
