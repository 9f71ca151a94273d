// The kernel allocator, free lists and fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/standin/core_support.hxx"
#include "tests/support/table_row.hxx"

namespace {

// What a block of `size` bytes is aligned to: enough for any type of its
// size. Blocks lie their size rounded up to 8 apart, so a block is aligned
// to 16 when that is a multiple of 16, and to 8 otherwise.
size_t alignment_for(size_t size) {
  const size_t stride = (size + 7) / 8 * 8;
  return stride % 16 == 0 ? std::min<size_t>(alignof(std::max_align_t), 16) : 8;
}

bool aligned(const void* block, size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

TEST(KoraTest, CountsLiveBlocksAndBytes) {
  long blocks = kora_live_blocks();
  long bytes = kora_live_bytes();
  void* a = kora_new(10);
  void* b = kora_new(0);  // still a block of its own
  EXPECT_EQ(kora_live_blocks(), blocks + 2);
  EXPECT_EQ(kora_live_bytes(), bytes + 11);
  EXPECT_NE(a, b);
  kora_delete(a);
  kora_delete(nullptr);
  EXPECT_EQ(kora_live_blocks(), blocks + 1);
  kora_delete(b);
  EXPECT_EQ(kora_live_blocks(), blocks);
  EXPECT_EQ(kora_live_bytes(), bytes);
}

// A debug build stops at the broken precondition instead of reading the
// header of a block that is not there.
TEST(KoraDeathTest, ReleasingNullStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "preconditions are checked in debug builds";
#else
  EXPECT_DEATH(kora_release(nullptr), "block != nullptr");
#endif
}

// With a fault armed for the next allocation, `allocate` (which stores
// what kora_new gave it in its context) raises the armed error, hands out
// nothing and leaves `blocks` live blocks.
void expect_armed_fault_refuses(void (*allocate)(void*), long blocks) {
  void* made = nullptr;
  kernel_fail_allocation(1, KERNEL_BAD_ARGUMENT, false);
  int const error = run_catching(allocate, &made);
  kernel_fail_allocation(0, 0, false);
  EXPECT_EQ(error, KERNEL_BAD_ARGUMENT);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

// A large block released is kept and handed out again for a request of its
// exact size; while kept it counts as released, a second release of it is
// still refused, and an armed fault still fails the request it would serve.
void allocate_large(void* context) { *static_cast<void**>(context) = kora_new(256 * 1024); }

TEST(KoraTest, ALargeBlockIsKeptForTheNextRequestOfItsSize) {
  const size_t size = 256 * 1024;
  long blocks = kora_live_blocks();
  long bytes = kora_live_bytes();
  void* first = kora_new(size);
  std::memset(first, 0x5a, size);
  kora_delete(first);
  EXPECT_EQ(kora_live_blocks(), blocks);
  EXPECT_EQ(kora_live_bytes(), bytes);

  void* other_size = kora_new(size + 16);
  EXPECT_NE(other_size, first);
  EXPECT_EQ(kora_live_bytes(), bytes + static_cast<long>(size + 16));
  void* again = kora_new(size);
  EXPECT_EQ(again, first);
  EXPECT_EQ(kora_live_blocks(), blocks + 2);
  EXPECT_EQ(kora_live_bytes(), bytes + static_cast<long>(2 * size + 16));
  kora_delete(other_size);
  kora_delete(again);

  expect_armed_fault_refuses(allocate_large, blocks);
}

TEST(KoraDeathTest, AKeptBlockReleasedAgainIsRefused) {
  void* block = kora_new(512 * 1024);
  kora_delete(block);
  EXPECT_DEATH(kora_release(block), "released already");
}

// Blocks of every size up to beyond the largest small size: each counts its
// own bytes, is aligned for any type of its size, and holds its bytes apart
// from its neighbours.
void allocate_small(void* context) { *static_cast<void**>(context) = kora_new(6); }

TEST(KoraTest, SmallBlocksAreCountedAlignedAndApart) {
  const long blocks = kora_live_blocks();
  const long bytes = kora_live_bytes();
  std::vector<unsigned char*> made;
  long expected_bytes = 0;
  for (size_t size = 1; size <= 72; ++size) {
    for (int copy = 0; copy < 3; ++copy) {
      unsigned char* block = static_cast<unsigned char*>(kora_new(size));
      EXPECT_TRUE(aligned(block, alignment_for(size))) << size;
      std::memset(block, static_cast<int>(size), size);
      made.push_back(block);
      expected_bytes += static_cast<long>(size);
    }
  }
  EXPECT_EQ(kora_live_blocks(), blocks + static_cast<long>(made.size()));
  EXPECT_EQ(kora_live_bytes(), bytes + expected_bytes);
  for (size_t i = 0; i < made.size(); ++i) {
    const size_t size = i / 3 + 1;
    for (size_t at = 0; at < size; ++at)
      ASSERT_EQ(made[i][at], static_cast<unsigned char>(size)) << size;
  }
  for (unsigned char* block : made) kora_delete(block);
  EXPECT_EQ(kora_live_blocks(), blocks);
  EXPECT_EQ(kora_live_bytes(), bytes);

  // The fault seam fails a small request like any other.
  expect_armed_fault_refuses(allocate_small, blocks);
}

// (A build for a memory checker takes small blocks from malloc, and the
// checker reports the second release itself.)
// A small block its class hands out again is counted like a new one: its
// bytes and the allocation since arming, the largest size since arming, and
// an armed fault fails the request, leaving the released block for the
// next request of its size.
void allocate_small_again(void* context) { *static_cast<void**>(context) = kora_new(13); }

TEST(KoraTest, ASmallBlockTakenAgainIsCountedAndCanBeFailed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a build for a memory checker takes every block from malloc";
#endif
  const long blocks = kora_live_blocks();
  const long bytes = kora_live_bytes();
  void* first = kora_new(13);
  kora_delete(first);
  kernel_fail_allocation(0, 0, false);
  void* wider = kora_new(40);
  kora_delete(wider);
  void* again = kora_new(13);
  EXPECT_EQ(again, first);
  EXPECT_EQ(kora_live_blocks(), blocks + 1);
  EXPECT_EQ(kora_live_bytes(), bytes + 13);
  EXPECT_EQ(kernel_allocations_since_arming(), 2);
  kora_delete(again);

  // The first request after arming is larger than any counted before it.
  kernel_fail_allocation(0, 0, false);
  again = kora_new(13);
  EXPECT_EQ(again, first);
  EXPECT_EQ(kernel_largest_allocation_since_arming(), 13u);
  kora_delete(again);

  expect_armed_fault_refuses(allocate_small_again, blocks);
  EXPECT_EQ(kora_live_bytes(), bytes);
  again = kora_new(13);
  EXPECT_EQ(again, first);
  kora_delete(again);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

TEST(KoraDeathTest, ASmallBlockTakenAgainAndReleasedTwiceIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the memory checker sees small blocks on their own";
#endif
  void* block = kora_new(13);
  kora_delete(block);
  void* again = kora_new(13);
  kora_delete(again);
  EXPECT_DEATH(kora_release(again), "released already");
}

TEST(KoraDeathTest, ASmallBlockReleasedAgainIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the memory checker sees small blocks on their own";
#endif
  void* block = kora_new(6);
  kora_delete(block);
  EXPECT_DEATH(kora_release(block), "released already");
}

// A small block is refused when released again or when the pointer lies
// inside it rather than at its start: the kernel tells a small block by the
// chunk it lies in and knows which of the chunk's blocks are out.
TEST(KoraDeathTest, APointerIntoASmallBlockIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the memory checker sees small blocks on their own";
#endif
  char* block = static_cast<char*>(kora_new(24));
  EXPECT_DEATH(kora_release(block + 8), "did not hand out");
  kora_delete(block);
}

// Small blocks of one size fill chunk after chunk with nothing between
// them: the chunks they take are what their count needs, and each live
// block is counted at its share of them. Released, they are handed out
// again before any new one is carved.
TEST(KoraTest, SmallBlocksFillTheirChunks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a build for a memory checker takes every block from malloc";
#endif
  static const struct {
    const char* name;
    size_t size;
  } cases[] = {{"a name of 5", 6}, {"stride of 16", 13}, {"stride of 24", 20}, {"largest", 64}};
  const size_t chunk = free_list_desc::chunk_alignment;
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const long blocks = kora_live_blocks();
    const long bytes = kora_live_bytes();
    const long slot_bytes = kora_small_slot_bytes();
    const long chunks_before = kora_small_slab_bytes();
    const size_t stride = (c.size + 7) / 8 * 8;
    const size_t count = 3 * chunk / stride;
    std::vector<char*> made;
    for (size_t i = 0; i < count; ++i) {
      made.push_back(static_cast<char*>(kora_new(c.size)));
      std::memset(made.back(), static_cast<int>(i), c.size);
    }
    EXPECT_EQ(kora_live_blocks(), blocks + static_cast<long>(count));
    EXPECT_EQ(kora_live_bytes(), bytes + static_cast<long>(count * c.size));
    // The blocks need three chunks but for their headers: four at most.
    const long grown = kora_small_slab_bytes() - chunks_before;
    EXPECT_GE(grown, static_cast<long>(3 * chunk));
    EXPECT_LE(grown, static_cast<long>(4 * chunk));
    const double share = static_cast<double>(kora_small_slot_bytes() - slot_bytes) / count;
    EXPECT_GE(share, static_cast<double>(stride));
    EXPECT_LT(share, stride * 1.02) << "heap per block";
    std::vector<char*> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
      ASSERT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), stride) << "blocks overlap";
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(made[i][c.size - 1], static_cast<char>(i)) << i;
    for (char* block : made) kora_delete(block);
    EXPECT_EQ(kora_live_blocks(), blocks);
    EXPECT_EQ(kora_live_bytes(), bytes);
    EXPECT_EQ(kora_small_slot_bytes(), slot_bytes);
    std::vector<char*> again;
    for (size_t i = 0; i < count; ++i) again.push_back(static_cast<char*>(kora_new(c.size)));
    EXPECT_EQ(kora_small_slab_bytes() - chunks_before, grown) << "no new chunk";
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, sorted);
    for (char* block : again) kora_delete(block);
  }
}

