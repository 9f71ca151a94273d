// The kernel allocator, its free lists, and the fault-injection seam that
// both count against.
#include "kernel/memory.hxx"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
// windows.h has a POINT of its own; the kernel's point entity keeps the name.
#define POINT windows_POINT
#include <windows.h>
#undef POINT
#elif !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#endif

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
// Fresh blocks from this size on are offered huge pages.
const size_t huge_block_min = size_t(4) << 20;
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
// Chunks. The free lists and the small kora_new blocks are carved from
// chunks of chunk_bytes (more for a block that does not fit one), each
// aligned to chunk_bytes and owned by one free list or one small size class,
// named in the header at its start: the owner of a block is found by
// masking its address, and a block carries no header of its own.
//
// In an optimised or debug build the chunks are mapped from the system on
// their own (so that the alignment costs nothing); in a build for a memory
// checker they come from malloc, so that its leak checker scans them.
const size_t chunk_bytes = free_list_desc::chunk_alignment;
static_assert((chunk_bytes & (chunk_bytes - 1)) == 0, "chunks are aligned to a power of two");

struct small_class;

struct alignas(64) chunk_header {
  free_list_desc* list;  // the owning list (read by free_list_desc::owner_of), or null
  small_class* small;    // the owning small size class, or null
  chunk_header* prev;    // every chunk in use, for trimming and teardown
  chunk_header* next;
  size_t bytes;          // the chunk's size, header included
};
static_assert(offsetof(chunk_header, list) == 0, "the owning list is a chunk's first word");

chunk_header* chunks = nullptr;  // every chunk in use
long list_chunk_bytes = 0;       // the free lists' share of them

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// `bytes` (a multiple of chunk_bytes) aligned to chunk_bytes, or null.
void* map_chunk(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  void* memory = nullptr;
  return posix_memalign(&memory, chunk_bytes, bytes) == 0 ? memory : nullptr;
#elif defined(_WIN32)
  // Windows maps at multiples of its allocation granularity, 64 KiB.
  static_assert(chunk_bytes <= 64 * 1024, "VirtualAlloc aligns to 64 KiB");
  void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory != nullptr && (reinterpret_cast<uintptr_t>(memory) & (chunk_bytes - 1)) != 0) {
    VirtualFree(memory, 0, MEM_RELEASE);
    memory = nullptr;
  }
  return memory;
