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

void copy_list_baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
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
    b->prev = last;
    b->size = size;
    last->next = b;
    last = b;
  }
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    plain_block* copy = plain_chain_copy(head.next);
    benchmark::DoNotOptimize(copy);
    state.SetIterationTime(seconds_since(start));
    plain_chain_free(copy);
  }
  plain_chain_free(head.next);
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
  add_sizes(register_bench("copy/entity", copy_entity)->UseManualTime());
  add_sizes(register_bench("copy_baseline/construct", copy_baseline)->UseManualTime());
  add_sizes(register_bench("copy_baseline/list", copy_list_baseline)->UseManualTime());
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
