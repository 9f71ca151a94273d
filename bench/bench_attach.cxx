// Attaching and losing attributes, and what an attribute costs in memory.
//
// attach_lose/<class>/<history>/<n>: n attributes of the class made on one
// point and then lost, first to last. The attributes carry no text (a null
// name, a null string value), so the figure is the free list, the chain and
// the class protocol alone; attach_lose_named/... gives each a short name
// to show what the text adds. The attributes are made in a loop that calls
// the class's operator new and constructor directly, as an application's
// code does, not through the class table's function pointer, which no
// application pays. With the history on, the losses are only recorded,
// and the iteration ends by clearing the history, which destroys the lost
// attributes: that deferred destruction belongs to the cost.
//
// attach_lose_baseline/malloc_list/size_<bytes>/<n>: the same number of
// blocks of an instance's size from malloc, linked at the tail of an
// intrusive doubly linked list and then unlinked from its head and freed.
// free_list_blocks/size_<bytes>/<n>: the same with blocks from a kernel
// free list of that size, to tell the allocator's share of attach + lose.
// allocator/malloc/size_<bytes>/<n> and allocator/free_list/size_<bytes>/<n>:
// the allocators alone, without the list: n blocks taken into an array and
// handed back first to last.
// attach_lose_baseline/malloc_list_record/size_<bytes>/<n>: the malloc
// list with what the history adds: a creation record pushed for each block
// linked and a loss record for each unlinked, and the blocks freed when the
// records are cleared at the end of the round, as clearing the history
// destroys the lost attributes.
// attach_lose_baseline/free_list/size_<bytes>/<n> and
// attach_lose_baseline/free_list_record/size_<bytes>/<n>: the data work of
// attach + lose without the component's and the kernel's logic, the like
// of attach + lose with the history off and on: blocks of the instance's
// size from a kernel free list, each written whole (an attribute's
// constructors write every byte of it), linked at the tail of an owner's
// chain and unlinked from its head; with records of the kernel history's
// form (four words) in an array that grows as the kernel's does and keeps
// its room, and the blocks handed back when the records are cleared. The
// blocks keep their links, owner, flags and own chain where an attribute
// keeps them, and the round makes the tests and writes that the kernel's
// contract asks of every attach and loss: the owner, and what it hangs on,
// found in the model before the link; the lost block found in the model,
// with its owner in the model and no attributes of its own, then marked out
// of the model with its links cleared; the observer's flag of the owner
// tested at each link and unlink; the redo side tested before each record,
// since a new change forgets it; the owner and the block before it kept in
// each record; and the destruction check (unlinked, no attributes) before a
// block goes back.
//
// memory/<class>/<n>: n attributes of the class with a short name, counted
// by the kernel (live kora_new bytes plus free-list blocks in use, per
// attribute) and measured in the process heap: malloc's own accounting
// plus the chunks the kernel maps on its own, so that block headers, chunk
// headers and the chunks' unused ends are all included. A block's heap is
// that of at least 100000 blocks of a fresh list, so that the last chunk's
// rounding is spread thin; a text's is its share of its chunk. Beside it,
// the payload: the instance's size plus each text's bytes rounded up to 8.
// memory_attr_names/NAMED_INT_ATTRIB/<n>: the same with the names
// "attr_<i>" of the peer benchmark.
// The component's own share: the instance's bytes past the kernel class it
// derives from, plus the heap its texts take.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.hxx"

