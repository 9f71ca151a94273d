// The save and restore drivers behind the api_ functions, and what the
// writer, reader and API units of the text save format share.
//
// The format, one record per line:
//
//   GATTR <version> <record count>
//   <index> <identifier>-<identifier>-...-<root identifier> <fields> [u<n>:<text>] ;
//   ...
//   end
//
// A field is one typed token: i<int>, r<real> (r#<bits> for a non-finite
// one), s<n>:<n bytes>, $<index> ($-1: no entity), @<enum name>. Tokens are separated by white space;
// a string token carries its length, so its bytes may hold anything but NUL.
//
// A record of a class this version does not know is restored as the
// nearest class it does know: the chain's most derived identifiers may be
// registered nowhere (an identifier registered under another base is an
// error, and so is an unknown root). The fields after those the known class
// reads, u tokens included, are kept with the unknown identifiers as a
// carried record and written back in the same places when the entity is
// saved; a reference among them is kept as the entity it names and written
// with write_ptr, so it is numbered afresh and its entity saved too. A copy
// of the entity carries the same record, referring to the same entities.
// Carried fields follow no transform, split or merge.
//
// A reference read by read_ptr comes back as the pointer value index + 1
// (null for $-1); read_array(array, const ENTITY*) decodes that form, and a
// class that keeps a copy index in a pointer field must store it the same
// way (persist_index_pointer). Not in the installed headers: standin only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/kernel.hxx"
#include "standin/internal.hxx"

const int persist_version_oldest = 199;
const int persist_version_current = 200;
// The first version whose reals may be non-finite: such a real is written
// as r# and the 16 hexadecimal digits of its IEEE 754 bits, most
// significant first (r#7ff0000000000000 is infinity), which keeps a NaN's
// sign and payload. Finite reals are always written in decimal.
const int persist_version_non_finite = 200;

inline bool persist_version_supported(int version) {
  return version >= persist_version_oldest && version <= persist_version_current;
}

// The pointer form of an index (-1: null) and back.
inline ENTITY* persist_index_pointer(int index) {
  return reinterpret_cast<ENTITY*>(static_cast<intptr_t>(index) + 1);
}
inline intptr_t persist_pointer_index(const ENTITY* pointer) {
  return reinterpret_cast<intptr_t>(pointer) - 1;
}

// Reports a misuse of the save or restore primitives by kernel or class
// code (never bad input) on stderr and aborts.
[[noreturn]] void persist_misuse(const char* format, ...) KERNEL_PRINTF(1, 2);

// Counts an allocation against the fault-injection seam and grows a malloc
// block; raises KERNEL_NO_MEMORY (the block is kept) when it cannot.
void* persist_grow(void* block, size_t bytes, const char* what);

// ---------------------------------------------------------------------------
// Carried records (persist_carried.cxx).

// Gives `e`, which holds no unknown text, a carried record: the unknown
// identifiers (most derived first, joined by '-'), the carried fields as
// text (each token after one space, every reference a bare "$") and the
// saved indices of the references in token order. Raises KERNEL_NO_MEMORY.
void carried_make(ENTITY* e, const char* prefix, size_t prefix_length, const char* fields,
                  size_t fields_length, const int* refs, int ref_count);
// Turns the saved indices of e's carried references into the restored
// entities. Call it in the fix phase of a restore, with its array.
void carried_resolve(ENTITY* e, ENTITY** restored);

struct carried_view {
  const char* prefix;  // the unknown identifiers
  const char* fields;
  ENTITY* const* refs;  // null where the entity is gone
  int ref_count;
};
// The carried record of `e`; false when it has none.
bool carried_view_of(const ENTITY* e, carried_view& view);
// The token of carried fields that starts at or after `at`: its first byte
// in `start`, its end as the result (start == result at the end).
size_t carried_next_token(const char* fields, size_t at, size_t& start);

// ---------------------------------------------------------------------------
// Saving.

struct save_job {
  // In.
  const ENTITY_LIST* entities;
  int version;
  // The list of the saved set; lives in the caller's frame, so that a
  // kernel error in the body cannot skip its destructor.
  ENTITY_LIST* list;
  // Out: the text (kora_new, with a NUL after it) and its length without
  // the NUL. Null until the body has succeeded.
  char* text;
  size_t length;
  // Set once the body owns the writer's state; persist_save_finish then
  // releases it.
  bool started;
};

// Writes every entity of job.entities, and what they refer to, as text.
// Runs inside a kernel API call and raises on failure.
// REQUIRES: job.list is empty.
void persist_save_body(save_job& job);
// Releases what the body held, whether it succeeded or not. Call it after
// the API call returned. Does not release job.text.
void persist_save_finish(save_job& job);

// ---------------------------------------------------------------------------
// Restoring.

struct restore_job {
  const char* text;
  size_t length;
  // Prefix of every error detail (a file name), or null.
  const char* source;
  ENTITY_LIST* restored;
};

// Restores the text and appends the restored entities to job.restored.
// Runs inside a kernel API call; on failure it destroys what it made,
// leaves job.restored as it was and raises again.
void persist_restore_body(restore_job& job);
