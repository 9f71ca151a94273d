// The kernel allocator, its free lists, and the fault-injection seam that
// both count against.
#include "kernel/memory.hxx"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin/internal.hxx"
#include "standin/standin.hxx"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KERNEL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KERNEL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KERNEL_POISON(address, size) ((void)(address), (void)(size))
#define KERNEL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// ---------------------------------------------------------------------------
// Fault injection.

long fail_at = 0;           // 0: off; else the allocation number that fails
int fail_error = KERNEL_NO_MEMORY;
bool fail_from_then_on = false;
size_t largest_since_arming = 0;

#if defined(__SANITIZE_ADDRESS__)
const bool poisons_free_blocks = true;
#else
const bool poisons_free_blocks = false;
#endif

// ---------------------------------------------------------------------------
// kora_new blocks carry a header holding their size and a mark that tells a
// kernel block from anything else handed to kora_delete. The header keeps
// the block aligned for any type.
struct alignas(alignof(std::max_align_t)) block_header {
  size_t size;
  uintptr_t mark;
};
const uintptr_t live_block_mark = 0x6b6f7261626c6b31u;  // "korablk1"
const uintptr_t dead_block_mark = 0x64656164626c6b30u;

// An interior block (kora_adopt_interior) begins inside a malloc'd buffer,
// right after a header of this form, at whatever alignment. Its mark is the
// word right before the block, as in block_header, so that kora_release can
// tell the two apart; the header is read and written with memcpy.
struct interior_header {
  size_t offset;  // from the start of the buffer to the block
  size_t size;
  uintptr_t mark;
};
const uintptr_t live_interior_mark = 0x6b6f7261696e7431u;  // "koraint1"

long live_blocks = 0;
long live_bytes = 0;

// Large blocks (a long entity list's table, a copy's array of its new
// entities, the tables of a name index as they double) are mostly made and
// released once per kernel call or per model, with the same sizes call
// after call. The C library would give their pages back to the system and
// fault them in again on the next call; the kernel keeps a few released
// ones instead (enough for the doublings of several tables), and hands one
// out again for a request of exactly its size. A kept block counts as
// released: it is marked dead (and poisoned for a memory checker), so a
// second release of it is still caught. They are freed at exit.
const size_t kept_block_min = 64 * 1024;
const int kept_block_slots = 32;
const size_t kept_bytes_limit = size_t(64) << 20;

struct kept_blocks {
  block_header* blocks[kept_block_slots];  // oldest first
  int count;
  size_t bytes;
  bool closed;  // set at exit: from then on every block is freed
};
kept_blocks kept;

// Takes kept block i out of the kept ones, ready for use again.
block_header* remove_kept_block(int i) {
  block_header* header = kept.blocks[i];
  for (int j = i + 1; j < kept.count; ++j) kept.blocks[j - 1] = kept.blocks[j];
  --kept.count;
  kept.bytes -= header->size;
  KERNEL_UNPOISON(header + 1, header->size);
  return header;
}

void free_kept_block(int i) { std::free(remove_kept_block(i)); }

// A kept block of exactly `size` bytes, taken out of the kept ones, or null.
block_header* take_kept_block(size_t size) {
  for (int i = kept.count - 1; i >= 0; --i) {
    if (kept.blocks[i]->size == size) return remove_kept_block(i);
  }
  return nullptr;
}

// Keeps a released block when it is large and fits, making room by
// freeing the oldest kept ones. False: the caller frees it.
bool keep_block(block_header* header) {
  size_t const size = header->size;
  if (kept.closed || size < kept_block_min || size > kept_bytes_limit) return false;
  while (kept.count > 0 &&
         (kept.count == kept_block_slots || kept.bytes + size > kept_bytes_limit))
    free_kept_block(0);
  kept.blocks[kept.count++] = header;
  kept.bytes += size;
  KERNEL_POISON(header + 1, size);
  return true;
}

struct kept_blocks_at_exit {
  ~kept_blocks_at_exit() {
    while (kept.count > 0) free_kept_block(kept.count - 1);
    kept.closed = true;
  }
} release_kept_blocks_at_exit;