namespace {

const char* const short_name = "width";

void attach_lose(benchmark::State& state, const bench_class* c, bool history, bool named) {
  history_mode mode(history);
  const int n = static_cast<int>(state.range(0));
  const char* name = named ? short_name : nullptr;
  POINT* owner = make_point(0);
  for (auto _ : state) {
    c->make_many(owner, name, n, nullptr);
    while (ATTRIB* a = owner->attrib()) a->lose();
    if (history) api_clear_history();
  }
  require_ok(api_delete_entity(owner), "delete");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
  state.counters["instance_bytes"] = c->instance_size;
}

// An intrusive doubly linked list of malloc'd blocks, the layout an
// attribute chain would have without the kernel's free lists.
struct list_node {
  list_node* next;
  list_node* prev;
};

struct list_head {
  list_node* first = nullptr;
  list_node* last = nullptr;
};

// Links n blocks from `take` at the tail of the list, then unlinks them
// from its head and hands each to `give_back`.
template <class Take, class GiveBack>
void list_round(benchmark::State& state, const Take& take, const GiveBack& give_back) {
  const int n = static_cast<int>(state.range(0));
  list_head list;
  benchmark::DoNotOptimize(&list);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      list_node* node = static_cast<list_node*>(take());
      node->next = nullptr;
      node->prev = list.last;
      if (list.last != nullptr)
        list.last->next = node;
      else
        list.first = node;
      list.last = node;
    }
    while (list_node* node = list.first) {
      list.first = node->next;
      if (list.first != nullptr)
        list.first->prev = nullptr;
      else
        list.last = nullptr;
      give_back(node);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
}

void attach_lose_baseline(benchmark::State& state, size_t block_size) {
  list_round(
      state,
      [block_size] {
        void* block = std::malloc(block_size);
        if (block == nullptr) std::abort();
        return block;
      },
      [](void* block) { std::free(block); });
  state.counters["instance_bytes"] = static_cast<double>(block_size);
}

// One record of the baseline's history: what the kernel's records hold.
struct baseline_record {
  void* entity;
  void* owner;
  void* prev;
  int kind;
};

void attach_lose_record_baseline(benchmark::State& state, size_t block_size) {
  const int n = static_cast<int>(state.range(0));
  std::vector<baseline_record> records;
  records.reserve(static_cast<size_t>(n) * 2);
  int owner = 0;
  list_round(
      state,
      [block_size, &records, &owner] {
        void* block = std::malloc(block_size);
        if (block == nullptr) std::abort();
        records.push_back(baseline_record{block, &owner, nullptr, 0});
        return block;
      },
      [&records, &owner, n](void* block) {
        records.push_back(baseline_record{block, &owner, nullptr, 1});
        if (records.size() == static_cast<size_t>(n) * 2) {
          for (const baseline_record& r : records)
            if (r.kind == 1) std::free(r.entity);
          records.clear();
        }
      });
  state.counters["instance_bytes"] = static_cast<double>(block_size);
}

// The kernel's free list alone, in the same list: what the allocator
// contributes to attach + lose.
void free_list_blocks(benchmark::State& state, size_t block_size) {
  free_list_desc blocks("bench blocks", static_cast<int>(block_size));
  list_round(
      state, [&blocks] { return blocks.allocate(); },
      [&blocks](void* block) { blocks.discard(block); });
  state.counters["instance_bytes"] = static_cast<double>(block_size);
}

// What a block of the data-work baselines holds beside the rest of the
// instance: its place in the chain, its owner, the flags that tell whether
// it is linked and whether it is part of the model, and the head of its own
// chain (empty here), each at the place an attribute keeps it.
struct chain_node;

// An owner: the ends of its chain, its flags, and the entity it hangs on
// (none: a top-level entity).
struct chain_owner {
  chain_node* first = nullptr;
  chain_node* last = nullptr;
  std::intptr_t flags = 0;
  chain_owner* up = nullptr;
};

struct chain_node {
  void* first_word;  // the vtable pointer's place (a free block's link)
  chain_node* own_first;
  chain_node* own_last;
  std::intptr_t flags;
  std::intptr_t steps[2];
  void* unknown;
  chain_owner* owner;
  chain_node* next;
  chain_node* prev;
};

static_assert(sizeof(chain_node) == sizeof(ATTRIB), "the fields of the kernel's attribute");

const std::intptr_t node_dead = 1;
const std::intptr_t node_observed = 128;
const std::intptr_t node_attached = std::intptr_t{1} << 16;

// Stands for the observer that the kernel calls for an observed owner; no
// owner of the benchmarks is observed, but the test is made.
[[gnu::noinline]] void notify_observer(chain_owner* owner, chain_node* node) {
  benchmark::DoNotOptimize(owner);
  benchmark::DoNotOptimize(node);
}

[[gnu::noinline, noreturn]] void destroyed_in_use() { std::abort(); }

// A record of the kernel history's form: its kind and two small fields in
// one word, then the entity, its owner and the attribute before it.
struct kernel_shaped_record {
  std::uint16_t kind;
  std::uint16_t header;
  unsigned bytes;
  void* entity;
  void* owner;
  void* prev;
};
static_assert(sizeof(kernel_shaped_record) == 32, "four words, as the kernel's");

// Records in an array that doubles as it fills and keeps its room when
// cleared, as the history's does.
struct record_array {
  kernel_shaped_record* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  // What could be redone, forgotten when a change is recorded (never
  // anything here, but it is tested).
  size_t redo_count = 0;
  ~record_array() { std::free(items); }
  [[gnu::noinline]] void grow() {
    capacity = capacity == 0 ? 64 : capacity * 2;
    items = static_cast<kernel_shaped_record*>(std::realloc(items, capacity * sizeof *items));
    if (items == nullptr) std::abort();
  }
  [[gnu::noinline]] void forget_redo() { redo_count = 0; }
  void push(std::uint16_t kind, void* entity, void* owner, void* prev) {
    if (redo_count != 0) forget_redo();
    if (count == capacity) grow();
    items[count++] = kernel_shaped_record{kind, 0, 0, entity, owner, prev};
  }
};

enum : std::uint16_t { record_creation = 1, record_loss = 2 };

// The data work of attach + lose, the like of the component's with the
// history off (records null) and on, without the component's and the
// kernel's logic: n blocks of the instance's size from a kernel free list,
// each written whole (an attribute's constructors write every byte of it)
// and linked at the tail of the owner's chain once the owner and what it
// hangs on are found in the model, then unlinked from the head (a lost
// block: checked alive, with an owner in the model and no chain of its own,
// marked out of the model, its links cleared), the observer's flag tested
// at each link and unlink. With the history, a creation record for each
// block linked and a loss record (with the owner and the block before it)
// for each unlinked, and the lost blocks destroyed when the records are
// cleared at the end of the round; without, each lost block is destroyed
// at once. A destroyed block is checked unlinked and bare and handed back.
void chain_round(benchmark::State& state, size_t block_size, record_array* records) {
  const int n = static_cast<int>(state.range(0));
  free_list_desc blocks("bench blocks", static_cast<int>(block_size));
  chain_owner owner;
  benchmark::DoNotOptimize(&owner);
  const auto destroy = [&blocks](chain_node* node) {
    if (node->own_first != nullptr || (node->flags & node_attached) != 0) destroyed_in_use();
    blocks.discard(node);
  };
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      chain_node* node = static_cast<chain_node*>(blocks.allocate());
      std::memset(node, 0, block_size);
      // (The owner is always in the model here; the kernel would leave the
      // block unattached.)
      for (const chain_owner* o = &owner; o != nullptr; o = o->up)
        if ((o->flags & node_dead) != 0) std::abort();
      chain_node* const prev = owner.last;
      node->owner = &owner;
      node->prev = prev;
      node->next = nullptr;
      node->flags |= node_attached;
      if (prev != nullptr)
        prev->next = node;
      else
        owner.first = node;
      owner.last = node;
      if ((owner.flags & node_observed) != 0) notify_observer(&owner, node);
      if (records != nullptr) records->push(record_creation, node, &owner, prev);
    }
    while (chain_node* node = owner.first) {
      if ((node->flags & node_dead) != 0 || (node->owner->flags & node_dead) != 0 ||
          node->own_first != nullptr)
        std::abort();
      chain_owner* const from = node->owner;
      chain_node* const prev = node->prev;
      if (prev != nullptr)
        prev->next = node->next;
      else
        from->first = node->next;
      if (node->next != nullptr)
        node->next->prev = prev;
      else
        from->last = prev;
      node->owner = nullptr;
      node->next = nullptr;
      node->prev = nullptr;
      node->flags = (node->flags & ~node_attached) | node_dead;
      if ((from->flags & node_observed) != 0) notify_observer(from, node);
      if (records != nullptr)
        records->push(record_loss, node, from, prev);
      else
        destroy(node);
    }
    if (records != nullptr) {
      for (size_t i = 0; i < records->count; ++i)
        if (records->items[i].kind == record_loss)
          destroy(static_cast<chain_node*>(records->items[i].entity));
      records->count = 0;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
  state.counters["instance_bytes"] = static_cast<double>(block_size);
}

void free_list_baseline(benchmark::State& state, size_t block_size) {
  chain_round(state, block_size, nullptr);
}

void free_list_record_baseline(benchmark::State& state, size_t block_size) {
  record_array records;
  chain_round(state, block_size, &records);
}

// The allocator alone: n blocks taken into an array, then handed back
// first to last, the order in which attach + lose loses them. The same
// round serves malloc and the kernel's free list.
template <class Take, class GiveBack>
void allocator_round(benchmark::State& state, size_t block_size, const Take& take,
                     const GiveBack& give_back) {
  const int n = static_cast<int>(state.range(0));
  std::vector<void*> blocks(static_cast<size_t>(n));
  for (auto _ : state) {
    for (void*& block : blocks) block = take();
    benchmark::ClobberMemory();
    for (void* block : blocks) give_back(block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
  state.counters["instance_bytes"] = static_cast<double>(block_size);
}

void allocator_malloc(benchmark::State& state, size_t block_size) {
  allocator_round(
      state, block_size,
      [block_size] {
        void* block = std::malloc(block_size);
        if (block == nullptr) std::abort();
        return block;
      },
      [](void* block) { std::free(block); });
}

void allocator_free_list(benchmark::State& state, size_t block_size) {
  free_list_desc blocks("bench blocks", static_cast<int>(block_size));
  allocator_round(
      state, block_size, [&blocks] { return blocks.allocate(); },
      [&blocks](void* block) { blocks.discard(block); });
}

// The blocks a fresh free list makes to measure a block's heap.
const int blocks_for_heap = 100000;

size_t rounded_to_8(size_t bytes) { return (bytes + 7) / 8 * 8; }

// `names[i % names.size()]` names the i-th attribute.
void memory_per_attribute(benchmark::State& state, const bench_class* c,
                          const std::vector<std::string>* names) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const auto name = [names](int i) { return (*names)[static_cast<size_t>(i) % names->size()].c_str(); };
  POINT* owner = make_point(0);
  double kernel_bytes = 0.0;
  double text_bytes = 0.0;
  double text_heap = 0.0;
  double block_heap = 0.0;
  double payload = 0.0;
  for (auto _ : state) {
    // Leave n free blocks on the class's list first, so that making the
    // measured attributes grows the heap by their texts alone.
    for (int i = 0; i < n; ++i) c->make(owner, name(i), i, owner);
    while (ATTRIB* a = owner->attrib()) a->lose();

    const long kora_before = kora_live_bytes();
    const long blocks_before = free_list_bytes_in_use();
    const size_t heap_before = process_heap_bytes();
    // The payload: the name's and a string value's bytes, each rounded up
    // to 8 (what kora_new blocks beyond them an attribute makes, such as
    // an entity's table of the references to it, is bookkeeping).
    const bool holds_text = std::strstr(c->name, "STRING") != nullptr;
    size_t text_payload = 0;
    for (int i = 0; i < n; ++i) {
      const long bytes_before = kora_live_bytes();
      c->make(owner, name(i), i, owner);
      const size_t made = static_cast<size_t>(kora_live_bytes() - bytes_before);
      const size_t named = std::strlen(name(i)) + 1;
      if (made < named) continue;  // a class without a name
      text_payload += rounded_to_8(named);
      if (holds_text) text_payload += rounded_to_8(made - named);
    }
    const size_t heap_after = process_heap_bytes();
    text_bytes = static_cast<double>(kora_live_bytes() - kora_before) / n;
    kernel_bytes = text_bytes + static_cast<double>(free_list_bytes_in_use() - blocks_before) / n;
    text_heap = static_cast<double>(heap_after - heap_before) / n;
    payload = c->instance_size + static_cast<double>(text_payload) / n;
    while (ATTRIB* a = owner->attrib()) a->lose();

    // What a block of the instance's size costs in the heap: a fresh free
    // list of that size, which carves every block anew from chunks of its
    // own, enough of them that the last chunk's unused end is a small part
    // of their heap.
    const int carved = n > blocks_for_heap ? n : blocks_for_heap;
    std::vector<void*> blocks(static_cast<size_t>(carved));
    const size_t list_before = process_heap_bytes();
    {
      free_list_desc list("bench blocks", static_cast<int>(c->instance_size));
      for (void*& block : blocks) block = list.allocate();
      block_heap = static_cast<double>(process_heap_bytes() - list_before) / carved;
      for (void* block : blocks) list.discard(block);
    }
  }
  require_ok(api_delete_entity(owner), "delete");
  state.counters["instance_bytes"] = c->instance_size;
  state.counters["text_bytes"] = text_bytes;
  state.counters["kernel_bytes"] = kernel_bytes;
  state.counters["heap_bytes"] = text_heap + block_heap;
  state.counters["payload_bytes"] = payload;
  state.counters["block_heap_bytes"] = block_heap;
  state.counters["text_heap_bytes"] = text_heap;
  state.counters["own_bytes"] = static_cast<double>(c->instance_size - c->kernel_size) + text_heap;
}

}  // namespace

void register_attach_benchmarks() {
  std::set<unsigned> sizes;
  for (const bench_class& c : bench_classes()) {
    sizes.insert(c.instance_size);
    for (bool history : {false, true}) {
      std::string name =
          std::string("attach_lose/") + c.name + (history ? "/history_on" : "/history_off");
      add_sizes(register_bench(name.c_str(), attach_lose, &c, history, false)->UseRealTime());
    }
  }
  for (const char* class_name : {"ATTRIB_GEN_INTEGER", "NAMED_INT_ATTRIB"}) {
    std::string name = std::string("attach_lose_named/") + class_name + "/history_off";
    add_sizes(register_bench(name.c_str(), attach_lose, &bench_class_named(class_name), false, true)
                  ->UseRealTime());
  }
  for (unsigned size : sizes) {
    std::string name = "attach_lose_baseline/malloc_list/size_" + std::to_string(size);
    add_sizes(register_bench(name.c_str(), attach_lose_baseline, static_cast<size_t>(size))
                  ->UseRealTime());
    name = "attach_lose_baseline/malloc_list_record/size_" + std::to_string(size);
    add_sizes(register_bench(name.c_str(), attach_lose_record_baseline, static_cast<size_t>(size))
                  ->UseRealTime());
    name = "attach_lose_baseline/free_list/size_" + std::to_string(size);
    add_sizes(register_bench(name.c_str(), free_list_baseline, static_cast<size_t>(size))
                  ->UseRealTime());
    name = "attach_lose_baseline/free_list_record/size_" + std::to_string(size);
    add_sizes(register_bench(name.c_str(), free_list_record_baseline, static_cast<size_t>(size))
                  ->UseRealTime());
    name = "allocator/malloc/size_" + std::to_string(size);
    add_sizes(
        register_bench(name.c_str(), allocator_malloc, static_cast<size_t>(size))->UseRealTime());
    name = "allocator/free_list/size_" + std::to_string(size);
    add_sizes(register_bench(name.c_str(), allocator_free_list, static_cast<size_t>(size))
                  ->UseRealTime());
    name = "free_list_blocks/size_" + std::to_string(size);
    add_sizes(
        register_bench(name.c_str(), free_list_blocks, static_cast<size_t>(size))->UseRealTime());
  }
}

void register_memory_benchmarks() {
  static const std::vector<std::string> short_names{short_name};
  static const std::vector<std::string> attr_names = distinct_names(1000000);
  const auto memory_sizes = [](benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseRealTime();
  };
  for (const bench_class& c : bench_classes()) {
    std::string name = std::string("memory/") + c.name;
    memory_sizes(register_bench(name.c_str(), memory_per_attribute, &c, &short_names));
  }
  memory_sizes(register_bench("memory_attr_names/NAMED_INT_ATTRIB", memory_per_attribute,
                              &bench_class_named("NAMED_INT_ATTRIB"), &attr_names));
}
