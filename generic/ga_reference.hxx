// The value field of ATTRIB_GEN_ENTITY and ATTRIB_GEN_POINTER: a reference
// to another entity that never leads to freed memory. Applications use it
// only through those classes' value().
//
// The field is one plain ENTITY* and nothing else, so that the classes have
// the layout applications are compiled against, and so that the member-wise
// copy of make_copy and the history's exchange of an attribute's state with
// its backup carry it like any pointer. Reading it asks whether the entity
// is part of the model: while it (or an entity it hangs on) is lost, the
// reference reads as none, and an undo that brings it back brings the
// reference back with it; no backup is needed for that.
//
// What could make the field dangle is only the entity's destruction. So the
// component keeps, beside the model, a table of every field that holds an
// entity (in attributes and in their history copies alike) and marks each
// entity referred to as observed by the kernel; when the kernel destroys
// one, every field that holds it is cleared. Nothing of this sits on any
// entity's chain, so no chain operation, save or copy can see or break it.
//
// Invariant: a field is in the table exactly while it holds an entity (not
// null, not a saved or listed index awaiting fix_pointers), under that
// entity. Not thread-safe.
#pragma once

#include "kernel/kernel.hxx"

class ga_reference {
 public:
  ga_reference() : target_(nullptr) {}

  // The entity referred to while it is part of the model, otherwise null.
  ENTITY* get() const { return target_ != nullptr && in_model(target_) ? target_ : nullptr; }
  // The field as stored: between restore (or copy) and fix_pointers, it may
  // be the saved or listed index of the entity.
  ENTITY* stored() const { return target_; }
  // Puts an index (or null) in a field that holds no registered entity.
  void store_index(ENTITY* index) { target_ = index; }
  // Whether the field holds a registered entity.
  bool registered() const;

  // Refers to `target` (null, or an entity out of the model: nothing),
  // registering the field. Raises a kernel error before anything is
  // changed when no memory is left.
  void set(ENTITY* target);
  // For the holder's fixup_copy: the member-wise copy made this field hold
  // the source's entity; it is registered now. When no memory is left the
  // field is cleared first and the kernel error raised.
  void register_copy();
  // For the holder's destructor: takes the field out of the table.
  void release();
  // For the holder's roll_notify after the history has exchanged its state
  // with `other`'s (its backup copy): each field is registered under what
  // it holds now. Allocates nothing and raises nothing.
  static void exchanged(ga_reference& field, ga_reference& other);

  // Whether `e` and every entity it hangs on are part of the model.
  static bool in_model(const ENTITY* e) {
    for (; e != nullptr; e = e->owner()) {
      if (!e->is_alive()) return false;
    }
    return true;
  }

 private:
  friend struct ga_reference_table;
  ENTITY* target_;
};

static_assert(sizeof(ga_reference) == sizeof(ENTITY*), "a reference field is one pointer");

// Builds the table's storage and hooks it to the kernel's entity observer,
// and registers the reader of former watch records; run once at load, in
// the unit order.
void ga_references_unit_init();
// Registers the class that reads the "reference_watch" records of files
// written by earlier builds (generic/ga_reference_watch.cxx).
void ga_reference_watch_records_init();
