// Copying an entity, and the history: changes, their backups, undo and redo.
//
// copy/entity/<n>: api_copy_entity of a point carrying n attributes of the
//   thirteen value classes in turn (entity-valued ones refer to the point
//   itself); the copy is deleted outside the timed part.
// copy_baseline/construct/<n>: making the same point with its n attributes
//   through the constructors: what a copy has to build at the least.
// copy_baseline/list/<n>: a deep copy of a plain chain of n malloc'd blocks
//   of the same thirteen sizes in an intrusive list: walk it, and copy and
//   link each block: the machine's cost of copying a chain of that length.
// copy_baseline/three_pass/<n>: the same chain copied as a plain kernel
//   copies a set of objects that refer to each other: a scan that puts each
//   block into an array and a hash map from block to index, a pass that
//   copies each block and turns its links into indices through the map,
//   and a pass that turns the indices into the new blocks through the
//   array. copy/entity is judged against it, at each n.
//
// history/changes/<n>: with the history on, one state of n set_value
//   changes, one on each of n generic value attributes (the seven settable
//   classes in turn); each change first records a backup.
// history/undo/<n>, history/redo/<n>: undo, then redo, of that state.
// history_baseline/changes_unrecorded/<n>: the same changes with the
//   history off, so that no backup is made; the difference to
//   history/changes is what recording the backups costs.
//
// Counters: per_change (or per_attribute) is the time per item;
// backups_per_change the backups the changes recorded (history_backup_count);
// backup_bytes the kernel memory (kora_new bytes and free-list blocks) that
// the history holds per change once the state is closed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hxx"

namespace {

long kernel_bytes() { return kora_live_bytes() + free_list_bytes_in_use(); }

void copy_entity(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* source = make_mixed_point(n);
  time_copies(state, source);
  require_ok(api_delete_entity(source), "delete");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
}

void copy_baseline(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    POINT* made = make_mixed_point(n);
    state.SetIterationTime(seconds_since(start));
    require_ok(api_delete_entity(made), "delete");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
}

// A chain as a plain program would keep it: blocks from malloc of the
// thirteen value classes' sizes in turn, in an intrusive doubly linked
// list, each starting with its links and size.
struct plain_block {
  plain_block* next;
  plain_block* prev;
  size_t size;
};

plain_block* plain_chain_copy(const plain_block* from) {
  plain_block* first = nullptr;
  plain_block* last = nullptr;
  for (const plain_block* b = from; b != nullptr; b = b->next) {
    auto* copy = static_cast<plain_block*>(std::malloc(b->size));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, b, b->size);
    copy->next = nullptr;
    copy->prev = last;
    if (last != nullptr)
      last->next = copy;
    else
      first = copy;
    last = copy;
  }
  return first;
}

void plain_chain_free(plain_block* b) {
  while (b != nullptr) {
    plain_block* next = b->next;
    std::free(b);
    b = next;
  }
}

// The first of n malloc'd blocks of the thirteen value classes' sizes in
// turn, linked both ways; the first one's prev is null.
plain_block* make_plain_chain(int n) {
  std::vector<size_t> sizes;
  for (const bench_class& c : bench_classes())
    if (c.is_value_class) sizes.push_back(c.instance_size);
  plain_block head{nullptr, nullptr, sizeof(plain_block)};
  plain_block* last = &head;
  for (int i = 0; i < n; ++i) {
    size_t const size = sizes[static_cast<size_t>(i) % sizes.size()];
    auto* b = static_cast<plain_block*>(std::malloc(size));
    if (b == nullptr) std::abort();
    std::memset(b, i & 0xff, size);
    b->next = nullptr;
    b->prev = last == &head ? nullptr : last;
    b->size = size;
    last->next = b;
    last = b;
  }
  return head.next;
}

// The index of each block in a plain kernel's copy: open addressing with
// linear probing in a power-of-two table kept at most half full, doubled as
// it fills, each slot a block and its index.
class block_index {
 public:
  // The index of `b`, added as `next` if it was not there.
  std::intptr_t add(const plain_block* b, std::intptr_t next) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slot& s = find(b);
    if (s.block == nullptr) {
      s = slot{b, next};
      ++count_;
    }
    return s.index;
  }
  // The index of `b`, or -1.
  std::intptr_t lookup(const plain_block* b) {
    if (b == nullptr || slots_.empty()) return -1;
    const slot& s = find(b);
    return s.block == nullptr ? -1 : s.index;
  }

 private:
  struct slot {
    const plain_block* block;
    std::intptr_t index;
  };
  slot& find(const plain_block* b) {
    size_t const mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(
                    (reinterpret_cast<std::uintptr_t>(b) >> 4) * 0x9e3779b97f4a7c15ull >> 20) &
                mask;
    while (slots_[at].block != nullptr && slots_[at].block != b) at = (at + 1) & mask;
    return slots_[at];
  }
  void grow() {
    std::vector<slot> old(slots_.empty() ? 32 : slots_.size() * 2, slot{nullptr, -1});
    old.swap(slots_);
    for (const slot& s : old)
      if (s.block != nullptr) find(s.block) = s;
  }
  std::vector<slot> slots_;
  size_t count_ = 0;
};

