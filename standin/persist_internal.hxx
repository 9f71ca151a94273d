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
// A field is one typed token: i<int>, r<real>, s<n>:<n bytes>, $<index>
// ($-1: no entity), @<enum name>. Tokens are separated by white space;
// a string token carries its length, so its bytes may hold anything but NUL.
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
[[noreturn]] void persist_misuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Counts an allocation against the fault-injection seam and grows a malloc
// block; raises KERNEL_NO_MEMORY (the block is kept) when it cannot.
void* persist_grow(void* block, size_t bytes, const char* what);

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