#else
  const int prot = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  // New mappings usually lie right below the last one, so the plain
  // request is mostly aligned already; else map more and cut the ends off.
  void* memory = mmap(nullptr, bytes, prot, flags, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if ((reinterpret_cast<uintptr_t>(memory) & (chunk_bytes - 1)) == 0) return memory;
  munmap(memory, bytes);
  memory = mmap(nullptr, bytes + chunk_bytes, prot, flags, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  unsigned char* const start = static_cast<unsigned char*>(memory);
  unsigned char* const aligned = reinterpret_cast<unsigned char*>(
      round_up(reinterpret_cast<uintptr_t>(start), chunk_bytes));
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  size_t const tail = static_cast<size_t>(start + bytes + chunk_bytes - (aligned + bytes));
  if (tail != 0) munmap(aligned + bytes, tail);
  return aligned;
#endif
}

void unmap_chunk(void* memory, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  std::free(memory);
#elif defined(_WIN32)
  (void)bytes;
  VirtualFree(memory, 0, MEM_RELEASE);
#else
  munmap(memory, bytes);
#endif
}

// A new chunk of `bytes` for `list` or `small`, linked in; null when no
// memory is left.
chunk_header* new_chunk(size_t bytes, free_list_desc* list, small_class* small) {
  void* memory = map_chunk(bytes);
  if (memory == nullptr) return nullptr;
  chunk_header* chunk = static_cast<chunk_header*>(memory);
  chunk->list = list;
  chunk->small = small;
  chunk->prev = nullptr;
  chunk->next = chunks;
  chunk->bytes = bytes;
  if (chunks != nullptr) chunks->prev = chunk;
  chunks = chunk;
  // Nothing is handed out from the uncarved part.
  KERNEL_POISON(chunk + 1, bytes - sizeof(chunk_header));
  return chunk;
}

// Unlinks the chunk; `release` also gives its memory back.
void drop_chunk(chunk_header* chunk, bool release) {
  if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
  else chunks = chunk->next;
  if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
  if (!release) return;
  KERNEL_UNPOISON(chunk, chunk->bytes);
  unmap_chunk(chunk, chunk->bytes);
}

// ---------------------------------------------------------------------------
// Which chunk_bytes windows of the address space hold small blocks: a bit
// per window, in leaves of 2^16 windows allocated as they are needed, so
// that kora_release tells a small block from the other kinds without
// reading memory that need not be the kernel's (the word before a small
// block is its neighbour's data, and the header of a chunk can only be
// read once the block is known to lie in one). Addresses of up to 48 bits
// are mapped; a small chunk beyond them is refused.
const int window_shift = 16;
static_assert(size_t(1) << window_shift == chunk_bytes, "a window per chunk");
const int leaf_shift = 16;
const size_t leaf_words = (size_t(1) << leaf_shift) / 64;
const size_t window_leaves = size_t(1) << (48 - window_shift - leaf_shift);
uint64_t* small_windows[window_leaves];

bool holds_small_blocks(const void* address) {
  uintptr_t const window = reinterpret_cast<uintptr_t>(address) >> window_shift;
  uintptr_t const leaf = window >> leaf_shift;
  if (leaf >= window_leaves || small_windows[leaf] == nullptr) return false;
  uintptr_t const bit = window & ((uintptr_t(1) << leaf_shift) - 1);
  return (small_windows[leaf][bit / 64] >> (bit % 64) & 1) != 0;
}

// Marks or clears the window of the chunk at `address`; false when it
// cannot be marked.
bool mark_small_window(const void* address, bool on) {
  uintptr_t const window = reinterpret_cast<uintptr_t>(address) >> window_shift;
  uintptr_t const leaf = window >> leaf_shift;
  if (leaf >= window_leaves) return false;
  if (small_windows[leaf] == nullptr) {
    if (!on) return true;
    small_windows[leaf] = static_cast<uint64_t*>(std::calloc(leaf_words, sizeof(uint64_t)));
    if (small_windows[leaf] == nullptr) return false;
  }
  uintptr_t const bit = window & ((uintptr_t(1) << leaf_shift) - 1);
  uint64_t const mask = uint64_t(1) << (bit % 64);
  if (on) small_windows[leaf][bit / 64] |= mask;
  else small_windows[leaf][bit / 64] &= ~mask;
  return true;
}

// ---------------------------------------------------------------------------
// Small kora_new blocks (names, short texts): every size up to
// small_block_max has a class of its own, whose chunks hold blocks of that
// size a multiple of 8 apart, so a block costs its size rounded up to 8 and
// the kernel still counts its exact size. A chunk holds its header, a bit
// per block (set while the block is handed out, so that a second release
// is caught) and then the blocks, from a multiple of 16: a block whose
// stride is a multiple of 16 is aligned to 16, the others to 8, which is
// what any type of their size needs. A released block goes to its class's
// free chain, linked through its first word.
//
// Under a memory checker every block comes from malloc instead, so that the
// checker sees each on its own. The chunks are given back at exit when no
// small block is live; when one is (a leak), they are kept, and the blocks
// made from then on come from malloc.
const size_t small_block_max = 64;

struct small_class {
  unsigned char* free;   // the first released block, or null
  unsigned char* carve;  // the next block to carve from the newest chunk
  long room;             // blocks still to carve there
  long live;             // blocks handed out
  uint32_t size;         // the size of every block of the class
  uint32_t stride;
  uint32_t inverse;      // 2^32 / stride, rounded up: divides an offset by the stride
  uint32_t first;        // the offset of the first block in a chunk
  long capacity;         // blocks in a chunk
};

struct small_blocks {
  small_class classes[small_block_max + 1];  // by size; [0] unused
  long live;
  long chunk_bytes;  // what the chunks of small blocks take
  bool closed;       // set at exit: from then on every block comes from malloc
};
small_blocks small;

unsigned char* bits_of(chunk_header* chunk) { return reinterpret_cast<unsigned char*>(chunk + 1); }

void set_up_class(small_class& k, size_t size) {
  size_t const stride = round_up(size, 8);
  size_t room = chunk_bytes - sizeof(chunk_header);
  size_t const bits = round_up((room / stride + 7) / 8, 16);
  k.size = static_cast<uint32_t>(size);
  k.stride = static_cast<uint32_t>(stride);
  k.inverse = static_cast<uint32_t>(((uint64_t(1) << 32) + stride - 1) / stride);
  k.first = static_cast<uint32_t>(sizeof(chunk_header) + bits);
  k.capacity = static_cast<long>((chunk_bytes - k.first) / stride);
}

// The index of the block `offset` bytes past a chunk's first block of
// class k, by a multiplication: exact for every offset that is a multiple
// of the stride, since offsets stay below 2^16.
uint32_t block_index(const small_class& k, size_t offset) {
  return static_cast<uint32_t>((uint64_t(offset) * k.inverse) >> 32);
}

// Sets the bit of `block`, a block of class k being handed out, and counts
// it in its class.
inline void hand_out(small_class& k, unsigned char* block) {
  chunk_header* chunk =
      reinterpret_cast<chunk_header*>(reinterpret_cast<uintptr_t>(block) & ~(chunk_bytes - 1));
  uint32_t const index =
      block_index(k, static_cast<size_t>(block - reinterpret_cast<unsigned char*>(chunk)) - k.first);
  bits_of(chunk)[index / 8] |= static_cast<unsigned char>(1u << (index % 8));
  ++k.live;
  ++small.live;
}

// A small block of `size` bytes (1 to small_block_max); raises a kernel
// error when no chunk can be had.
void* small_new(size_t size) {
  small_class& k = small.classes[size];
  unsigned char* block = k.free;
  if (block != nullptr) {
    KERNEL_UNPOISON(block, k.stride);
    std::memcpy(&k.free, block, sizeof k.free);
  } else {
    if (k.room == 0) {
      if (k.stride == 0) set_up_class(k, size);
      chunk_header* chunk = new_chunk(chunk_bytes, nullptr, &k);
      if (chunk == nullptr)
        kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
      if (!mark_small_window(chunk, true)) {
        drop_chunk(chunk, true);
        kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
      }
      KERNEL_UNPOISON(bits_of(chunk), k.first - sizeof(chunk_header));
      std::memset(bits_of(chunk), 0, k.first - sizeof(chunk_header));
      small.chunk_bytes += static_cast<long>(chunk_bytes);
      k.carve = reinterpret_cast<unsigned char*>(chunk) + k.first;
      k.room = k.capacity;
    }
    block = k.carve;
    KERNEL_UNPOISON(block, k.stride);
    k.carve += k.stride;
    --k.room;
  }
  hand_out(k, block);
  return block;
}

[[noreturn]] void refuse_release(const void* block) {
  std::fprintf(stderr, "kernel: kora_delete of a block that kora_new did not hand out "
                       "(or that was released already): %p\n", block);
  std::abort();
}

// Takes back `block`, which lies in a chunk of small blocks; returns its
// size.
size_t small_release(unsigned char* block) {
  chunk_header* chunk =
      reinterpret_cast<chunk_header*>(reinterpret_cast<uintptr_t>(block) & ~(chunk_bytes - 1));
  small_class& k = *chunk->small;
  size_t const offset = static_cast<size_t>(block - reinterpret_cast<unsigned char*>(chunk));
  if (offset < k.first) refuse_release(block);
  uint32_t const index = block_index(k, offset - k.first);
  if (uint64_t(index) * k.stride != offset - k.first || static_cast<long>(index) >= k.capacity)
    refuse_release(block);
  unsigned char& bits = bits_of(chunk)[index / 8];
  unsigned char const bit = static_cast<unsigned char>(1u << (index % 8));
  if ((bits & bit) == 0) refuse_release(block);
  bits = static_cast<unsigned char>(bits & ~bit);
  std::memcpy(block, &k.free, sizeof k.free);
  k.free = block;
  KERNEL_POISON(block, k.stride);
  --k.live;
  --small.live;
  return k.size;
}

struct small_blocks_at_exit {
  ~small_blocks_at_exit() {
    if (small.live == 0) {
      for (chunk_header* chunk = chunks; chunk != nullptr;) {
        chunk_header* next = chunk->next;
        if (chunk->small != nullptr) {
          mark_small_window(chunk, false);
          drop_chunk(chunk, true);
          small.chunk_bytes -= static_cast<long>(chunk_bytes);
        }
        chunk = next;
      }
      for (uint64_t*& leaf : small_windows) {
        std::free(leaf);
        leaf = nullptr;
      }
    }
    for (small_class& k : small.classes) k.free = k.carve = nullptr, k.room = 0;
    small.closed = true;
  }
} release_small_blocks_at_exit;

// Every live free list, for the counters.
free_list_desc* live_lists = nullptr;

}  // namespace

