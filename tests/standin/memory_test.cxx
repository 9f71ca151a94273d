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

  void* made = nullptr;
  kernel_fail_allocation(1, KERNEL_BAD_ARGUMENT, false);
  int error = run_catching(allocate_large, &made);
  kernel_fail_allocation(0, 0, false);
  EXPECT_EQ(error, KERNEL_BAD_ARGUMENT);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

TEST(KoraDeathTest, AKeptBlockReleasedAgainIsRefused) {
  void* block = kora_new(512 * 1024);
  kora_delete(block);
  EXPECT_DEATH(kora_release(block), "released already");
}

// Blocks of every size on both sides of each small size class and of the
// largest small size: each counts its own bytes, is aligned for any type
// that fits it, and holds its bytes apart from its neighbours.
void allocate_small(void* context) { *static_cast<void**>(context) = kora_new(6); }

TEST(KoraTest, SmallBlocksAreCountedAlignedAndApart) {
  const long blocks = kora_live_blocks();
  const long bytes = kora_live_bytes();
  std::vector<unsigned char*> made;
  long expected_bytes = 0;
  for (size_t size = 1; size <= 72; ++size) {
    for (int copy = 0; copy < 3; ++copy) {
      unsigned char* block = static_cast<unsigned char*>(kora_new(size));
      const size_t alignment = std::min<size_t>(alignof(std::max_align_t), 16);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << size;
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
  void* failed = nullptr;
  kernel_fail_allocation(1, KERNEL_BAD_ARGUMENT, false);
  EXPECT_EQ(run_catching(allocate_small, &failed), KERNEL_BAD_ARGUMENT);
  kernel_fail_allocation(0, 0, false);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(kora_live_blocks(), blocks);
}

// (A build for a memory checker takes small blocks from malloc, and the
// checker reports the second release itself.)
TEST(KoraDeathTest, ASmallBlockReleasedAgainIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the memory checker sees small blocks on their own";
#endif
  void* block = kora_new(6);
  kora_delete(block);
  EXPECT_DEATH(kora_release(block), "released already");
}

TEST(FreeListTest, HandsOutBlocksFromChunksAndCountsThem) {
  long all = free_list_blocks_in_use();
  long all_bytes = free_list_bytes_in_use();
  free_list_desc list("test blocks", 24);
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) {
    void* block = list.allocate();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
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
  EXPECT_GE(free_list_trim(), 256 * 1024) << "the chunks of both lists are freed";
  EXPECT_EQ(free_list_trim(), 0) << "nothing is left to give back";
}

// Blocks of different lists made one after another lie one after another,
// so that a structure built in order is laid out in order.
TEST(FreeListTest, ListsCarveTheirBlocksInTheOrderTheyAreAskedFor) {
  free_list_trim();
  free_list_desc small("small", 24);
  free_list_desc large("large", 72);
  free_list_desc huge("huge", 64 * 1024);
  std::vector<unsigned char*> made;
  for (int i = 0; i < 30; ++i) {
    made.push_back(static_cast<unsigned char*>(i % 2 == 0 ? small.allocate() : large.allocate()));
    if (i % 3 == 0) huge.discard(huge.allocate());  // from chunks of its own
  }
  for (size_t i = 1; i < made.size(); ++i) {
    ptrdiff_t const gap = made[i] - made[i - 1];
    EXPECT_TRUE(gap > 0 && gap <= 96) << "block " << i << " is " << gap << " bytes on";
  }
  for (size_t i = 0; i < made.size(); ++i) (i % 2 == 0 ? small : large).discard(made[i]);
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