// ---------------------------------------------------------------------------
// Small kora_new blocks (names, short texts) come from slabs of their own,
// in four size classes, instead of from malloc: a block of up to 8 bytes
// then takes 16 bytes of the heap where malloc and a block_header would take
// 32 or more. A small block is a slot of its class's stride: one word before
// the block holds small_block_mark with the block's size in its low 16 bits,
// so kora_release tells it from the other kinds by that word, as it tells
// them from each other. A slab's slots start 8 bytes past a 16-byte aligned
// address and their strides are multiples of 16, so every block is aligned
// for any type of its size. A released slot goes to its class's free chain,
// linked through its first word, and carries the dead mark meanwhile, so a
// second release of it is caught.
//
// Under a memory checker every block comes from malloc instead, so that the
// checker sees each on its own. Slabs are freed at exit when no small block
// is live; when one is (a leak), they are forgotten but not freed, so that
// a leak checker reports them.
const size_t small_block_max = 56;
const int small_classes = 4;
const size_t small_slab_bytes = 32 * 1024;
const uintptr_t small_block_mark = 0x6b6f72616d6c0000u;  // "koraml" and a size
const uintptr_t small_size_bits = 0xffffu;

struct small_slab {
  small_slab* next;  // every slab, for the release at exit
};
static_assert(sizeof(small_slab) == 8, "the first slot starts 8 bytes into a slab");

struct small_class {
  unsigned char* free;   // the first released block, or null
  unsigned char* carve;  // the next slot carved from the newest slab
  unsigned char* carve_end;
};

struct small_blocks {
  small_class classes[small_classes];
  small_slab* slabs;
  long live;
  long slot_bytes;  // the strides of the live small blocks
  long slab_bytes;  // what the slabs took from malloc
  bool closed;  // set at exit: from then on every block comes from malloc
};
small_blocks small;

// Class i serves blocks of up to 16 * i + 8 bytes, in slots of 16 * (i + 1).
int small_class_of(size_t size) { return static_cast<int>((size + 7) / 16); }
size_t small_stride(int c) { return 16 * static_cast<size_t>(c + 1); }

// A small block of `size` bytes (1 to small_block_max), its mark written;
// raises a kernel error when no slab can be allocated.
void* small_new(size_t size) {
  int const c = small_class_of(size);
  small_class& k = small.classes[c];
  unsigned char* block = k.free;
  if (block != nullptr) {
    std::memcpy(&k.free, block, sizeof k.free);
  } else {
    size_t const stride = small_stride(c);
    if (k.carve == nullptr || static_cast<size_t>(k.carve_end - k.carve) < stride) {
      auto* slab = static_cast<small_slab*>(std::malloc(small_slab_bytes));
      if (slab == nullptr)
        kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
      slab->next = small.slabs;
      small.slabs = slab;
      small.slab_bytes += static_cast<long>(small_slab_bytes);
      k.carve = reinterpret_cast<unsigned char*>(slab + 1);
      k.carve_end = reinterpret_cast<unsigned char*>(slab) + small_slab_bytes;
    }
    block = k.carve + sizeof(uintptr_t);
    k.carve += stride;
  }
  uintptr_t const mark = small_block_mark | size;
  std::memcpy(block - sizeof mark, &mark, sizeof mark);
  ++small.live;
  small.slot_bytes += static_cast<long>(small_stride(c));
  return block;
}

// Takes back the small block `block` of `size` bytes.
void small_release(unsigned char* block, size_t size) {
  std::memcpy(block - sizeof dead_block_mark, &dead_block_mark, sizeof dead_block_mark);
  int const c = small_class_of(size);
  small_class& k = small.classes[c];
  std::memcpy(block, &k.free, sizeof k.free);
  k.free = block;
  --small.live;
  small.slot_bytes -= static_cast<long>(small_stride(c));
}

struct small_blocks_at_exit {
  ~small_blocks_at_exit() {
    while (small.live == 0 && small.slabs != nullptr) {
      small_slab* next = small.slabs->next;
      std::free(small.slabs);
      small.slabs = next;
      small.slab_bytes -= static_cast<long>(small_slab_bytes);
    }
    small.slabs = nullptr;
    for (small_class& k : small.classes) k = small_class{nullptr, nullptr, nullptr};
    small.closed = true;
  }
} release_small_blocks_at_exit;

