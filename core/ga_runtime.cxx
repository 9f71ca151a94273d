/*
 * Keeps a stack of labelled destroy callbacks in one heap array. Start-up allocates the array
 * before it runs the unit initialisers, because adding to a missing array does nothing. Shut-down
 * pops and calls the entries, logs their labels, then frees the array and clears the flag so that
 * start-up can run again.
 */
#include "core/ga_runtime.hxx"

#include <cstdlib>

namespace {

struct atexit_entry {
  void (*destroy)();
  const char* unit;
  const char* what;
};

// The at-exit list: created by start-up, run and released by shut-down.
atexit_entry* atexit_entries = nullptr;
int atexit_count = 0;
int atexit_capacity = 0;
bool startup_completed = false;

const int teardown_log_capacity = 128;
const char* teardown_log[teardown_log_capacity][2];
int teardown_log_count = 0;

}  // namespace

void ga_atexit_add(void (*destroy)(), const char* unit, const char* what) {
  if (atexit_entries == nullptr) return;
  if (atexit_count == atexit_capacity) {
    // Capacity starts at 64, so the 65th entry grows the array to 128.
    int capacity = atexit_capacity * 2;
    void* grown = std::realloc(atexit_entries, sizeof(atexit_entry) * capacity);
    if (grown == nullptr) std::abort();
    atexit_entries = static_cast<atexit_entry*>(grown);
    atexit_capacity = capacity;
  }
  atexit_entries[atexit_count++] = atexit_entry{destroy, unit, what};
}

bool ga_runtime_startup(void (*run_units)()) {
  // What is built stays built until shut-down: a second start-up would
  // register every class over its live registration.
  if (startup_completed) return true;
  atexit_capacity = 64;
  atexit_entries = static_cast<atexit_entry*>(std::malloc(sizeof(atexit_entry) * atexit_capacity));
  if (atexit_entries == nullptr) return false;
  atexit_count = 0;
  run_units();
  startup_completed = true;
  return true;
}

bool ga_runtime_shutdown() {
  if (!startup_completed) return false;
  teardown_log_count = 0;
  while (atexit_count > 0) {
    // Copied and popped before the call: a destroy that adds an entry may move the array, and that
    // entry runs next.
    atexit_entry entry = atexit_entries[--atexit_count];
    if (teardown_log_count < teardown_log_capacity) {
      teardown_log[teardown_log_count][0] = entry.unit;
      teardown_log[teardown_log_count][1] = entry.what;
      ++teardown_log_count;
    }
    entry.destroy();
  }
  std::free(atexit_entries);
  atexit_entries = nullptr;
  atexit_capacity = 0;
  startup_completed = false;
  return true;
}

// Each successful call overwrites the same static buffer. The unit is cut at 100 characters, so
// the terminator lands at index 126 at most.
const char* ga_teardown_log_entry(int index) {
  static char text[128];
  if (index < 0 || index >= teardown_log_count) return nullptr;
  text[0] = '\0';
  int n = 0;
  for (const char* p = teardown_log[index][0]; *p && n < 100; ++p) text[n++] = *p;
  text[n++] = ' ';
  for (const char* p = teardown_log[index][1]; *p && n < 126; ++p) text[n++] = *p;
  text[n] = '\0';
  return text;
}