// The scan, the copy and the fix of a plain kernel's copy, over the blocks
// reached from `first`. The copy of a link is the index of the block it
// points to (-1 for none) until the fix makes it the new block.
plain_block* plain_three_pass_copy(const plain_block* first) {
  std::vector<const plain_block*> scanned;
  block_index index;
  for (const plain_block* b = first; b != nullptr; b = b->next) {
    auto const next = static_cast<std::intptr_t>(scanned.size());
    if (index.add(b, next) == next) scanned.push_back(b);
  }
  auto index_of = [&](const plain_block* b) { return index.lookup(b); };
  std::vector<plain_block*> made(scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) {
    const plain_block* b = scanned[i];
    auto* copy = static_cast<plain_block*>(std::malloc(b->size));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, b, b->size);
    copy->next = reinterpret_cast<plain_block*>(index_of(b->next));
    copy->prev = reinterpret_cast<plain_block*>(index_of(b->prev));
    made[i] = copy;
  }
  auto block_at = [&](const plain_block* link) {
    std::intptr_t const i = reinterpret_cast<std::intptr_t>(link);
    return i < 0 ? nullptr : made[static_cast<size_t>(i)];
  };
  for (plain_block* copy : made) {
    copy->next = block_at(copy->next);
    copy->prev = block_at(copy->prev);
  }
  return made.empty() ? nullptr : made[0];
}

void copy_list_baseline(benchmark::State& state, plain_block* (*copy_chain)(const plain_block*)) {
  const int n = static_cast<int>(state.range(0));
  plain_block* chain = make_plain_chain(n);
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    plain_block* copy = copy_chain(chain);
    benchmark::DoNotOptimize(copy);
    state.SetIterationTime(seconds_since(start));
    plain_chain_free(copy);
  }
  plain_chain_free(chain);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_attribute"] = per_item(n);
}

enum class history_phase { changes, undo, redo, changes_unrecorded };

void history_step(benchmark::State& state, history_phase phase) {
  const bool recorded = phase != history_phase::changes_unrecorded;
  history_mode mode(recorded);
  const int n = static_cast<int>(state.range(0));
  POINT* owner = make_point(0);
  std::vector<ATTRIB_GEN_NAME*> attributes;
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "s%d", i);
    attributes.push_back(
        make_settable(static_cast<settable_kind>(i % settable_kind_count), owner, name));
  }
  if (recorded) require_ok(api_note_state(), "note");
  long backups = 0;
  long backup_bytes = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const long backups_before = history_backup_count();
    const long bytes_before = kernel_bytes();
    bench_clock::time_point start = bench_clock::now();
    for (int i = 0; i < n; ++i) {
      change_settable(static_cast<settable_kind>(i % settable_kind_count),
                      attributes[static_cast<size_t>(i)], round, owner);
    }
    double elapsed = seconds_since(start);
    backups += history_backup_count() - backups_before;
    if (recorded) {
      require_ok(api_note_state(), "note");
      backup_bytes += kernel_bytes() - bytes_before;
      start = bench_clock::now();
      require_ok(api_undo(), "undo");
      if (phase == history_phase::undo) elapsed = seconds_since(start);
      start = bench_clock::now();
      require_ok(api_redo(), "redo");
      if (phase == history_phase::redo) elapsed = seconds_since(start);
      // Forgets the backups, so that every round starts from the same
      // history.
      api_clear_history();
    }
    state.SetIterationTime(elapsed);
  }
  require_ok(api_delete_entity(owner), "delete");
  const double changes = static_cast<double>(state.iterations()) * n;
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_change"] = per_item(n);
  state.counters["backups_per_change"] = static_cast<double>(backups) / changes;
  state.counters["backup_bytes"] = static_cast<double>(backup_bytes) / changes;
}

}  // namespace

void register_copy_benchmarks() {
  // The copy and its judged baseline run at a million too.
  add_sizes(register_bench("copy/entity", copy_entity)->UseManualTime()->Arg(1000000));
  add_sizes(register_bench("copy_baseline/construct", copy_baseline)->UseManualTime());
  add_sizes(
      register_bench("copy_baseline/list", copy_list_baseline, plain_chain_copy)->UseManualTime());
  add_sizes(register_bench("copy_baseline/three_pass", copy_list_baseline, plain_three_pass_copy)
                ->UseManualTime()
                ->Arg(1000000));
}

void register_history_benchmarks() {
  static const struct {
    const char* name;
    history_phase phase;
  } phases[] = {
      {"history/changes", history_phase::changes},
      {"history/undo", history_phase::undo},
      {"history/redo", history_phase::redo},
      {"history_baseline/changes_unrecorded", history_phase::changes_unrecorded},
  };
  for (const auto& p : phases) {
    add_sizes(register_bench(p.name, history_step, p.phase)->UseManualTime());
  }
}