// ---------------------------------------------------------------------------
// Free-list blocks: each slot is a header (free_list_desc::slot_header)
// followed by the block. While a block is free it stays poisoned when the
// kernel is built for a memory checker; the header never is.
//
// Slots are carved one at a time, when a list with no free block is asked
// for one, from chunks that all lists share. Blocks first made one after
// another thus lie one after another whichever lists make them, as malloc
// would lay them out: a chain of attributes of several classes, built in
// order, is one stream through memory and not one per class.
//
// A chunk counts the slots carved from it that belong to a live list. When
// a list is destroyed or trimmed its slots leave that count, and a chunk
// whose count falls to zero is freed unless slots are still being carved
// from it. The header's second word names the slot's chunk.
const size_t shared_chunk_bytes = 256 * 1024;

struct alignas(alignof(std::max_align_t)) chunk_header {
  long slots;    // slots carved from the chunk that belong to a live list
  size_t bytes;  // the chunk's size, header included
};

// The chunk slots are carved from now (null before the first one and after
// a trim), and the offset of its first uncarved byte.
chunk_header* carving = nullptr;
size_t carved_to = 0;

void free_chunk(chunk_header* chunk) {
  KERNEL_UNPOISON(chunk, chunk->bytes);
  std::free(chunk);
}

// Stops carving from the current chunk, freeing it when no live list has a
// slot in it. Returns the bytes freed.
long retire_carving() {
  long freed = 0;
  if (carving != nullptr && carving->slots == 0) {
    freed = static_cast<long>(carving->bytes);
    free_chunk(carving);
  }
  carving = nullptr;
  return freed;
}

struct carving_at_exit {
  ~carving_at_exit() { retire_carving(); }
} retire_carving_at_exit;

// Every live free list, for the counters.
free_list_desc* live_lists = nullptr;

}  // namespace

struct free_list_internals {
  using slot_header = free_list_desc::slot_header;

  static size_t slot_stride(int block_size) {
    size_t align = alignof(std::max_align_t);
    size_t payload = (static_cast<size_t>(block_size) + align - 1) / align * align;
    return sizeof(slot_header) + payload;
  }
  static long& allocations() { return free_list_desc::allocations_counted_; }
  // The free lists' inline paths are right only while no allocation can be
  // made to fail, no block needs poisoning, and the block is no larger than
  // the largest allocation counted since arming (which they do not update).
  static void update_fast_limit() {
    bool slow = fail_at != 0 || poisons_free_blocks;
    free_list_desc::fast_block_limit_ = slow ? 0 : largest_since_arming;
  }
  static const free_list_desc* next(const free_list_desc* list) { return list->next_desc_; }
  static free_list_desc* next(free_list_desc* list) { return list->next_desc_; }
  static chunk_header* chunk_of(const slot_header* slot) {
    chunk_header* chunk;
    std::memcpy(&chunk, reinterpret_cast<const unsigned char*>(slot) + sizeof slot->owner,
                sizeof chunk);
    return chunk;
  }
  // A new slot of `stride` bytes, its chunk named in its header and
  // counted, or null when no memory is left.
  static slot_header* carve(size_t stride);
  // Gives the slots and the stack of `list` back; the list is then as made.
  // Returns the bytes freed. REQUIRES: no block of it is in use.
  static long release_slots(free_list_desc* list);
};

// The header holds the owner and, in the room its alignment leaves, the
// chunk.
static_assert(sizeof(free_list_internals::slot_header) >= 2 * sizeof(void*),
              "a slot header has room for its chunk");

long free_list_desc::allocations_counted_ = 0;
size_t free_list_desc::fast_block_limit_ = 0;

namespace {

using slot_header = free_list_internals::slot_header;

size_t slot_stride(int block_size) { return free_list_internals::slot_stride(block_size); }

}  // namespace

void kernel_fail_allocation(long n, int err, bool from_then_on) {
  fail_at = n > 0 ? n : 0;
  fail_error = err != 0 ? err : KERNEL_NO_MEMORY;
  fail_from_then_on = from_then_on;
  free_list_internals::allocations() = 0;
  largest_since_arming = 0;
  free_list_internals::update_fast_limit();
}

long kernel_allocations_since_arming() { return free_list_internals::allocations(); }

size_t kernel_largest_allocation_since_arming() { return largest_since_arming; }

