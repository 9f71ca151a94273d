// Primitives with which a class writes and reads its save record.
//
// The writers may only be called while the kernel is saving (from a save()
// it drives), the readers only while it is restoring (from a restore
// function or restore_common it drives). Malformed input makes a reader
// raise a kernel error that names the record and the fault; the kernel then
// destroys everything restored so far.
#pragma once

#include "entity.hxx"
#include "geometry.hxx"
#include "kernel_export.hxx"

// One value of an enumeration with its save name. A list of them ends with
// the pair (-9999, null).
struct enum_entry {
  int value;
  const char* name;
};

// Ties an enumeration to its list of named values.
class KERNEL_API enum_table {
 public:
  enum_table() : entries_(nullptr) {}
  explicit enum_table(const enum_entry* entries) : entries_(entries) {}
  void set_entries(const enum_entry* entries) { entries_ = entries; }
  const enum_entry* entries() const { return entries_; }
  // The save name of `value`, or null when the list has none.
  const char* name_of(int value) const;

 private:
  const enum_entry* entries_;
};

// The format version being written; decides how some values are written.
// Set by the kernel for the duration of each save.
extern KERNEL_API int save_version_number;

// Writers. The texts and tables a class hands to write_id_level and
// write_enum (its save identifiers, its enum lists) must stay where they
// are and unchanged while the save runs: the kernel checks each once per
// save.
KERNEL_API void write_id_level(const char* identifier, int level);
KERNEL_API void write_int(int value);
// Writes any double, NaN and the infinities included, so that read_real
// gives back the same bits (a NaN's sign and payload too). From version 200
// on; a version that has no form for a non-finite real refuses it with
// KERNEL_SAVE_FAILED, and so do write_position and write_vector.
KERNEL_API void write_real(double value);
// Writes the text (null is written as the empty text).
KERNEL_API void write_string(const char* text);
// Writes the value by its name from version 200 on and as an integer below
// it; a value the table does not name is always written as an integer.
KERNEL_API void write_enum(int value, const enum_table& table);
// Writes a reference; an entity not yet in `list` is added to it, so that it
// is saved too. Null is written as no entity.
KERNEL_API void write_ptr(const ENTITY* entity, ENTITY_LIST& list);
KERNEL_API void write_position(const position& value);
KERNEL_API void write_vector(const vector& value);

// Readers.
KERNEL_API int read_int();
KERNEL_API double read_real();
// A new text allocated with kora_new, owned by the caller, and its length.
// Where the integer 0 stands in place of a text, gives null and length 0.
KERNEL_API char* read_string(int& length);
// Reads what write_enum or write_int wrote for a value of this table.
KERNEL_API int read_enum(const enum_table& table);
// A saved reference, still as an index: turn it into the entity with
// read_array in fix_pointers.
KERNEL_API ENTITY* read_ptr();
KERNEL_API position read_position();
KERNEL_API vector read_vector();

// The entity that `index` (from read_ptr or ENTITY_LIST::lookup) stands for
// in the array the kernel handed to fix_pointers; null for no entity. An
// index outside the array raises a kernel error.
KERNEL_API ENTITY* read_array(ENTITY** array, int index);
// The same for an index carried in a pointer field (as read_ptr gives it,
// or as index_in_pointer_field made it).
KERNEL_API ENTITY* read_array(ENTITY** array, const ENTITY* index);

// The form in which a list index (from ENTITY_LIST::lookup; -1 for no
// entity) is kept in a pointer field until fix_pointers turns it back into
// an entity with read_array. Not a pointer to anything.
KERNEL_API ENTITY* index_in_pointer_field(int index);