// A free list's chunks hold its blocks and one header each: no block has a
// header or a word of bookkeeping of its own.
TEST(FreeListTest, ChunksHoldNothingButTheBlocks) {
  static const struct {
    const char* name;
    int size;
    int count;
  } cases[] = {{"named integer", 96, 20000}, {"named attribute", 88, 20000},
               {"generic name", 104, 5000}, {"word", 8, 30000}};
  const size_t chunk = free_list_desc::chunk_alignment;
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    const long held = free_list_chunk_bytes();
    std::vector<void*> blocks;
    {
      free_list_desc list("dense", c.size);
      for (int i = 0; i < c.count; ++i) blocks.push_back(list.allocate());
      const size_t stride = (static_cast<size_t>(c.size) + 7) / 8 * 8;
      const size_t per_chunk = (chunk - 64) / stride;
      const size_t chunks = (static_cast<size_t>(c.count) + per_chunk - 1) / per_chunk;
      EXPECT_EQ(free_list_chunk_bytes() - held, static_cast<long>(chunks * chunk));
      for (void* block : blocks) list.discard(block);
    }
    EXPECT_EQ(free_list_chunk_bytes(), held) << "destroying the list gave its chunks back";
  }
}

// A list destroyed with blocks out leaves those blocks' memory in place and
// stops counting them; its other chunks and free blocks go.
TEST(FreeListTest, AListDestroyedWithBlocksOutLeavesThemInPlace) {
  const long all = free_list_blocks_in_use();
  const long held = free_list_chunk_bytes();
  unsigned char* out[2];
  {
    free_list_desc list("left", 48);
    out[0] = static_cast<unsigned char*>(list.allocate());
    out[1] = static_cast<unsigned char*>(list.allocate());
    list.discard(list.allocate());
    EXPECT_EQ(free_list_blocks_in_use(), all + 2);
  }
  EXPECT_EQ(free_list_blocks_in_use(), all);
  EXPECT_EQ(free_list_chunk_bytes(), held);
  // A list made and destroyed later (perhaps at the same address) and a
  // trim leave that chunk alone: the blocks are still their caller's.
  {
    free_list_desc later("later", 48);
    later.discard(later.allocate());
  }
  free_list_trim();
  for (unsigned char* block : out) std::memset(block, 0x3c, 48);
  EXPECT_EQ(out[1][47], 0x3c);
}