void kernel_count_allocation(size_t bytes) {
  long counted = ++free_list_internals::allocations();
  if (bytes > largest_since_arming) {
    largest_since_arming = bytes;
    free_list_internals::update_fast_limit();
  }
  if (fail_at == 0) return;
  bool fails = counted == fail_at || (fail_from_then_on && counted > fail_at);
  if (!fails) return;
  kernel_raise(fail_error, "allocation %ld failed by fault injection", counted);
}

void* kora_new(size_t size) {
  if (size == 0) size = 1;
  kernel_count_allocation(size);
  if (size <= small_block_max && !poisons_free_blocks && !small.closed) {
    void* block = small_new(size);
    ++live_blocks;
    live_bytes += static_cast<long>(size);
    return block;
  }
  if (size > SIZE_MAX - sizeof(block_header))
    kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
  void* raw = size >= kept_block_min ? take_kept_block(size) : nullptr;
  if (raw == nullptr) raw = std::malloc(sizeof(block_header) + size);
  if (raw == nullptr)
    kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
  block_header* header = static_cast<block_header*>(raw);
  header->size = size;
  header->mark = live_block_mark;
  ++live_blocks;
  live_bytes += static_cast<long>(size);
  return header + 1;
}

void* kora_adopt_interior(void* buffer, size_t offset, size_t size) {
  assert(offset >= 3 * sizeof(size_t));
  interior_header header = {offset, size, live_interior_mark};
  unsigned char* block = static_cast<unsigned char*>(buffer) + offset;
  std::memcpy(block - sizeof header, &header, sizeof header);
  ++live_blocks;
  live_bytes += static_cast<long>(size);
  return block;
}

void kora_release(void* block) {
  assert(block != nullptr);
  unsigned char* bytes = static_cast<unsigned char*>(block);
  uintptr_t mark = 0;
  std::memcpy(&mark, bytes - sizeof mark, sizeof mark);
  if (mark == live_block_mark) {
    block_header* header = static_cast<block_header*>(block) - 1;
    header->mark = dead_block_mark;
    --live_blocks;
    live_bytes -= static_cast<long>(header->size);
    if (!keep_block(header)) std::free(header);
    return;
  }
  if ((mark & ~small_size_bits) == small_block_mark) {
    size_t const size = mark & small_size_bits;
    --live_blocks;
    live_bytes -= static_cast<long>(size);
    small_release(bytes, size);
    return;
  }
  if (mark == live_interior_mark) {
    interior_header header;
    std::memcpy(&header, bytes - sizeof header, sizeof header);
    std::memcpy(bytes - sizeof mark, &dead_block_mark, sizeof mark);
    --live_blocks;
    live_bytes -= static_cast<long>(header.size);
    std::free(bytes - header.offset);
    return;
  }
  std::fprintf(stderr, "kernel: kora_delete of a block that kora_new did not hand out "
                       "(or that was released already): %p\n", block);
  std::abort();
}

long kora_live_blocks() { return live_blocks; }
long kora_live_bytes() { return live_bytes; }
long kora_small_slot_bytes() { return small.slot_bytes; }
long kora_small_slab_bytes() { return small.slab_bytes; }

// ---------------------------------------------------------------------------

free_list_desc::free_list_desc(const char* name, int block_size)
    : name_(name),
      block_size_(block_size > 0 ? block_size : 1),
      in_use_(0),
      free_base_(nullptr),
      free_top_(nullptr),
      slots_(0),
      room_(0),
      next_desc_(live_lists),
      prev_desc_(nullptr) {
  if (live_lists != nullptr) live_lists->prev_desc_ = this;
  live_lists = this;
}

free_list_internals::slot_header* free_list_internals::carve(size_t stride) {
  chunk_header* chunk;
  unsigned char* at;
  if (stride > (shared_chunk_bytes - sizeof(chunk_header)) / 16) {
    // A large block gets a chunk of its own, so that it wastes no more
    // than its own size at the end of a shared one.
    size_t const bytes = sizeof(chunk_header) + stride;
    chunk = static_cast<chunk_header*>(std::malloc(bytes));
    if (chunk == nullptr) return nullptr;
    chunk->slots = 0;
    chunk->bytes = bytes;
    at = reinterpret_cast<unsigned char*>(chunk + 1);
  } else {
    if (carving == nullptr || carved_to + stride > carving->bytes) {
      auto* fresh = static_cast<chunk_header*>(std::malloc(shared_chunk_bytes));
      if (fresh == nullptr) return nullptr;
      fresh->slots = 0;
      fresh->bytes = shared_chunk_bytes;
      // Nothing is handed out from the uncarved part.
      KERNEL_POISON(fresh + 1, shared_chunk_bytes - sizeof(chunk_header));
      retire_carving();
      carving = fresh;
      carved_to = sizeof(chunk_header);
    }
    chunk = carving;
    at = reinterpret_cast<unsigned char*>(carving) + carved_to;
    carved_to += stride;
    KERNEL_UNPOISON(at, stride);
  }
  ++chunk->slots;
  slot_header* slot = reinterpret_cast<slot_header*>(at);
  std::memcpy(at + sizeof slot->owner, &chunk, sizeof chunk);
  return slot;
}

