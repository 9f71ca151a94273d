// The kernel's allocator and its fixed-size free lists.
//
// kora_new hands out blocks that belong to the caller until kora_delete is
// called on them. A failed allocation never returns null: it raises a kernel
// error through the current error mark (see api.hxx). Not thread-safe; the
// kernel is driven from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
// back, so every block must have been discarded by then (a list destroyed
// with blocks out leaves their chunks allocated, so that those blocks stay
// valid memory and a leak checker reports them).
//
// A block is aligned for any type of its size: its size rounded up to 8 is
// the distance between neighbouring blocks, so a block is aligned to 16
// (alignof(std::max_align_t) on the platforms the kernel is built for) when
// that distance is a multiple of 16, and to 8 otherwise.
//
// Blocks carry no header. Each chunk belongs to one list and is aligned to
// chunk_alignment, with its header (the list that owns it first) at its
// start, so that the owner of a block is found by masking the block's
// address. The free blocks form a chain through their first word. Taking a
// free block and handing one back are inline: a pop from and a push onto
// that chain, with one test against a limit that the kernel keeps for the
// fault-injection seam. Below the limit nothing but the count of
// allocations changes; at or above it (fault injection armed, a kernel that
// poisons free blocks for a memory checker, or a block larger than any
// allocation counted since arming) the out-of-line path runs. Every
// allocation is counted against the seam either way. A new block is carved
// on the out-of-line path, from the list's newest chunk, one after another
// in address order.
class KERNEL_API free_list_desc {
 public:
  free_list_desc(const char* name, int block_size);
  ~free_list_desc();
  free_list_desc(const free_list_desc&) = delete;
  free_list_desc& operator=(const free_list_desc&) = delete;

  void* allocate() {
    void* block = free_top_;
    if (block == nullptr || static_cast<size_t>(block_size_) > fast_block_limit_)
      return allocate_slow();
    void* next;
    std::memcpy(&next, block, sizeof next);  // the link, as discard wrote it
    free_top_ = static_cast<slot_header**>(next);
    // The blocks the next two takes hand out are fetched for writing: a
    // take reads its block's link, and its caller writes the block at once
    // (a copy or a restore making many entities), while blocks handed back
    // long ago lie beyond the cache. The next block was fetched by the take
    // before, so its link is at hand.
    if (next != nullptr) {
      void* later;
      std::memcpy(&later, next, sizeof later);
      __builtin_prefetch(later, 1);
    }
    ++in_use_;
    ++allocations_counted_;
    return block;
  }

  void discard(void* block) {
    if (block == nullptr) return;
    if (fast_block_limit_ == 0) {
      discard_slow(block);
      return;
    }
    free_list_desc* maker = owner_of(block);
    void* const next = maker->free_top_;
    std::memcpy(block, &next, sizeof next);
    maker->free_top_ = static_cast<slot_header**>(block);
    --maker->in_use_;
  }

  const char* name() const { return name_; }
  int block_size() const { return block_size_; }
  long blocks_in_use() const { return in_use_; }

  // Every chunk starts at a multiple of this, with the list that owns it.
  static constexpr size_t chunk_alignment = 64 * 1024;

 private:
  friend struct free_list_internals;

  // What a free block holds: the next free block of its list, or null.
  // It is read and written with memcpy, since the block's memory held the
  // caller's object a moment before.
  struct slot_header {
    void* next_free;
  };

  // The list whose chunk holds `block`: the first word of the chunk.
  static free_list_desc* owner_of(const void* block) {
    uintptr_t const chunk = reinterpret_cast<uintptr_t>(block) & ~(chunk_alignment - 1);
    return *reinterpret_cast<free_list_desc* const*>(chunk);
  }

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
  slot_header** free_base_;  // the next block to carve from the newest chunk
  slot_header** free_top_;   // the first free block (a slot_header), or null
  long slots_;               // blocks carved so far
  long room_;                // blocks still to carve at free_base_
  free_list_desc* next_desc_;  // every live list, for the kernel's counters
  free_list_desc* prev_desc_;
};
