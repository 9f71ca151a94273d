// The save and restore drivers behind the api_ functions, and what the
// writer, reader and API units of the save formats share.
//
// The text format, one record per line:
//
//   GATTR <version> <record count>
//   <index> <identifier>-<identifier>-...-<root identifier> <fields> [u<n>:<text>] ;
//   ...
//   end
//
// A field is one typed token: i<int>, r<real> (r#<bits> for a non-finite
// one), s<n>:<n bytes>, $<index> ($-1: no entity), @<enum name>. Tokens are separated by white
// space; a string token carries its length, so its bytes may hold anything but NUL.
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
// The binary format (doc/save-format.md) holds the same records and
// values as typed tokens of one tag byte each, most followed by a varint
// (LEB128, at most five bytes, in its shortest form); the tags are below.
// The same writers and readers serve both formats: a save is told which to
// write, a restore finds out from the header.
//
// A reference read by read_ptr comes back as the pointer value index + 1
// (null for $-1); read_array(array, const ENTITY*) decodes that form, and a
// class that keeps a copy index in a pointer field must store it the same
// way (persist_index_pointer). Not in the installed headers: standin only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The binary format's header: these six bytes, then the version and the
// record count as varints.
const char persist_binary_magic[] = "GATTR\x1a";
const size_t persist_binary_magic_size = 6;

// The binary tags. A token is its tag byte and what the tag says follows.
enum persist_binary_tag : unsigned char {
  bin_int = 0x01,              // varint v: the integer v
  bin_negative = 0x02,         // varint v: the integer -v - 1
  bin_real = 0x03,             // 8 bytes: the double's bits, least significant first
  bin_string = 0x04,           // varint n, n bytes
  bin_string_keep = 0x05,      // the same, and the text gets the next string number
  bin_string_again = 0x06,     // varint k: the text numbered k
  bin_reference = 0x07,        // varint v: the record v - 1 (0: no entity)
  bin_enum = 0x08,             // varint n, n bytes: an enum name, given the next enum number
  bin_enum_again = 0x09,       // varint k: the enum name numbered k
  bin_carried_text = 0x0a,     // varint n, n bytes: a record's unknown text (the text's u)
  bin_chain = 0x0b,            // varint d, then d identifiers (varint n, n bytes), most
                               // derived first: a record's class, given the next chain number
  bin_chain_again = 0x0c,      // varint k: the chain numbered k
  bin_record_end = 0x0d,       // the end of a record
  bin_end = 0x0e,              // after the last record
  bin_real_integer = 0x0f,     // varint z: a real that is an integer n (not -0), in
                               // [-2^31, 2^31), as z = 2n (n >= 0) or -2n - 1 (n < 0)
  bin_enum_short = 0x10,       // 0x10 + k, k < 15: the enum name numbered k
  bin_carried_token = 0x1f,    // varint n, n bytes: a carried field kept in its text form
  bin_chain_short = 0x20,      // 0x20 + k, k < 32: the chain numbered k
  bin_reference_short = 0x40,  // 0x40 + v, v < 64: the record v - 1 (0x40: no entity)
  bin_int_short = 0x80,        // 0x80 + v, v < 64: the integer v
  bin_string_short = 0xc0,     // 0xc0 + n, n < 64, then n bytes: a text
};

// The longest varint: five bytes hold 32 bits.
const int persist_varint_max_bytes = 5;

// Writes `value` as a varint at `at`; returns the end.
inline unsigned char* persist_put_varint(unsigned char* at, uint32_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<unsigned char>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<unsigned char>(value);
  return at;
}

// Writes the text form of a real token's value (without its 'r'), as the
// text format has it: the shortest decimal that reads back as the same
// double, or '#' and the 16 hexadecimal digits of a non-finite one's bits.
// At most 32 bytes; returns the end.
char* persist_format_real(char* at, double value);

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
  bool binary;
  // The list of the saved set; lives in the caller's frame, so that a
  // kernel error in the body cannot skip its destructor.
  ENTITY_LIST* list;
  // Out: the text or binary data (kora_new, with a NUL after it) and its
  // length without the NUL. Null until the body has succeeded.
  char* text;
  size_t length;
  // Set once the body owns the writer's state; persist_save_finish then
  // releases it.
  bool started;
};

// Writes every entity of job.entities, and what they refer to, in the
// job's format.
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

// Whether data of `length` bytes starts with the binary header's magic.
inline bool persist_is_binary(const char* data, size_t length) {
  return length >= persist_binary_magic_size && data != nullptr &&
         std::memcmp(data, persist_binary_magic, persist_binary_magic_size) == 0;
}

// Restores the text or binary data (told apart by the header) and appends the restored entities to
// job.restored. Runs inside a kernel API call; on failure it destroys what it made, leaves
// job.restored as it was and raises again.
void persist_restore_body(restore_job& job);
