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

// Releases a block from kora_new. REQUIRES: block is not null.
KERNEL_API void kora_release(void* block);

// Releases a block from kora_new. Null is accepted and ignored, inline, so
// that releasing an empty field costs no call.
inline void kora_delete(void* block) {
  if (block != nullptr) kora_release(block);
}

// A list of blocks of one fixed size, carved from larger chunks.
//
// allocate() never returns null: exhaustion raises a kernel error. A block
// may be handed back through the discard() of any free list; it always
// returns to the list that made it. Destroying the list gives its memory
// back, so every block must have been discarded by then.
//
// The free blocks are kept on a stack of pointers, with room for every slot
// carved, so that handing a block back never allocates and taking one reads
// the stack, not the block: a chain threaded through the free blocks would
// make each take wait for the last one's load from the block's memory.
// Taking a free block and handing one back are inline: a pop from and a
// push onto that stack, with one test against a limit that the kernel
// keeps for the fault-injection seam. Below the limit nothing but the count
// of allocations changes; at or above it (fault injection armed, a kernel
// that poisons free blocks for a memory checker, or a block larger than any
// allocation counted since arming) the out-of-line path runs. Every
// allocation is counted against the seam either way.
class KERNEL_API free_list_desc {
 public:
  free_list_desc(const char* name, int block_size);
  ~free_list_desc();
  free_list_desc(const free_list_desc&) = delete;
  free_list_desc& operator=(const free_list_desc&) = delete;

  void* allocate() {
    if (free_top_ == free_base_ || static_cast<size_t>(block_size_) > fast_block_limit_)
      return allocate_slow();
    slot_header* slot = *--free_top_;
    // The block this list hands out two takes from now is fetched for
    // writing: a new block is written at once (a copy or a restore making
    // many entities), and blocks handed back long ago lie beyond the cache.
    if (free_top_ - free_base_ >= 2) {
      const char* later = reinterpret_cast<const char*>(free_top_[-2]);
      __builtin_prefetch(later, 1);
      __builtin_prefetch(later + 64, 1);
    }
    ++in_use_;
    ++allocations_counted_;
    return slot + 1;
  }

  void discard(void* block) {
    if (block == nullptr) return;
    if (fast_block_limit_ == 0) {
      discard_slow(block);
      return;
    }
    slot_header* slot = static_cast<slot_header*>(block) - 1;
    free_list_desc* maker = slot->owner;
    *maker->free_top_++ = slot;
    --maker->in_use_;
  }

  const char* name() const { return name_; }
  int block_size() const { return block_size_; }
  long blocks_in_use() const { return in_use_; }

 private:
  friend struct free_list_internals;

  // Each slot of a chunk is a header followed by the block. The header
  // names the list that made the block, so that discard() through any list
  // returns the block to its maker. The header keeps the block aligned for
  // any type.
  struct alignas(alignof(std::max_align_t)) slot_header {
    free_list_desc* owner;
  };

  // The paths for a list with no free block, for an armed fault-injection
  // seam and for poisoned blocks.
  void* allocate_slow();
  void discard_slow(void* block);

  // Allocations counted against the fault-injection seam (kora_new and
  // every free list), and the block size above which allocate takes its
  // out-of-line path: 0 (every block, and discard too) while fault injection
  // is armed or blocks are poisoned, else the largest allocation counted
  // since arming. Kept by the kernel's allocator.
  static long allocations_counted_;
  static size_t fast_block_limit_;

  const char* name_;
  int block_size_;
  long in_use_;
  slot_header** free_base_;  // the stack of free slots
  slot_header** free_top_;   // one past its last free slot
  long slots_;               // slots carved so far
  long room_;                // slots the stack can hold, at least slots_
  free_list_desc* next_desc_;  // every live list, for the kernel's counters
  free_list_desc* prev_desc_;
};