void advise_huge_pages(void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge_page = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const uintptr_t last = (start + bytes) & ~(huge_page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

struct free_list_internals {
  using slot_header = free_list_desc::slot_header;

  // The distance between neighbouring blocks of a list.
  static size_t stride(int block_size) { return round_up(static_cast<size_t>(block_size), 8); }
  static long& allocations() { return free_list_desc::allocations_counted_; }
  static size_t fast_block_limit() { return free_list_desc::fast_block_limit_; }
  // The free lists' inline paths are right only while no allocation can be
  // made to fail, no block needs poisoning, and the block is no larger than
  // the largest allocation counted since arming (which they do not update).
  static void update_fast_limit() {
    bool slow = fail_at != 0 || poisons_free_blocks;
    free_list_desc::fast_block_limit_ = slow ? 0 : largest_since_arming;
  }
  static const free_list_desc* next(const free_list_desc* list) { return list->next_desc_; }
  static free_list_desc* next(free_list_desc* list) { return list->next_desc_; }
  static free_list_desc* owner_of(const void* block) { return free_list_desc::owner_of(block); }
  // Gives every chunk of `list` back (or, with blocks still out, forgets
  // them); the list is then as made. Returns the bytes given back.
  static long release_chunks(free_list_desc* list);
};

long free_list_desc::allocations_counted_ = 0;
size_t free_list_desc::fast_block_limit_ = 0;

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

namespace {

// kora_new's path for a block from malloc, out of line so that the small
// path keeps a short frame.
[[gnu::noinline]] void* new_large_block(size_t size) {
  if (size > SIZE_MAX - sizeof(block_header))
    kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
  void* raw = size >= kept_block_min ? take_kept_block(size) : nullptr;
  if (raw == nullptr) {
    raw = std::malloc(sizeof(block_header) + size);
    if (raw == nullptr)
      kernel_raise(KERNEL_NO_MEMORY, "a block of %zu bytes cannot be allocated", size);
    // The tables of a large name index or entity list are read at random:
    // on 4 KB pages nearly every read of one of several megabytes also
    // misses the address cache.
    if (size >= huge_block_min) advise_huge_pages(raw, sizeof(block_header) + size);
  }
  block_header* header = static_cast<block_header*>(raw);
  header->size = size;
  header->mark = live_block_mark;
  ++live_blocks;
  live_bytes += static_cast<long>(size);
  return header + 1;
}

}  // namespace

namespace {

// kora_new's general path: every size, fault injection, a class with no
// released block.
[[gnu::noinline]] void* new_block(size_t size) {
  if (size == 0) size = 1;
  kernel_count_allocation(size);
  if (size <= small_block_max && !poisons_free_blocks && !small.closed) {
    void* block = small_new(size);
    ++live_blocks;
    live_bytes += static_cast<long>(size);
    return block;
  }
  return new_large_block(size);
}

}  // namespace

// A small block that its class has released before, with no allocation
// made to fail and none larger than this one counted since arming (the
// free lists' inline condition), takes a path that calls nothing: the
// block comes off its class's chain, gets its bit, and is counted. (At
// exit the classes close, and every block comes from malloc after that.)
void* kora_new(size_t size) {
  if (size - 1 < small_block_max && size <= free_list_internals::fast_block_limit() &&
      !small.closed) {
    small_class& k = small.classes[size];
    unsigned char* const block = k.free;
    if (block != nullptr) {
      std::memcpy(&k.free, block, sizeof k.free);
      ++free_list_internals::allocations();
      hand_out(k, block);
      ++live_blocks;
      live_bytes += static_cast<long>(size);
      return block;
    }
  }
  return new_block(size);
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

namespace {

// kora_release's path for the blocks that carry their mark in the word
// before them, out of line so that the small path keeps a short frame.
[[gnu::noinline]] void release_marked_block(unsigned char* bytes) {
  uintptr_t mark = 0;
  std::memcpy(&mark, bytes - sizeof mark, sizeof mark);
  if (mark == live_block_mark) {
    block_header* header = reinterpret_cast<block_header*>(bytes) - 1;
    header->mark = dead_block_mark;
    --live_blocks;
    live_bytes -= static_cast<long>(header->size);
    if (!keep_block(header)) std::free(header);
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
  refuse_release(bytes);
}

}  // namespace

void kora_release(void* block) {
  assert(block != nullptr);
  unsigned char* bytes = static_cast<unsigned char*>(block);
  // A small block lies in a window the kernel marked; any other block from
  // kora_new has its mark in the word right before it.
  if (holds_small_blocks(bytes)) {
    size_t const size = small_release(bytes);
    --live_blocks;
    live_bytes -= static_cast<long>(size);
    return;
  }
  release_marked_block(bytes);
}

long kora_live_blocks() { return live_blocks; }
long kora_live_bytes() { return live_bytes; }

long kora_small_slot_bytes() {
  // Each live block's share of its chunk: the chunk's size over the blocks
  // it holds.
  double bytes = 0.0;
  for (const small_class& k : small.classes)
    if (k.live > 0) bytes += static_cast<double>(k.live) * chunk_bytes / k.capacity;
  return static_cast<long>(bytes + 0.5);
}

long kora_small_slab_bytes() { return small.chunk_bytes; }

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

long free_list_internals::release_chunks(free_list_desc* list) {
  long released = 0;
  bool const release = list->in_use_ == 0;
  for (chunk_header* chunk = chunks; chunk != nullptr;) {
    chunk_header* next = chunk->next;
    if (chunk->list == list) {
      list_chunk_bytes -= static_cast<long>(chunk->bytes);
      if (release) {
        released += static_cast<long>(chunk->bytes);
        drop_chunk(chunk, true);
      } else {
        // Blocks still out keep their memory; the chunk belongs to no list
        // any more, so that a list made later at this address does not take
        // it for its own.
        chunk->list = nullptr;
      }
    }
    chunk = next;
  }
  list->free_base_ = list->free_top_ = nullptr;
  list->slots_ = list->room_ = 0;
  return released;
}

free_list_desc::~free_list_desc() {
  free_list_internals::release_chunks(this);
  if (prev_desc_ != nullptr) prev_desc_->next_desc_ = next_desc_;
  else live_lists = next_desc_;
  if (next_desc_ != nullptr) next_desc_->prev_desc_ = prev_desc_;
}

void* free_list_desc::allocate_slow() {
  kernel_count_allocation(static_cast<size_t>(block_size_));
  size_t const stride = free_list_internals::stride(block_size_);
  void* block = free_top_;
  if (block != nullptr) {
    KERNEL_UNPOISON(block, stride);
    void* next;
    std::memcpy(&next, block, sizeof next);
    free_top_ = static_cast<slot_header**>(next);
    ++in_use_;
    return block;
  }
  if (room_ == 0) {
    // A chunk of its own for a block too large to share one with others.
    size_t const bytes = round_up(sizeof(chunk_header) + stride, chunk_bytes);
    chunk_header* chunk = new_chunk(bytes, this, nullptr);
    if (chunk == nullptr)
      kernel_raise(KERNEL_NO_MEMORY, "free list \"%s\" cannot get another chunk",
                   name_ != nullptr ? name_ : "");
    list_chunk_bytes += static_cast<long>(bytes);
    free_base_ = reinterpret_cast<slot_header**>(chunk + 1);
    room_ = static_cast<long>((bytes - sizeof(chunk_header)) / stride);
  }
  block = free_base_;
  KERNEL_UNPOISON(block, stride);
  free_base_ = reinterpret_cast<slot_header**>(static_cast<unsigned char*>(block) + stride);
  --room_;
  ++slots_;
  ++in_use_;
  return block;
}

void free_list_desc::discard_slow(void* block) {
  free_list_desc* maker = owner_of(block);
  void* const next = maker->free_top_;
  std::memcpy(block, &next, sizeof next);
  maker->free_top_ = static_cast<slot_header**>(block);
  --maker->in_use_;
  KERNEL_POISON(block, free_list_internals::stride(maker->block_size_));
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
    if (list->blocks_in_use() == 0) released += free_list_internals::release_chunks(list);
  return released;
}

long free_list_bytes_in_use() {
  long total = 0;
  for (const free_list_desc* list = live_lists; list != nullptr;
       list = free_list_internals::next(list))
    total += list->blocks_in_use() * list->block_size();
  return total;
}

long free_list_chunk_bytes() { return list_chunk_bytes; }
