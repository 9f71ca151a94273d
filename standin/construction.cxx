// Construction logs, which let a failing restore or copy destroy whatever
// it had made, and the fix context that read_array checks indices against.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "standin/internal.hxx"

namespace {

// The active logs, innermost last. New entities go to the innermost one.
const int max_active_logs = 16;
construction_log* active_logs[max_active_logs];

// The array being fixed and its number of entries: `count`, or, for an
// array that fills as it is fixed, what `filled` points to.
struct fix_context {
  ENTITY** array;
  int count;
  const int* filled;
};
const int max_fix_contexts = 16;
fix_context fix_contexts[max_fix_contexts];
int fix_context_depth = 0;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "kernel: %s\n", what);
  std::abort();
}

void set_place(ENTITY* e, int place) {
  construction_set_place(e, static_cast<std::uintptr_t>(place));
}

void remove_active(construction_log& log) {
  for (int i = construction_logs_active - 1; i >= 0; --i) {
    if (active_logs[i] != &log) continue;
    for (int j = i + 1; j < construction_logs_active; ++j) active_logs[j - 1] = active_logs[j];
    --construction_logs_active;
    construction_log_innermost =
        construction_logs_active == 0 ? nullptr : active_logs[construction_logs_active - 1];
    return;
  }
}

}  // namespace

// The number of entries of active_logs, and the last of them.
int construction_logs_active = 0;
construction_log* construction_log_innermost = nullptr;

void construction_log_begin(construction_log& log) {
  log.items = nullptr;
  log.count = 0;
  log.capacity = 0;
  if (construction_logs_active == max_active_logs) give_up("construction logs nested too deeply");
  active_logs[construction_logs_active++] = &log;
  construction_log_innermost = &log;
}

void construction_log_end(construction_log& log) {
  // What the log held keeps its place in its flags; no active log holds it
  // there any more, so the place is not believed.
  std::free(log.items);
  log.items = nullptr;
  log.count = 0;
  log.capacity = 0;
  remove_active(log);
}

void construction_log_reserve(construction_log& log, int count) {
  if (count <= log.capacity) return;
  void* grown = std::realloc(log.items, sizeof(ENTITY*) * static_cast<size_t>(count));
  if (grown == nullptr) give_up("out of memory for a construction log");
  log.items = static_cast<ENTITY**>(grown);
  log.capacity = count;
}

// Out of line: the constructors log inline only while the log has room.
[[gnu::noinline]] void construction_log_add(ENTITY* e) {
  if (construction_logs_active == 0) return;
  construction_log& log = *active_logs[construction_logs_active - 1];
  if (log.count == log.capacity) {
    int capacity = log.capacity == 0 ? 32 : log.capacity * 2;
    void* grown = std::realloc(log.items, sizeof(ENTITY*) * static_cast<size_t>(capacity));
    if (grown == nullptr) give_up("out of memory for a construction log");
    log.items = static_cast<ENTITY**>(grown);
    log.capacity = capacity;
  }
  log.items[log.count] = e;
  set_place(e, ++log.count);
}

construction_log* construction_log_holding(const ENTITY* e, std::intptr_t flags) {
  std::uintptr_t const place = construction_place(flags);
  if (place == 0) return nullptr;
  for (int l = construction_logs_active - 1; l >= 0; --l) {
    construction_log* log = active_logs[l];
    if (place <= static_cast<std::uintptr_t>(log->count) && log->items[place - 1] == e) return log;
  }
  return nullptr;
}

void construction_log_forget(ENTITY* e) {
  std::intptr_t const flags = entity_internals::flags(e);
  construction_log* log = construction_log_holding(e, flags);
  set_place(e, 0);
  if (log == nullptr) return;
  // The last entry takes the place of the one that goes.
  int const at = static_cast<int>(construction_place(flags) - 1);
  ENTITY* last = log->items[--log->count];
  if (last == e) return;
  log->items[at] = last;
  set_place(last, at + 1);
}

void construction_log_destroy_all(construction_log& log) { construction_log_destroy_from(log, 0); }

void construction_log_destroy_from(construction_log& log, int first) {
  if (first < 0) first = 0;
  // No record may keep pointing at what is about to go.
  for (int i = first; i < log.count; ++i)
    entity_internals::flags(log.items[i]) |= ENTITY_FLAG_DOOMED;
  history_forget_doomed();
  // Take every chain apart first: an entity is destroyed unattached and bare.
  for (int i = first; i < log.count; ++i) {
    ENTITY* e = log.items[i];
    if (e->owner() != nullptr) entity_internals::unlink(static_cast<ATTRIB*>(e));
    while (ATTRIB* a = e->attrib()) entity_internals::unlink(a);
  }
  int count = log.count;
  // The log no longer holds them, so that their destruction searches it
  // for nothing.
  log.count = first < count ? first : count;
  for (int i = first; i < count; ++i) {
    ENTITY* e = log.items[i];
    entity_internals::flags(e) &= ~ENTITY_FLAG_DOOMED;
    set_place(e, 0);
    entity_internals::destroy(e);
  }
}

void fix_context_begin(ENTITY** array, int count) {
  if (fix_context_depth == max_fix_contexts) give_up("fix contexts nested too deeply");
  fix_contexts[fix_context_depth++] = fix_context{array, count, nullptr};
}

void fix_context_begin_filling(ENTITY** array, const int* filled) {
  if (fix_context_depth == max_fix_contexts) give_up("fix contexts nested too deeply");
  fix_contexts[fix_context_depth++] = fix_context{array, 0, filled};
}

void fix_context_move(ENTITY** array) {
  if (fix_context_depth > 0) fix_contexts[fix_context_depth - 1].array = array;
}

void fix_context_end() {
  if (fix_context_depth > 0) --fix_context_depth;
}

int fix_context_count(ENTITY** array) {
  if (fix_context_depth == 0) return -1;
  const fix_context& top = fix_contexts[fix_context_depth - 1];
  if (top.array != array) return -1;
  return top.filled != nullptr ? *top.filled : top.count;
}