TEST(FreeListTest, HandsOutBlocksFromChunksAndCountsThem) {
  long all = free_list_blocks_in_use();
  long all_bytes = free_list_bytes_in_use();
  free_list_desc list("test blocks", 24);
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) {
    void* block = list.allocate();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(aligned(block, alignment_for(24)));
    std::memset(block, 0xab, 24);  // the whole block is the caller's
    blocks.push_back(block);
  }
  EXPECT_EQ(list.blocks_in_use(), 200);
  EXPECT_EQ(free_list_blocks_in_use(), all + 200);
  EXPECT_EQ(free_list_bytes_in_use(), all_bytes + 200 * 24);
  for (void* block : blocks) list.discard(block);
  EXPECT_EQ(list.blocks_in_use(), 0);
  EXPECT_EQ(free_list_blocks_in_use(), all);
  EXPECT_EQ(list.allocate(), blocks.back()) << "a discarded block is handed out again";
  list.discard(blocks.back());
  list.discard(nullptr);
  // Handed back in another order, every block is handed out again once,
  // before any new one is carved.
  std::vector<void*> again;
  for (size_t i = 0; i < blocks.size(); i += 2) list.discard(list.allocate());
  for (int i = 0; i < 200; ++i) again.push_back(list.allocate());
  for (size_t i = 1; i < again.size(); i += 2) list.discard(again[i]);
  for (size_t i = 0; i < again.size(); i += 2) list.discard(again[i]);
  std::sort(again.begin(), again.end());
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(again, blocks);
  EXPECT_EQ(list.blocks_in_use(), 0);
}

