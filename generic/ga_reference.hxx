// References from an attribute to another entity that follow the life of
// the entity referred to. The class is a member of ATTRIB_GEN_ENTITY and
// ATTRIB_GEN_POINTER; applications use it only through their value().
//
// ATTRIB_GEN_ENTITY and ATTRIB_GEN_POINTER hold their value in a
// ga_reference. Every entity that is referred to carries one private
// attribute, its watch (class REFERENCE_WATCH, save identifier
// "reference_watch"), which lists the references to it. When the entity
// leaves the model (it is lost, and its attributes with it), the watch backs
// up each referring attribute that is part of the model and clears its
// reference, so that an undo brings the entity and the references back
// together and a redo clears them again. When the watch is destroyed (the
// entity is destroyed, or the history forgets the watch), it clears every
// reference still on its list. A reference to an entity that is not part of
// the model reads as none. So no reference ever leads to freed memory.
//
// A referring attribute has one link block while it refers to an entity or
// has history copies: it gets the link when it is given an entity or backed
// up, and gives it back once it refers to nothing and its last history copy
// is gone. So an attribute that refers to nothing takes no block, and a call
// that fails and rolls back leaves the links as they were. The history
// copies of the attribute (make_copy) share the link instead of having
// their own, so whichever state the history puts back into the attribute
// still names the same link; after the history has changed the attribute,
// resync() moves the link to the watch of the entity the restored state
// refers to. That step allocates nothing and raises nothing. A backup makes
// the link even for a reference to nothing, as the state the history keeps
// must name the link that a later reference of the attribute joins a watch
// with.
//
// Invariant: a link is on the list of a watch exactly while its holder's
// stored reference is that watch's entity, and the holder is not a history
// copy. Not thread-safe.
#pragma once

#include "kernel/kernel.hxx"

struct ga_reference_link;
class REFERENCE_WATCH;

class ga_reference {
 public:
  ga_reference() : target_(nullptr), link_(nullptr) {}
  ga_reference(const ga_reference&) = delete;
  // For make_copy: the copy takes the source's reference and shares its
  // link, giving up a link of its own.
  ga_reference& operator=(const ga_reference& other);

  // For the holder's fixup_copy, after the member-wise copy: `holder`, the
  // source, gets its link if it has none yet, and `copy` shares it. Raises
  // a kernel error when no memory is left (nothing is changed then).
  void share_link(const ATTRIB* holder, ga_reference& copy) const;
  // Called in the holder's destructor: takes the link off its watch if the
  // holder is its owner, and releases it with the last sharer.
  void release(const ATTRIB* holder);

  // The entity referred to while it is part of the model, otherwise null.
  ENTITY* get() const {
    return target_ != nullptr && target_->is_alive() ? target_ : nullptr;
  }
  // The field as stored: between restore (or copy) and fix_pointers, the
  // saved or listed index of the entity.
  ENTITY* stored() const { return target_; }
  // Puts an index in the field; nothing is registered.
  void store_index(ENTITY* index) { target_ = index; }

  // Refers `holder` to `target` (a null or lost entity: nothing) and
  // registers with its watch, creating the link when the holder has none
  // and the watch when the entity has none. Raises a kernel error before
  // changing anything when no memory is left.
  void set(ATTRIB* holder, ENTITY* target);
  // After the history has put back another state of the holder: registers
  // the stored reference where it belongs. Allocates nothing.
  void resync();

 private:
  friend class REFERENCE_WATCH;
  // The holder's link, made on first need; may raise (nothing is changed).
  ga_reference_link* link_for(const ATTRIB* holder) const;
  // Gives the link back when only its holder has it and the holder refers
  // to nothing.
  static void drop_if_idle(ga_reference_link* link);
  ENTITY* target_;
  // Made on first need, also by a backup, which sees the holder as const.
  mutable ga_reference_link* link_;
};