long free_list_internals::release_slots(free_list_desc* list) {
  long released = 0;
  for (slot_header** s = list->free_base_; s != list->free_top_; ++s) {
    chunk_header* chunk = chunk_of(*s);
    if (--chunk->slots == 0 && chunk != carving) {
      released += static_cast<long>(chunk->bytes);
      free_chunk(chunk);
    }
  }
  released += list->room_ * static_cast<long>(sizeof(slot_header*));
  std::free(list->free_base_);
  list->free_base_ = list->free_top_ = nullptr;
  list->slots_ = list->room_ = 0;
  return released;
}

free_list_desc::~free_list_desc() {
  free_list_internals::release_slots(this);
  if (prev_desc_ != nullptr) prev_desc_->next_desc_ = next_desc_;
  else live_lists = next_desc_;
  if (next_desc_ != nullptr) next_desc_->prev_desc_ = prev_desc_;
}

void* free_list_desc::allocate_slow() {
  kernel_count_allocation(static_cast<size_t>(block_size_));
  size_t stride = slot_stride(block_size_);
  if (free_top_ == free_base_) {
    // The stack is empty, so growing it copies nothing. It grows by
    // doubling, and before the slot is carved, so that a failure of either
    // leaves the list as it was: the stack always has room for every slot
    // carved, and discard never allocates.
    slot_header** stack = nullptr;
    long room = room_;
    if (slots_ + 1 > room_) {
      room = room_ > 0 ? room_ * 2 : 64;
      stack = static_cast<slot_header**>(std::malloc(static_cast<size_t>(room) * sizeof *stack));
      if (stack == nullptr)
        kernel_raise(KERNEL_NO_MEMORY, "free list \"%s\" cannot grow its stack",
                     name_ != nullptr ? name_ : "");
    }
    slot_header* slot = free_list_internals::carve(stride);
    if (slot == nullptr) {
      std::free(stack);
      kernel_raise(KERNEL_NO_MEMORY, "free list \"%s\" cannot get another chunk",
                   name_ != nullptr ? name_ : "");
    }
    if (stack != nullptr) {
      std::free(free_base_);
      free_base_ = free_top_ = stack;
      room_ = room;
    }
    slot->owner = this;
    ++slots_;
    ++in_use_;
    return slot + 1;
  }
  slot_header* slot = *--free_top_;
  ++in_use_;
  KERNEL_UNPOISON(slot + 1, stride - sizeof(slot_header));
  return slot + 1;
}

void free_list_desc::discard_slow(void* block) {
  slot_header* slot = static_cast<slot_header*>(block) - 1;
  free_list_desc* maker = slot->owner;
  *maker->free_top_++ = slot;
  --maker->in_use_;
  KERNEL_POISON(block, slot_stride(maker->block_size_) - sizeof(slot_header));
}

long free_list_blocks_in_use() {
  long total = 0;
  for (const free_list_desc* list = live_lists; list != nullptr;
       list = free_list_internals::next(list))
    total += list->blocks_in_use();
  return total;
}

long free_list_trim() {
  long released = 0;
  for (free_list_desc* list = live_lists; list != nullptr; list = free_list_internals::next(list))
    if (list->blocks_in_use() == 0) released += free_list_internals::release_slots(list);
  return released + retire_carving();
}

long free_list_bytes_in_use() {
  long total = 0;
  for (const free_list_desc* list = live_lists; list != nullptr;
       list = free_list_internals::next(list))
    total += list->blocks_in_use() * list->block_size();
  return total;
}