// Trimming drops the free blocks of a list with nothing in use, so that its
// next blocks are carved fresh in address order; a list with a block out
// keeps its free blocks, and the chunk that block lies in stays until it
// is handed back.
TEST(FreeListTest, TrimGivesBackTheBlocksOfUnusedListsOnly) {
  free_list_desc idle("idle", 40);
  free_list_desc busy("busy", 40);
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(idle.allocate());
  for (size_t i = 0; i < blocks.size(); i += 2) idle.discard(blocks[i]);
  for (size_t i = 1; i < blocks.size(); i += 2) idle.discard(blocks[i]);
  void* kept = busy.allocate();
  void* spare = busy.allocate();
  busy.discard(spare);

  EXPECT_GT(free_list_trim(), 0);
  std::vector<void*> fresh;
  for (int i = 0; i < 64; ++i) fresh.push_back(idle.allocate());
  EXPECT_TRUE(std::is_sorted(fresh.begin(), fresh.end()))
      << "a trimmed list carves fresh blocks, first block first";
  EXPECT_EQ(idle.blocks_in_use(), 64);
  EXPECT_EQ(busy.blocks_in_use(), 1);
  EXPECT_EQ(busy.allocate(), spare) << "the busy list kept its free block";
  std::memset(kept, 0x5a, 40);  // its chunk is still there
  for (void* block : fresh) idle.discard(block);
  busy.discard(spare);
  busy.discard(kept);
  const long held = free_list_chunk_bytes();
  const long freed = free_list_trim();
  EXPECT_GE(freed, 2 * static_cast<long>(free_list_desc::chunk_alignment))
      << "the chunks of both lists are freed";
  EXPECT_EQ(free_list_chunk_bytes(), held - freed);
  EXPECT_EQ(free_list_trim(), 0) << "nothing is left to give back";
}

// A list carves its blocks one after another, its size rounded up to 8
// apart, whatever other lists carve meanwhile; a list's chunk is given up
// for a new one only when the next block does not fit, so that blocks made
// in order are laid out in order. A block too large to share a chunk gets
// one of its own. Every block is the caller's up to its last byte.
TEST(FreeListTest, ListsCarveTheirBlocksInOrderChunkAfterChunk) {
  free_list_trim();
  static const struct {
    const char* name;
    int size;
  } cases[] = {{"smallest", 1}, {"word and a half", 12}, {"odd multiple of 8", 104},
               {"multiple of 16", 96}, {"chunk-sized", 64 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    free_list_desc list("in order", c.size);
    free_list_desc other("meanwhile", 40);
    const size_t stride = (static_cast<size_t>(c.size) + 7) / 8 * 8;
    const size_t chunk = free_list_desc::chunk_alignment;
    // Enough blocks to fill the first chunk and begin a third one.
    const size_t count = stride < chunk / 4 ? 2 * chunk / stride + 2 : 3;
    std::vector<unsigned char*> made;
    std::vector<void*> others;
    for (size_t i = 0; i < count; ++i) {
      made.push_back(static_cast<unsigned char*>(list.allocate()));
      others.push_back(other.allocate());
      std::memset(made.back(), 0x5a, static_cast<size_t>(c.size));
      EXPECT_TRUE(aligned(made.back(), alignment_for(stride))) << i;
    }
    size_t chunks = 1;
    for (size_t i = 1; i < made.size(); ++i) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(made[i]);
      const uintptr_t before = reinterpret_cast<uintptr_t>(made[i - 1]);
      if (at / chunk == before / chunk) {
        EXPECT_EQ(at - before, stride) << "block " << i;
      } else {
        ++chunks;
        EXPECT_GT(before % chunk + 2 * stride, chunk) << "block " << i << " left room behind";
      }
    }
    EXPECT_GE(chunks, 3u);
    EXPECT_EQ(list.blocks_in_use(), static_cast<long>(count));
    for (void* block : made) list.discard(block);
    for (void* block : others) other.discard(block);
  }
}

