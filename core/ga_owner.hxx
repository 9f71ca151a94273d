// The check that every constructor of an attached attribute of the
// component makes on its owner. Private to the component.
#pragma once

#include "kernel/kernel.hxx"

// `owner` itself when a new attribute may be attached to it: null (the
// attribute stays unattached) or an entity that is part of the model. An
// owner that has left the model (lost, or its creation undone) but is still
// kept by the history takes no new attribute: nothing would record it, and
// undo and redo would leave it behind. Then KERNEL_BAD_ARGUMENT is raised,
// after `block` (the storage that the class's operator new gave the
// attribute under construction) has gone back to its free list through
// `blocks`: no destructor and no operator delete runs for an object whose
// constructor a kernel error leaves. Call it in the base initialiser of the
// family's root class, before the kernel's constructor attaches anything.
inline ENTITY* ga_attachable_owner(ENTITY* owner, free_list_desc& blocks, void* block) {
  if (owner != nullptr && !owner->is_alive()) {
    blocks.discard(block);
    sys_error(KERNEL_BAD_ARGUMENT);
  }
  return owner;
}
