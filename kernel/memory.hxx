// The kernel's allocator and its fixed-size free lists.
//
// kora_new hands out blocks that belong to the caller until kora_delete is
// called on them. A failed allocation never returns null: it raises a kernel
// error through the current error mark (see api.hxx). Not thread-safe; the
// kernel is driven from one thread at a time.
#pragma once

#include <cstddef>

#include "kernel_export.hxx"

// Allocates `size` bytes (at least one). Raises a kernel error when the
// allocation fails; never returns null.
KERNEL_API void* kora_new(size_t size);

// Releases a block from kora_new. Null is accepted and ignored.
KERNEL_API void kora_delete(void* block);

// A list of blocks of one fixed size, carved from larger chunks.
//
// allocate() never returns null: exhaustion raises a kernel error. A block
// may be handed back through the discard() of any free list; it always
// returns to the list that made it. Destroying the list releases its chunks,
// so every block must have been discarded by then.
class KERNEL_API free_list_desc {
 public:
  free_list_desc(const char* name, int block_size);
  ~free_list_desc();
  free_list_desc(const free_list_desc&) = delete;
  free_list_desc& operator=(const free_list_desc&) = delete;

  void* allocate();
  void discard(void* block);

  const char* name() const { return name_; }
  int block_size() const { return block_size_; }
  long blocks_in_use() const { return in_use_; }

 private:
  friend struct free_list_internals;
  const char* name_;
  int block_size_;
  long in_use_;
  void* free_head_;   // singly linked through the blocks themselves
  void* chunks_;      // chunks carved so far, linked through their first word
  free_list_desc* next_desc_;  // every live list, for the kernel's counters
  free_list_desc* prev_desc_;
};