TEST(FreeListTest, DiscardReturnsTheBlockToTheListThatMadeIt) {
  free_list_desc small("small", 16);
  free_list_desc large("large", 64);
  void* block = large.allocate();
  small.discard(block);
  EXPECT_EQ(large.blocks_in_use(), 0);
  EXPECT_EQ(small.blocks_in_use(), 0);
  EXPECT_EQ(large.allocate(), block);
  large.discard(block);
}

// Allocations made under an armed fault go to fixed arrays, so that the
// test itself allocates nothing while the fault is armed.
struct allocation_job {
  int kora_allocations;
  int list_allocations;
  free_list_desc* list;
  void* kora_blocks[8];
  void* list_blocks[8];
  int kora_made;
  int list_made;
};

void allocate_some(void* context) {
  allocation_job& job = *static_cast<allocation_job*>(context);
  for (int i = 0; i < job.kora_allocations; ++i) job.kora_blocks[job.kora_made++] = kora_new(8);
  for (int i = 0; i < job.list_allocations; ++i)
    job.list_blocks[job.list_made++] = job.list->allocate();
}

void release(allocation_job& job) {
  for (int i = 0; i < job.kora_made; ++i) kora_delete(job.kora_blocks[i]);
  for (int i = 0; i < job.list_made; ++i) job.list->discard(job.list_blocks[i]);
}

TEST(FaultInjectionTest, FailsTheNthAllocationOnceOrFromThenOn) {
  static const struct {
    const char* name;
    long n;
    bool from_then_on;
    int kora_allocations, list_allocations;
    int expected_error;
    int expected_made;          // allocations that succeeded
    int expected_second_error;  // a second run right after
  } cases[] = {
      {"off", 0, false, 3, 3, 0, 6, 0},
      {"third, once", 3, false, 2, 2, KERNEL_BAD_ARGUMENT, 2, 0},
      {"first free-list block", 2, false, 1, 2, KERNEL_BAD_ARGUMENT, 1, 0},
      {"beyond the work", 9, false, 2, 2, 0, 4, 0},
      {"second, from then on", 2, true, 2, 2, KERNEL_BAD_ARGUMENT, 1, KERNEL_BAD_ARGUMENT},
  };
  free_list_desc list("fault blocks", 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    allocation_job job{c.kora_allocations, c.list_allocations, &list, {}, {}, 0, 0};
    allocation_job again{1, 0, &list, {}, {}, 0, 0};
    kernel_fail_allocation(c.n, KERNEL_BAD_ARGUMENT, c.from_then_on);
    int error = run_catching(allocate_some, &job);
    long counted = kernel_allocations_since_arming();
    int second_error = run_catching(allocate_some, &again);
    kernel_fail_allocation(0, 0, false);
    EXPECT_EQ(error, c.expected_error) << c.name;
    EXPECT_EQ(job.kora_made + job.list_made, c.expected_made) << c.name;
    EXPECT_EQ(counted, c.expected_error != 0 ? c.expected_made + 1 : c.expected_made) << c.name;
    EXPECT_EQ(second_error, c.expected_second_error) << c.name;
    release(job);
    release(again);
    EXPECT_EQ(list.blocks_in_use(), 0) << c.name;
  }
  EXPECT_NE(std::string(find_err_mess(KERNEL_BAD_ARGUMENT)).find("fault injection"), std::string::npos);
}

TEST(ModelMemoryTest, EverythingIsReleasedOnceTheModelAndItsHistoryAreGone) {
  static const struct {
    const char* name;
    bool history;
  } cases[] = {{"history off", false}, {"history on", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    history_set_enabled(c.history);
    live_blocks before = live_blocks::now();
    POINT* points[20];
    for (int i = 0; i < 20; ++i) {
      POINT* p = new POINT(position(i, i, i));
      new ATTRIB_GENERIC(p);
      ATTRIB* probe = new PROBE_ATTRIB(p, i);
      new ATTRIB_GENERIC(probe);
      p->set_coords(position(-i, 0, 0));
      static_cast<PROBE_ATTRIB*>(probe)->set_tag(i + 1);
      points[i] = p;
    }
    for (POINT* p : points) ASSERT_TRUE(api_delete_entity(p).ok()) << c.name;
    if (c.history) {
      EXPECT_FALSE(live_blocks::now() == before) << "held by the history: " << c.name;
    }
    api_clear_history();
    EXPECT_TRUE(live_blocks::now() == before) << c.name;
  }
  history_set_enabled(false);
}

}  // namespace
